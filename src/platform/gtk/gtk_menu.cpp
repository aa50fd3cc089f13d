/*
 * Builds GTK 3 menus out of handle objects that each hold a reference to one widget. Handle
 * methods that return a Status or Result carry their work to the main thread through on_main and
 * wait for the answer, while popup touches GTK directly and so has to be called on that thread.
 * The widgets themselves carry the state: id and text labels hang on the item as object data, and
 * states_of reads a menu back from its live widgets. Activations reach the service's handler
 * through a HandlerSlot that the service and the signal connections share.
 */
#include "platform/gtk/gtk_menu.h"

#include <string>
#include <vector>

#include "platform/gtk/gtk_window.h"

namespace vantor::gtk {

namespace {

// Object data keys on an item's widget. The id is a string copy that the widget frees; the two
// label entries are plain pointers to child widgets, valid as long as the item keeps its box.
constexpr const char* kIdKey = "vantor-menu-id";
constexpr const char* kLabelKey = "vantor-menu-label";
constexpr const char* kColumnKey = "vantor-menu-column";
const Error kMainThreadGone{"The main thread is not running"};

// The service's menu-event handler, shared with every item's signal connection so that an
// item outliving its handle still reports to the current handler.
struct HandlerSlot {
    // Guards handler, which set_event_handler may replace while on_activate reads it. on_activate
    // copies the handler under the lock and calls it after unlocking, so a handler can itself call
    // set_event_handler without deadlock.
    std::mutex mutex;
    MenuEventHandler handler;
};

// Runs fn on the main thread and waits; an error when it could not run.
template <class T>
Result<T> on_main(MainThread& main, const std::function<Result<T>()>& fn) {
    // fn and result are captured by reference from this stack frame, which is only right because
    // call waits until the lambda has finished. The empty optional marks an fn that never ran,
    // even if call reported success.
    std::optional<Result<T>> result;
    if (!main.call([&] { result.emplace(fn()); }) || !result) {
        return kMainThreadGone;
    }
    return std::move(*result);
}

// Overload for work that returns no value. A lambda cannot have T deduced through std::function,
// so a plain on_main(...) picks this one, and callers with a value must name the type, as in
// on_main<bool>(...).
Status on_main(MainThread& main, const std::function<Status()>& fn) {
    std::optional<Status> result;
    if (!main.call([&] { result.emplace(fn()); }) || !result) {
        return kMainThreadGone;
    }
    return std::move(*result);
}

// An item's text: the label, and after the first tab a right-aligned column holding the rest.
// Plain labels: no mnemonics, no markup.
void apply_text(GtkWidget* item, const std::string& text) {
    // Needs an item prepared by add_labels, which stores both label pointers. Only the first tab
    // splits: "Copy\tCtrl+C\tx" gives the label "Copy" and the column "Ctrl+C\tx".
    auto* label = static_cast<GtkLabel*>(g_object_get_data(G_OBJECT(item), kLabelKey));
    auto* column = static_cast<GtkLabel*>(g_object_get_data(G_OBJECT(item), kColumnKey));
    const size_t tab = text.find('\t');
    // Without a tab, tab is npos and substr(0, npos) yields the whole text.
    gtk_label_set_text(label, text.substr(0, tab).c_str());
    if (tab == std::string::npos) {
        gtk_label_set_text(column, "");
        // The column's visibility records whether the text had a tab, and text_of relies on it.
        // "Open" hides the column, while "Open\t" leaves an empty but visible one, so both read
        // back exactly as they were set.
        gtk_widget_hide(GTK_WIDGET(column));
    } else {
        gtk_label_set_text(column, text.substr(tab + 1).c_str());
        gtk_widget_show(GTK_WIDGET(column));
    }
}

// Gives an empty menu item its content: a box with the label, which takes the spare width, and the
// column pushed to the right edge. Call it once per item, before apply_text or text_of is used on
// it.
void add_labels(GtkWidget* item, const std::string& text) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    GtkWidget* column = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(column), 1);
    gtk_widget_set_margin_start(column, 24);
    // Drawn like a keyboard accelerator: dimmed.
    gtk_style_context_add_class(gtk_widget_get_style_context(column), "accelerator");
    gtk_style_context_add_class(gtk_widget_get_style_context(column), "dim-label");
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), column, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    // No reference is taken here: the item owns the box and the box owns both labels, so the
    // pointers last as long as the item's content.
    g_object_set_data(G_OBJECT(item), kLabelKey, label);
    g_object_set_data(G_OBJECT(item), kColumnKey, column);
    // Must come before apply_text. show_all makes every child visible, so in the other order it
    // would bring back a column that apply_text had hidden, and text_of would then add a stray
    // tab.
    gtk_widget_show_all(item);
    apply_text(item, text);
}

