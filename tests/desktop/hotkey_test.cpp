/*
 * Sends real key events to an X server and checks what the X11 global hotkey reports for them.
 * SetUp connects the hotkey's handler to reports_, where each report becomes a string such as "M
 * pressed". The tests register chords, send keys through the xdotool helper, which pumps GTK so
 * that the events get delivered, and compare the whole list, so a missing, extra or misplaced
 * report fails.
 */
#include "platform/gtk/x11_hotkey.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/private_display.h"

// After the test headers: Xlib's macros (None, Bool, Status) clash with them.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vantor::test {
namespace {

class HotkeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(open_display());
        hotkey_ = gtk::make_x11_hotkey();
        hotkey_->set_handler([this](const Shortcut& s, ShortcutState state) {
            reports_.push_back(s.key +
                               (state == ShortcutState::pressed ? " pressed" : " released"));
        });
    }

    // Runs xdotool and pumps GTK until it has finished and its keys have arrived.
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        const pid_t pid = start_program(args);
        int status = 0;
        // WNOHANG polls the child without blocking, so GTK keeps handling events while the keys
        // are sent.
        pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s);
        // The condition never holds, so this pumps for the full 200 ms: the last events may still
        // be on their way when xdotool exits.
        pump_until([] { return false; }, 200ms);
    }

    std::shared_ptr<GlobalHotkey> hotkey_;
    std::vector<std::string> reports_;
};

TEST_F(HotkeyTest, TheChordIsReportedWhateverTheLockKeysAndOnlyItsOwnModifiers) {
    ASSERT_TRUE(hotkey_->register_shortcut(*parse_shortcut("CommandOrControl+Alt+M")));
    xdotool({"key", "ctrl+alt+m"});
    EXPECT_EQ(reports_, (std::vector<std::string>{"M pressed", "M released"}));

    reports_.clear();
    xdotool({"key", "m", "ctrl+m", "alt+m", "ctrl+alt+shift+m", "ctrl+alt+n"});
    EXPECT_TRUE(reports_.empty()) << reports_.front();

    // The locks stay on between passes, so the second pass runs with both on. X counts a lock as a
    // modifier and a grab matches modifiers exactly, so a grab for plain Ctrl+Alt alone would miss
    // these presses.
    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        xdotool({"key", lock});
        reports_.clear();
        xdotool({"key", "ctrl+alt+m"});
        EXPECT_EQ(reports_, (std::vector<std::string>{"M pressed", "M released"})) << lock;
    }
    // Pressing both again turns them off; the lock state belongs to the server, not to this
    // fixture.
    xdotool({"key", "Num_Lock", "Caps_Lock"});
}

TEST_F(HotkeyTest, LabelsAreWrittenAsGtkWritesAccelerators) {
    struct Case {
        const char* text;
        const char* label;
    };
    // The label's modifier order is fixed, whatever order the text uses. In "Ctrl++" the first
    // plus separates and the second is the key.
    for (const Case& c : {
             Case{"CommandOrControl+Alt+M", "Ctrl+Alt+M"},
             Case{"ctrl+ALT+m", "Ctrl+Alt+M"},
             Case{"Cmd+Shift+F5", "Shift+Super+F5"},
             Case{"Option+PageUp", "Alt+Page Up"},
             Case{"Ctrl+Space", "Ctrl+Space"},
             Case{"Ctrl++", "Ctrl++"},
             Case{"Meta+Control+Shift+Alt+1", "Shift+Ctrl+Alt+Super+1"},
         }) {
        auto shortcut = parse_shortcut(c.text);
        ASSERT_TRUE(shortcut) << c.text;
        EXPECT_EQ(hotkey_->label(*shortcut), c.label) << c.text;
    }
}

TEST_F(HotkeyTest, AHeldChordIsReportedPressedOnce) {
    ASSERT_TRUE(hotkey_->register_shortcut(*parse_shortcut("Ctrl+Alt+M")));
    // The server repeats a held key about every 40 ms after 660 ms.
    xdotool({"keydown", "ctrl+alt+m", "sleep", "1.5", "keyup", "ctrl+alt+m"});
    EXPECT_EQ(reports_, (std::vector<std::string>{"M pressed", "M released"}));
}

TEST_F(HotkeyTest, AChordAnotherClientHoldsFailsToRegister) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode m = XKeysymToKeycode(other, XK_m);
    // Only the variant without lock bits is taken, so the hotkey can still get the others before
    // it is refused.
    XGrabKey(other, m, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    // XGrabKey is only queued; XSync waits until the server has handled it, so the grab exists
    // before the hotkey tries for the same chord.
    XSync(other, False);

    auto refused = hotkey_->register_shortcut(*parse_shortcut("Ctrl+Alt+M"));
    EXPECT_FALSE(refused);
    // None of the lock variants it did get are kept: once the other client lets go, the chord
    // registers in full.
    XUngrabKey(other, m, ControlMask | Mod1Mask, DefaultRootWindow(other));
    XSync(other, False);
    EXPECT_TRUE(hotkey_->register_shortcut(*parse_shortcut("Ctrl+Alt+M")));
    EXPECT_FALSE(hotkey_->register_shortcut(*parse_shortcut("Control+Option+m")))
        << "the same chord twice";
    xdotool({"key", "ctrl+alt+m"});
    EXPECT_EQ(reports_, (std::vector<std::string>{"M pressed", "M released"}));
    XCloseDisplay(other);
}

TEST_F(HotkeyTest, PunctuationAndNamedKeysGrabTheirKeys) {
    ASSERT_TRUE(hotkey_->register_shortcut(*parse_shortcut("Ctrl+Shift+F5")));
    ASSERT_TRUE(hotkey_->register_shortcut(*parse_shortcut("Super+,")));
    ASSERT_TRUE(hotkey_->register_shortcut(*parse_shortcut("Alt+PageDown")));
    // Next is the X name of the Page Down key.
    xdotool({"key", "ctrl+shift+F5", "super+comma", "alt+Next"});
    EXPECT_EQ(reports_,
              (std::vector<std::string>{"F5 pressed", "F5 released", ", pressed", ", released",
                                        "PageDown pressed", "PageDown released"}));
}

}  // namespace
}  // namespace vantor::test
