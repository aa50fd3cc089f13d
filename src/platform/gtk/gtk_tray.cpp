/*
 * Puts icons in the system tray through GtkStatusIcon and reports mouse presses and releases on
 * them. The service builds an icon on the main thread, files it by id only once it is complete,
 * and keeps it alive from then on. Template images are recoloured with the theme's text colour, so
 * such an icon is drawn again when the theme changes. A right press also opens the icon's context
 * menu, whose GTK menu comes from native_menu.
 */
#include "platform/gtk/gtk_tray.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_menu.h"

// GtkStatusIcon is deprecated in GTK 3 yet it is GTK 3's only tray icon with a tooltip and
// click reports.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vantor::gtk {

// Reads the theme as it is at the time of the call, so callers ask again after a theme change.
// Main thread only, as it creates widgets.
GdkRGBA theme_foreground() {
    // A bare style context with a widget path misses the theme's node rules (it reads white on
    // Adwaita); a label inside an unshown window gets exactly what a window's text shows.
    GdkRGBA color{0, 0, 0, 1};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_container_add(GTK_CONTAINER(window), label);
    gtk_style_context_get_color(gtk_widget_get_style_context(label), GTK_STATE_FLAG_NORMAL, &color);
    // Destroying the window takes the label with it; color is a copy and stays valid.
    gtk_widget_destroy(window);
    return color;
}

// Returns a new pixbuf that the caller must unref, or null when the size and the data do not
// agree. For a template only the image's alpha counts; its colours are replaced by color.
GdkPixbuf* make_icon_pixbuf(const RgbaImage& image, bool is_template, const GdkRGBA& color) {
    // The signs are checked first because the size comparison converts to size_t. A 16 by 16 image
    // needs exactly 16 * 16 * 4 = 1024 bytes.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        return nullptr;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
    if (pixbuf == nullptr) {
        return nullptr;
    }
    // Rows of a pixbuf may be padded, so the output steps by stride while the input is packed at
    // width * 4.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Maps 0..1 to a byte with rounding: 0.5 gives 127.5 and becomes 128. Clamping keeps values
    // outside the range from wrapping round in the cast.
    auto channel = [](double v) {
        return static_cast<guchar>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* in = &image.rgba[static_cast<size_t>((y * image.width + x) * 4)];
            guchar* out = pixels + y * stride + x * 4;
            if (is_template) {
                out[0] = channel(color.red);
                out[1] = channel(color.green);
                out[2] = channel(color.blue);
                // The shape's alpha is scaled by the colour's own: 200 with a colour alpha of 0.5
                // gives 100.
                out[3] =
                    static_cast<guchar>(std::lround(in[3] * std::clamp(color.alpha, 0.0, 1.0)));
            } else {
                std::copy(in, in + 4, out);
            }
        }
    }
    return pixbuf;
}

namespace {

// Made in two steps: the constructor only stores the options, and build creates the GTK icon and
// can fail. options_ keeps the source image so that draw can render it again later.
class GtkTrayIcon : public TrayIcon {
  public:
    GtkTrayIcon(std::shared_ptr<MainThread> main, TrayOptions options)
        : main_(std::move(main)), options_(std::move(options)) {}

    ~GtkTrayIcon() override {
        // The lambda works on copies because this object may be gone when it runs. icon stays null
        // if build never got one, and settings is set only for template icons.
        GtkStatusIcon* icon = icon_;
        GtkSettings* settings = settings_;
        gulong theme_handler = theme_handler_;
        void* self = this;  // only a key for the handlers connected with it
        main_->dispatch([icon, settings, theme_handler, self] {
            if (settings != nullptr && theme_handler != 0) {
                // The settings object is GTK's shared default, not owned here, so only the handler
                // is removed and no reference is dropped.
                g_signal_handler_disconnect(settings, theme_handler);
            }
            if (icon != nullptr) {
                // Matching on the data pointer alone removes the press and release handlers in one
                // call, without keeping their ids.
                g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                                     nullptr, self);
                gtk_status_icon_set_visible(icon, FALSE);
                g_object_unref(icon);
            }
        });
    }