// The inverse of apply_text: joins label and column with a tab again. An item without stored
// labels gives an empty string.
std::string text_of(GtkWidget* item) {
    auto* label = static_cast<GtkLabel*>(g_object_get_data(G_OBJECT(item), kLabelKey));
    auto* column = static_cast<GtkLabel*>(g_object_get_data(G_OBJECT(item), kColumnKey));
    if (label == nullptr) {
        return {};
    }
    std::string text = gtk_label_get_text(label);
    // Asks for the column's own visible flag, not whether it is on screen, so this also works
    // while the menu is closed.
    if (column != nullptr && gtk_widget_get_visible(GTK_WIDGET(column))) {
        text += '\t';
        text += gtk_label_get_text(column);
    }
    return text;
}

// Entries that were never tagged, such as separators from create_separator, have no id data and
// yield an empty string.
std::string id_of(GtkWidget* widget) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kIdKey));
    return id != nullptr ? id : "";
}

// Snapshots a menu in display order, descending into submenus by recursion. The result holds
// copies, so it does not follow later changes of the menu. Must run on the main thread, as its
// callers ensure through on_main.
std::vector<MenuEntryState> states_of(GtkMenuShell* shell) {
    std::vector<MenuEntryState> out;
    // The list itself belongs to the caller and is freed below; the widgets in it still belong to
    // the menu.
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l != nullptr; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        MenuEntryState s;
        s.id = id_of(w);
        // The entry's own flag: an enabled entry inside a disabled submenu still reports enabled.
        s.enabled = gtk_widget_get_sensitive(w) != FALSE;
        // The order of the tests matters. Separator and check items are menu items too in GTK's
        // class tree, so the plain item can only be the last case.
        if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
            s.kind = MenuEntryKind::separator;
        } else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) {
            s.kind = MenuEntryKind::submenu;
            s.text = text_of(w);
            s.children = states_of(GTK_MENU_SHELL(sub));
        } else if (GTK_IS_CHECK_MENU_ITEM(w)) {
            s.kind = MenuEntryKind::check_item;
            s.text = text_of(w);
            s.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) != FALSE;
        } else {
            s.kind = MenuEntryKind::item;
            s.text = text_of(w);
        }
        out.push_back(std::move(s));
    }
    g_list_free(children);
    return out;
}

// Declared ahead because the handle classes below call it, while its body needs the complete
// GtkEntryBase.
Status insert_into(GtkMenuShell* shell, MenuEntry* entry, size_t index);

}  // namespace

// Owns one reference of an entry's widget; released on the main thread.
class GtkEntryBase {
  public:
    // A new widget has a floating reference; sinking it makes this object an owner before the
    // widget is in any menu. A menu takes its own reference on insertion, so an entry stays in its
    // menu after the handle is gone.
    GtkEntryBase(std::shared_ptr<MainThread> main, GtkWidget* widget)
        : main_(std::move(main)), widget_(GTK_WIDGET(g_object_ref_sink(widget))) {}
    virtual ~GtkEntryBase() {
        // Copied to a local so that the lambda does not touch this object, which may be gone by
        // the time it runs.
        GtkWidget* widget = widget_;
        main_->dispatch([widget] { g_object_unref(widget); });
    }
    GtkEntryBase(const GtkEntryBase&) = delete;
    GtkEntryBase& operator=(const GtkEntryBase&) = delete;

    GtkWidget* widget() const { return widget_; }

  protected:
    std::shared_ptr<MainThread> main_;
    GtkWidget* widget_;
};

namespace {

// Handle for both plain and check items; check_ is fixed at creation and decides whether the mark
// can be read or set. handler_ identifies the "activate" connection made in make_item, which
// set_checked needs in order to silence it.
class GtkItem : public MenuItemHandle, public GtkEntryBase {
  public:
    GtkItem(std::shared_ptr<MainThread> main, GtkWidget* widget, bool check, gulong handler)
        : GtkEntryBase(std::move(main), widget), check_(check), handler_(handler) {}

