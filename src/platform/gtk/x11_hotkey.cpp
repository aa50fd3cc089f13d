/*
 * Turns a chord into passive key grabs on the root window and the resulting X key events into
 * pressed and released reports. Registration maps the key name to a keysym, then to a key code,
 * and records the successful grab in a list. A GDK filter on the root window looks key events up
 * in that list and calls the handler. Both sides share the lock-key masks: a chord is grabbed once
 * per lock state, and the filter strips those bits again. Without an X11 display, registration
 * fails.
 */
#include "platform/gtk/x11_hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// Xlib defines Status as a macro; the code below spells the result type out.
#undef Status

#include <array>
#include <map>
#include <optional>
#include <vector>

namespace vantor::gtk {

namespace {

// The lookup is case-sensitive and expects the spelling parse_shortcut produces; an unknown name
// makes registration fail and label() return the name as it stands.
std::optional<KeySym> keysym_of(const std::string& key) {
    static const std::map<std::string, KeySym> named = {
        {"Space", XK_space},
        {"Tab", XK_Tab},
        {"Enter", XK_Return},
        {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Page_Up},
        {"PageDown", XK_Page_Down},
        {"Up", XK_Up},
        {"Down", XK_Down},
        {"Left", XK_Left},
        {"Right", XK_Right},
    };
    if (auto it = named.find(key); it != named.end()) {
        return it->second;
    }
    if (key.size() == 1) {
        const auto c = static_cast<unsigned char>(key[0]);
        // Latin-1 keysyms are the characters' codes; letters by their lower-case keysym.
        if (c >= 'A' && c <= 'Z') {
            // 'M' (0x4D) becomes 'm' (0x6D). With the upper-case keysym, register_shortcut would
            // find the letter on the shifted level and add Shift to the chord.
            return static_cast<KeySym>(c - 'A' + 'a');
        }
        if (c > 0x20 && c < 0x7f) {
            return static_cast<KeySym>(c);
        }
        return std::nullopt;
    }
    if (key.size() >= 2 && key[0] == 'F') {
        const KeySym sym = XStringToKeysym(key.c_str());
        if (sym != NoSymbol) {
            return sym;
        }
    }
    return std::nullopt;
}

// The mask of the modifier that a lock key sets (NumLock is usually Mod2).
unsigned int mask_of_key(Display* display, KeySym lock) {
    const KeyCode code = XKeysymToKeycode(display, lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned int mask = 0;
    // Unused slots of the modifier map hold 0, so a key code of 0 (no such key) must not be
    // searched for.
    if (map != nullptr && code != 0) {
        for (int m = 0; m < 8; ++m) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                // Rows run Shift, Lock, Control, Mod1 to Mod5, each max_keypermod codes long. A
                // hit in row 4 gives 1 << 4 = 16, which is Mod2Mask.
                if (map->modifiermap[m * map->max_keypermod + k] == code) {
                    mask = 1u << m;
                }
            }
        }
    }
    if (map != nullptr) {
        XFreeModifiermap(map);
    }
    return mask;
}

// GDK owns the display, so it is never closed here. The filter keeps a raw pointer to this object,
// which the destructor must unhook with the same function and pointer pair.
class X11Hotkey : public GlobalHotkey {
  public:
    X11Hotkey() {
        GdkDisplay* gdk_display = gdk_display_get_default();
        if (gdk_display != nullptr && GDK_IS_X11_DISPLAY(gdk_display)) {
            display_ = GDK_DISPLAY_XDISPLAY(gdk_display);
            gdk_display_ = gdk_display;
            root_ = gdk_get_default_root_window();
            gdk_window_add_filter(root_, &X11Hotkey::filter, this);
            Bool supported = False;
            // Held keys then repeat presses only, without a release between them.
            XkbSetDetectableAutoRepeat(display_, True, &supported);
        }
    }

    ~X11Hotkey() override {
        if (root_ != nullptr) {
            gdk_window_remove_filter(root_, &X11Hotkey::filter, this);
            for (const Grab& grab : grabs_) {
                for (unsigned int locks : lock_combinations()) {
                    XUngrabKey(display_, grab.code, grab.mods | locks, DefaultRootWindow(display_));
                }
            }
            XFlush(display_);
        }
    }

    void set_handler(HotkeyHandler handler) override { handler_ = std::move(handler); }

    Result<void, Error> register_shortcut(const Shortcut& shortcut) override {
        if (display_ == nullptr) {
            return Error{"Global hotkeys need an X11 display"};
        }
        const std::optional<KeySym> sym = keysym_of(shortcut.key);
        const KeyCode code = sym ? XKeysymToKeycode(display_, *sym) : 0;
        // Zero covers both an unknown name and a keysym without a key; past this check sym is set,
        // so *sym is valid.
        if (code == 0) {
            return Error{"The hotkey's key is not on this keyboard"};
        }
        unsigned int mods = 0;
        mods |= (shortcut.modifiers & kModControl) != 0 ? ControlMask : 0;
        mods |= (shortcut.modifiers & kModAlt) != 0 ? Mod1Mask : 0;
        mods |= (shortcut.modifiers & kModShift) != 0 ? ShiftMask : 0;
        mods |= (shortcut.modifiers & kModSuper) != 0 ? Mod4Mask : 0;
        // A character typed with Shift on this keyboard ("+" on many) needs Shift held.
        if (XkbKeycodeToKeysym(display_, code, 0, 0) != *sym &&
            XkbKeycodeToKeysym(display_, code, 0, 1) == *sym) {
            // On a US layout "+" is level 1 of the "=" key, so Control with "+" becomes
            // ControlMask | ShiftMask = 4 | 1 = 5.
            mods |= ShiftMask;
        }
        // Compared after Shift may have been added, and before grabbing, because X raises no error
        // when one client grabs the same combination twice.
        for (const Grab& grab : grabs_) {
            if (grab.code == code && grab.mods == mods) {
                return Error{"The hotkey is already registered"};
            }
        }
        const Window root = DefaultRootWindow(display_);
        // XGrabKey reports a refusal only later, as an X error that GDK's default handler would
        // end the program on. The sync makes such errors arrive while the trap is still in place.
        gdk_x11_display_error_trap_push(gdk_display_);
        for (unsigned int locks : lock_combinations()) {
            XGrabKey(display_, code, mods | locks, root, False, GrabModeAsync, GrabModeAsync);
        }
        XSync(display_, False);
        if (gdk_x11_display_error_trap_pop(gdk_display_) != 0) {
            // Another client holds one of the combinations: give back the ones we got.
            gdk_x11_display_error_trap_push(gdk_display_);
            for (unsigned int locks : lock_combinations()) {
                XUngrabKey(display_, code, mods | locks, root);
            }
            XSync(display_, False);
            gdk_x11_display_error_trap_pop_ignored(gdk_display_);
            return Error{"The hotkey is taken by another program"};
        }
        grabs_.push_back(Grab{code, mods, shortcut, false});
        return {};
    }