    // Main thread.
    Status build() {
        icon_ = gtk_status_icon_new();
        if (icon_ == nullptr) {
            return Error{"Could not create the tray icon"};
        }
        // No gtk_status_icon_set_name: on an icon that is already realized (gtk_status_icon_new
        // shows it at once) it unrealizes and re-realizes the tray window while its first
        // configure request is still pending, and the stale request count then makes GDK thaw
        // the new window once too often ("gdk_window_thaw_toplevel_updates" critical). The
        // icon keeps the program's own WM_CLASS, the same as its widget window.
        gtk_status_icon_set_tooltip_text(icon_, options_.tooltip.c_str());
        // Drawn before the signals are connected, so an invalid image ends the build before a
        // click can be reported. icon_ is already set by then, and the destructor releases it.
        if (Status drawn = draw(); !drawn) {
            return drawn;
        }
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(&on_press), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(&on_release), this);
        // Only a template takes its colour from the theme; other images look the same under every
        // theme and need no redraw.
        if (options_.icon_is_template) {
            // Follow a change of the desktop theme.
            settings_ = gtk_settings_get_default();
            if (settings_ != nullptr) {
                theme_handler_ = g_signal_connect_swapped(settings_, "notify::gtk-theme-name",
                                                          G_CALLBACK(&on_theme_changed), this);
            }
        }
        gtk_status_icon_set_visible(icon_, TRUE);
        return {};
    }

    const std::string& id() const override { return options_.id; }

    Status set_tooltip(std::string text) override {
        bool ran = main_->call([&] { gtk_status_icon_set_tooltip_text(icon_, text.c_str()); });
        return ran ? Status{} : Status{Error{"The main thread is not running"}};
    }

    Result<std::string> tooltip() override {
        std::string text;
        bool ran = main_->call([&] {
            // GTK returns a newly allocated string, which GCharPtr frees, or null when no tooltip
            // is set; that reads as an empty text.
            GCharPtr tip(gtk_status_icon_get_tooltip_text(icon_));
            text = tip ? tip.get() : "";
        });
        if (!ran) {
            return Error{"The main thread is not running"};
        }
        return text;
    }

    GtkStatusIcon* status_icon() const { return icon_; }

  private:
    // Used for the first drawing and again on each theme change. On failure the icon keeps the
    // image it had. The status icon takes its own reference to the pixbuf, so the local one can be
    // released on return.
    Status draw() {
        GObjectPtr<GdkPixbuf> pixbuf(
            make_icon_pixbuf(options_.icon, options_.icon_is_template, theme_foreground()));
        if (!pixbuf) {
            return Error{"The tray icon image is not valid"};
        }
        gtk_status_icon_set_from_pixbuf(icon_, pixbuf.get());
        return {};
    }

    void report(TrayEvent::Kind kind, const GdkEventButton* event, ButtonState state) {
        if (!options_.on_event) {
            return;
        }
        TrayEvent e;
        e.kind = kind;
        e.id = options_.id;
        // GDK numbers the buttons 1 left, 2 middle, 3 right. Any further button, such as 8, is
        // reported as middle too.
        e.button = event->button == 1   ? MouseButton::left
                   : event->button == 3 ? MouseButton::right
                                        : MouseButton::middle;
        e.state = state;
        // Called from a GLib signal, through which no exception may pass, so one thrown by the
        // callback is dropped here.
        try {
            options_.on_event(e);
        } catch (...) {
        }
    }

    static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        auto* me = static_cast<GtkTrayIcon*>(self);
        // GDK sends these in addition to the ordinary presses. A double click therefore reports
        // click down, click up, click down, double_click, click up, and a triple click reports
        // double_click a second time.
        if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
            me->report(TrayEvent::Kind::double_click, event, ButtonState::down);
            return TRUE;
        }
        me->report(TrayEvent::Kind::click, event, ButtonState::down);
        // The event is reported first, so on_event has run before the menu opens. Closing a menu
        // opened this way finds no waiting callbacks unless popup had queued some.
        if (event->button == 3 && me->options_.menu) {
            if (GtkMenu* menu = native_menu(*me->options_.menu)) {
                gtk_menu_popup_at_pointer(menu, reinterpret_cast<GdkEvent*>(event));
            }
        }
        return TRUE;
    }

    static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        static_cast<GtkTrayIcon*>(self)->report(TrayEvent::Kind::click, event, ButtonState::up);
        return TRUE;
    }

    // Connected swapped, which puts the icon object in the first argument. The result is ignored
    // because the previous image simply stays.
    static void on_theme_changed(gpointer self) { (void)static_cast<GtkTrayIcon*>(self)->draw(); }

    std::shared_ptr<MainThread> main_;
    TrayOptions options_;
    GtkStatusIcon* icon_ = nullptr;
    GtkSettings* settings_ = nullptr;
    gulong theme_handler_ = 0;
};

// icons_ holds a strong reference, so an icon stays in the tray after its caller has dropped the
// handle.
class GtkTrayService : public TrayService {
  public:
    explicit GtkTrayService(std::shared_ptr<MainThread> main) : main_(std::move(main)) {}

    Result<std::shared_ptr<TrayIcon>> build(TrayOptions options) override {
        std::optional<Result<std::shared_ptr<TrayIcon>>> result;
        const bool ran = main_->call([&] {
            {
                // Locked only for the lookup, so find on another thread does not wait while GTK
                // builds the icon. Releasing the lock in between relies on builds running one
                // after another on the main thread.
                std::lock_guard lock(mutex_);
                if (icons_.contains(options.id)) {
                    result.emplace(Error{"A tray icon with this id exists"});
                    return;
                }
            }
            // Copied before options is moved into the icon, since the map entry below still needs
            // it.
            const std::string id = options.id;
            auto icon = std::make_shared<GtkTrayIcon>(main_, std::move(options));
            if (Status built = icon->build(); !built) {
                result.emplace(built.error());
                return;
            }
            // Only finished icons enter the map, so find cannot return a half-built one. A failed
            // icon is released when its last shared_ptr goes.
            std::lock_guard lock(mutex_);
            icons_.emplace(id, icon);
            result.emplace(std::shared_ptr<TrayIcon>(icon));
        });
        if (!ran || !result) {
            return Error{"The main thread is not running"};
        }
        return std::move(*result);
    }

    // Usable from any thread, as it reads only the map under the lock; an unknown id gives null.
    std::shared_ptr<TrayIcon> find(std::string_view id) override {
        std::lock_guard lock(mutex_);
        auto it = icons_.find(id);
        return it == icons_.end() ? nullptr : it->second;
    }

  private:
    std::shared_ptr<MainThread> main_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<GtkTrayIcon>, std::less<>> icons_;
};

}  // namespace

std::shared_ptr<TrayService> make_tray_service(std::shared_ptr<MainThread> main) {
    return std::make_shared<GtkTrayService>(std::move(main));
}

// Gives null for an icon of another implementation. The pointer is borrowed and lasts no longer
// than the icon unless the caller takes a reference.
GtkStatusIcon* native_status_icon(TrayIcon& icon) {
    auto* impl = dynamic_cast<GtkTrayIcon*>(&icon);
    return impl != nullptr ? impl->status_icon() : nullptr;
}

}  // namespace vantor::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