    Status set_checked(bool checked) override {
        return on_main(*main_, [&]() -> Status {
            if (!check_) {
                return Error{"Not a check item"};
            }
            // GTK activates the item on every change of the mark: no menu event for this one.
            g_signal_handler_block(widget_, handler_);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
            g_signal_handler_unblock(widget_, handler_);
            return {};
        });
    }
    Result<bool> is_checked() override {
        return on_main<bool>(*main_, [&]() -> Result<bool> {
            if (!check_) {
                return Error{"Not a check item"};
            }
            return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_)) != FALSE;
        });
    }
    Status set_text(std::string text) override {
        return on_main(*main_, [&]() -> Status {
            apply_text(widget_, text);
            return {};
        });
    }
    Status set_enabled(bool enabled) override {
        return on_main(*main_, [&]() -> Status {
            gtk_widget_set_sensitive(widget_, enabled);
            return {};
        });
    }

  private:
    bool check_;
    gulong handler_;
};

// Adds nothing to its two bases: GtkEntryBase is what lets insert_into recognise it and find the
// widget.
class GtkSeparator : public MenuEntry, public GtkEntryBase {
  public:
    using GtkEntryBase::GtkEntryBase;
};

// Stands for two widgets: widget_ is the item shown in the parent menu, menu_ the menu that opens
// from it. Inserting this handle somewhere moves widget_, while append, insert and entries work on
// menu_.
class GtkSubmenu : public SubmenuHandle, public GtkEntryBase {
  public:
    GtkSubmenu(std::shared_ptr<MainThread> main, GtkWidget* item, GtkWidget* menu)
        : GtkEntryBase(std::move(main), item), menu_(GTK_MENU_SHELL(menu)) {}

    Status append(std::shared_ptr<MenuEntry> entry) override {
        return on_main(*main_, [&]() -> Status {
            // Counting and inserting share one trip to the main thread, so the count is still
            // right when insert_into checks it.
            GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
            const size_t n = g_list_length(children);
            g_list_free(children);
            return insert_into(menu_, entry.get(), n);
        });
    }
    Status insert(std::shared_ptr<MenuEntry> entry, size_t index) override {
        // The raw pointer is enough because the entry parameter outlives the waiting call. The
        // menu keeps the widget afterwards, not the handle.
        return on_main(*main_, [&]() -> Status { return insert_into(menu_, entry.get(), index); });
    }
    Result<std::vector<MenuEntryState>> entries() override {
        return on_main<std::vector<MenuEntryState>>(
            *main_, [&]() -> Result<std::vector<MenuEntryState>> { return states_of(menu_); });
    }

  private:
    GtkMenuShell* menu_;  // owned by the item
};

}  // namespace

// A menu that can be opened at the pointer. Callbacks given to popup wait in pending_ until GTK
// reports the menu's deactivation, or get an error at once if the menu could not be shown.
class GtkContextMenuImpl : public ContextMenu {
  public:
    GtkContextMenuImpl(std::shared_ptr<MainThread> main, GtkWidget* menu)
        : main_(std::move(main)), menu_(GTK_MENU(g_object_ref_sink(menu))) {
        // Passes this as a raw pointer, hence the handler id kept for the destructor to
        // disconnect.
        deactivate_ = g_signal_connect(menu_, "deactivate", G_CALLBACK(&on_deactivate), this);
    }
    ~GtkContextMenuImpl() override {
        GtkMenu* menu = menu_;
        gulong handler = deactivate_;
        main_->dispatch([menu, handler] {
            // Disconnect before the unref, which may drop the last reference and leave no object
            // to disconnect from.
            g_signal_handler_disconnect(menu, handler);
            g_object_unref(menu);
        });
    }

    Status append(std::shared_ptr<MenuEntry> entry) override {
        return on_main(*main_, [&]() -> Status {
            GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
            const size_t n = g_list_length(children);
            g_list_free(children);
            return insert_into(GTK_MENU_SHELL(menu_), entry.get(), n);
        });
    }
    Status insert(std::shared_ptr<MenuEntry> entry, size_t index) override {
        return on_main(*main_, [&]() -> Status {
            return insert_into(GTK_MENU_SHELL(menu_), entry.get(), index);
        });
    }
    Result<std::vector<MenuEntryState>> entries() override {
        return on_main<std::vector<MenuEntryState>>(*main_,
                                                    [&]() -> Result<std::vector<MenuEntryState>> {
                                                        return states_of(GTK_MENU_SHELL(menu_));
                                                    });
    }