    std::string label(const Shortcut& shortcut) const override {
        const std::optional<KeySym> sym = keysym_of(shortcut.key);
        if (!sym) {
            return shortcut.key;
        }
        // X keysyms are GDK key values; GTK writes the modifiers in its own order and words.
        unsigned int mods = 0;
        mods |= (shortcut.modifiers & kModShift) != 0 ? GDK_SHIFT_MASK : 0;
        mods |= (shortcut.modifiers & kModControl) != 0 ? GDK_CONTROL_MASK : 0;
        mods |= (shortcut.modifiers & kModAlt) != 0 ? GDK_MOD1_MASK : 0;
        mods |= (shortcut.modifiers & kModSuper) != 0 ? GDK_SUPER_MASK : 0;
        gchar* text =
            gtk_accelerator_get_label(static_cast<guint>(*sym), static_cast<GdkModifierType>(mods));
        std::string out = text != nullptr ? text : shortcut.key;
        g_free(text);
        return out;
    }

  private:
    // mods is the X mask without lock bits but with any Shift the keyboard required; shortcut is
    // the caller's chord, handed to the handler unchanged. held is true from the reported press to
    // the reported release.
    struct Grab {
        KeyCode code;
        unsigned int mods;
        Shortcut shortcut;
        bool held;
    };

    // A passive grab matches the modifier state exactly, hence one grab per lock state: with Num
    // Lock on Mod2, Control is grabbed as 4, 6, 20 and 22. The set is kept after first use so that
    // ungrabbing names the same masks as grabbing.
    std::vector<unsigned int> lock_combinations() {
        if (!locks_) {
            const unsigned int num = mask_of_key(display_, XK_Num_Lock);
            const unsigned int caps = LockMask;
            locks_ = {0u, caps};
            if (num != 0 && num != caps) {
                locks_->push_back(num);
                locks_->push_back(num | caps);
            }
        }
        return *locks_;
    }

    unsigned int ignored_mask() {
        unsigned int mask = 0;
        for (unsigned int locks : lock_combinations()) {
            mask |= locks;
        }
        return mask;
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) {
        auto* me = static_cast<X11Hotkey*>(self);
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease) {
            return GDK_FILTER_CONTINUE;
        }
        const XKeyEvent& key = event->xkey;
        // Control with Num Lock on Mod2 gives state 4 | 16 = 20; clearing the lock bits 2 | 16
        // leaves 4, the value stored in mods.
        const unsigned int relevant =
            key.state & ~me->ignored_mask() & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        for (Grab& grab : me->grabs_) {
            if (grab.code != key.keycode) {
                continue;
            }
            if (event->type == KeyPress) {
                if (relevant != grab.mods || grab.held) {
                    return GDK_FILTER_REMOVE;  // an auto-repeat of a held chord
                }
                grab.held = true;
                me->report(grab.shortcut, ShortcutState::pressed);
            } else if (grab.held) {
                // Modifiers are not compared on release, so letting go of Control before the
                // letter still ends the chord.
                if (me->repeats(key)) {
                    return GDK_FILTER_REMOVE;
                }
                grab.held = false;
                me->report(grab.shortcut, ShortcutState::released);
            }
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }

    // Without detectable auto-repeat a held key sends a release and a press at the same time.
    bool repeats(const XKeyEvent& release) {
        // XPeekEvent blocks on an empty queue, so the count comes first. When this returns true,
        // held stays set and the press that follows is dropped as a repeat.
        if (XEventsQueued(display_, QueuedAfterReading) == 0) {
            return false;
        }
        XEvent next;
        XPeekEvent(display_, &next);
        return next.type == KeyPress && next.xkey.keycode == release.keycode &&
               next.xkey.time == release.time;
    }

    void report(const Shortcut& shortcut, ShortcutState state) {
        if (!handler_) {
            return;
        }
        // The filter is called from GDK's C code, which an exception must not unwind through.
        try {
            handler_(shortcut, state);
        } catch (...) {
        }
    }

    Display* display_ = nullptr;
    GdkDisplay* gdk_display_ = nullptr;
    GdkWindow* root_ = nullptr;
    HotkeyHandler handler_;
    std::vector<Grab> grabs_;
    std::optional<std::vector<unsigned int>> locks_;
};

}  // namespace

std::shared_ptr<GlobalHotkey> make_x11_hotkey() {
    return std::make_shared<X11Hotkey>();
}

}  // namespace vantor::gtk