    void popup(Window& window, PopupDone done) override {
        const Error cannot{"Could not show the context menu"};
        auto* web = dynamic_cast<GtkWebWindow*>(&window);
        GtkWidget* toplevel = web != nullptr ? GTK_WIDGET(web->gtk_window()) : nullptr;
        GdkWindow* gdk = toplevel != nullptr ? gtk_widget_get_window(toplevel) : nullptr;
        // Without a mapped GDK window there is nothing to place the menu against, so done gets its
        // error right here, before anything is queued.
        if (gdk == nullptr || !gtk_widget_get_mapped(toplevel)) {
            done(cannot);
            return;
        }
        GdkDevice* pointer =
            gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
        // Relative to the window's own origin. With no pointer device both stay 0 and the menu
        // opens at the window's top left corner.
        int x = 0;
        int y = 0;
        if (pointer != nullptr) {
            gdk_window_get_device_position(gdk, pointer, &x, &y, nullptr);
        }
        // A one pixel anchor: with both gravities north-west, a pointer at (120, 80) puts the
        // menu's top left corner at (120, 80), as far as the screen has room for it.
        const GdkRectangle at{x, y, 1, 1};
        // Queued before the menu is shown, so that a deactivation arriving at any time after that
        // finds the callback.
        pending_.push_back(std::move(done));
        // A page command comes with no input event; the menu's grab takes the pointer's device
        // and the current time from a stand-in.
        GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
        // gdk_event_free drops the event's reference to its window, so the event must be given one
        // of its own.
        trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
        trigger->button.time = GDK_CURRENT_TIME;
        trigger->button.button = 3;
        if (pointer != nullptr) {
            gdk_event_set_device(trigger, pointer);
        }
        gtk_menu_popup_at_rect(menu_, gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                               trigger);
        gdk_event_free(trigger);
        if (!gtk_widget_get_visible(GTK_WIDGET(menu_))) {
            // No grab, no menu: GTK gave up without a deactivation.
            PopupDone failed = std::move(pending_.back());
            pending_.pop_back();
            failed(cannot);
        }
    }

    GtkMenu* menu() const { return menu_; }

  private:
    // Swapping empties pending_, so a callback runs once, and a menu closed without waiting
    // callbacks posts an empty list. The posted lambda owns the callbacks and no longer needs this
    // object.
    static void on_deactivate(GtkMenuShell*, gpointer self) {
        auto* me = static_cast<GtkContextMenuImpl*>(self);
        std::vector<PopupDone> done;
        done.swap(me->pending_);
        // After the chosen item's activation, which GTK emits once the menu has closed.
        me->main_->post([done = std::move(done)] {
            for (const PopupDone& d : done) {
                d({});
            }
        });
    }

    std::shared_ptr<MainThread> main_;
    GtkMenu* menu_;
    gulong deactivate_ = 0;
    // Holds more than one callback if popup is called again before the menu closes; one
    // deactivation then answers them all.
    std::vector<PopupDone> pending_;
};

namespace {

// Runs on the main thread. All checks come before the insertion, so a refused entry leaves the
// menu as it was. A null entry fails the cast as well and gets the first error.
Status insert_into(GtkMenuShell* shell, MenuEntry* entry, size_t index) {
    auto* base = dynamic_cast<GtkEntryBase*>(entry);
    if (base == nullptr) {
        return Error{"Not an entry of this menu service"};
    }
    // A GTK widget can have only one parent, so an entry cannot be listed twice or shared between
    // menus.
    if (gtk_widget_get_parent(base->widget()) != nullptr) {
        return Error{"The entry is already in a menu"};
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    const size_t n = g_list_length(children);
    g_list_free(children);
    // index may equal n, which appends: with three entries 0 to 3 are accepted and 4 is refused.
    // The check also keeps large values away from the cast to gint, where a negative result would
    // mean "at the end" to GTK.
    if (index > n) {
        return Error{"Menu index out of range"};
    }
    gtk_menu_shell_insert(shell, base->widget(), static_cast<gint>(index));
    return {};
}

// Creates the entries and menus and owns the slot with the event handler. The signal connections
// share that slot, so items can safely outlast the service.
class GtkMenuServiceImpl : public MenuService {
  public:
    explicit GtkMenuServiceImpl(std::shared_ptr<MainThread> main)
        : main_(std::move(main)), slot_(std::make_shared<HandlerSlot>()) {}

    Result<std::shared_ptr<MenuItemHandle>> create_item(std::string id, std::string text,
                                                        bool enabled) override {
        return make_item(std::move(id), std::move(text), enabled, false, false);
    }
    Result<std::shared_ptr<MenuItemHandle>> create_check_item(std::string id, std::string text,
                                                              bool enabled, bool checked) override {
        return make_item(std::move(id), std::move(text), enabled, true, checked);
    }
    Result<std::shared_ptr<SubmenuHandle>> create_submenu(std::string id, std::string text,
                                                          bool enabled) override {
        using R = Result<std::shared_ptr<SubmenuHandle>>;
        return on_main<std::shared_ptr<SubmenuHandle>>(*main_, [&]() -> R {
            // No "activate" connection is made for a submenu's item, so opening one sends no menu
            // event.
            GtkWidget* item = gtk_menu_item_new();
            tag(item, id);
            add_labels(item, text);
            gtk_widget_set_sensitive(item, enabled);
            GtkWidget* menu = gtk_menu_new();
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
            return std::shared_ptr<SubmenuHandle>(std::make_shared<GtkSubmenu>(main_, item, menu));
        });
    }
    Result<std::shared_ptr<MenuEntry>> create_separator() override {
        using R = Result<std::shared_ptr<MenuEntry>>;
        return on_main<std::shared_ptr<MenuEntry>>(*main_, [&]() -> R {
            GtkWidget* item = gtk_separator_menu_item_new();
            // add_labels shows the other kinds of item; a separator has no labels and must be
            // shown here to appear in the menu.
            gtk_widget_show(item);
            return std::shared_ptr<MenuEntry>(std::make_shared<GtkSeparator>(main_, item));
        });
    }
    Result<std::shared_ptr<ContextMenu>> create_menu() override {
        using R = Result<std::shared_ptr<ContextMenu>>;
        return on_main<std::shared_ptr<ContextMenu>>(*main_, [&]() -> R {
            return std::shared_ptr<ContextMenu>(
                std::make_shared<GtkContextMenuImpl>(main_, gtk_menu_new()));
        });
    }
    void set_event_handler(MenuEventHandler handler) override {
        // Needs no trip to the main thread, since only the slot changes. Items created earlier use
        // the new handler too, and an empty one turns the events off.
        std::lock_guard lock(slot_->mutex);
        slot_->handler = std::move(handler);
    }

  private:
    static void tag(GtkWidget* widget, const std::string& id) {
        // The widget gets its own copy of the id and frees it through g_free when the widget goes
        // or the key is set again.
        g_object_set_data_full(G_OBJECT(widget), kIdKey, g_strdup(id.c_str()), g_free);
    }

    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto& slot = *static_cast<std::shared_ptr<HandlerSlot>*>(data);
        MenuEventHandler handler;
        {
            std::lock_guard lock(slot->mutex);
            handler = slot->handler;
        }
        if (handler) {
            // A GLib callback: nothing may unwind through it.
            try {
                handler(id_of(GTK_WIDGET(item)));
            } catch (...) {
            }
        }
    }

    // Shared by create_item and create_check_item; checked has no effect unless check is set.
    Result<std::shared_ptr<MenuItemHandle>> make_item(std::string id, std::string text,
                                                      bool enabled, bool check, bool checked) {
        using R = Result<std::shared_ptr<MenuItemHandle>>;
        return on_main<std::shared_ptr<MenuItemHandle>>(*main_, [&]() -> R {
            GtkWidget* item = check ? gtk_check_menu_item_new() : gtk_menu_item_new();
            tag(item, id);
            add_labels(item, text);
            gtk_widget_set_sensitive(item, enabled);
            if (check) {
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
            }
            // Connected after the initial mark so that setting it sent nothing. GTK flips a
            // check item's mark in its own handler, which runs before this one.
            auto* slot = new std::shared_ptr<HandlerSlot>(slot_);
            const gulong handler = g_signal_connect_data(
                item, "activate", G_CALLBACK(&on_activate), slot,
                [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<HandlerSlot>*>(p); },
                GConnectFlags(0));
            return std::shared_ptr<MenuItemHandle>(
                std::make_shared<GtkItem>(main_, item, check, handler));
        });
    }

    std::shared_ptr<MainThread> main_;
    std::shared_ptr<HandlerSlot> slot_;
};

}  // namespace

std::shared_ptr<MenuService> make_menu_service(std::shared_ptr<MainThread> main) {
    return std::make_shared<GtkMenuServiceImpl>(std::move(main));
}

// The pointer is borrowed: it lasts as long as the menu object, unless the caller takes a
// reference.
GtkMenu* native_menu(ContextMenu& menu) {
    auto* impl = dynamic_cast<GtkContextMenuImpl*>(&menu);
    return impl != nullptr ? impl->menu() : nullptr;
}

GtkWidget* native_widget(MenuEntry& entry) {
    // A cast across the hierarchy: MenuEntry and GtkEntryBase are unrelated bases that meet only
    // in this file's entry classes.
    auto* base = dynamic_cast<GtkEntryBase*>(&entry);
    return base != nullptr ? base->widget() : nullptr;
}

}  // namespace vantor::gtk
