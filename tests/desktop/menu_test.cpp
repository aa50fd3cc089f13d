/*
 * Checks the context menu on real GTK widgets: the model read back from them, the events a choice
 * sends, changes made from code and from a worker thread, the label layout and the popup.
 * GtkMenuTest keeps the built menu in the fake app's state and hands every chosen id to
 * on_menu_event, whose effects are then read from the app's delivery log, its settings and the
 * widgets. GtkPopupTest needs a window on screen and real pointer and key input, so it pumps GTK
 * between steps and waits for each state before acting on it.
 */
#include "platform/gtk/gtk_menu.h"

#include <sys/wait.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "host/app_state.h"
#include "harness.h"
#include "host/context_menu.h"
#include "host/menu_events.h"
#include "support/fake_app.h"
#include "support/fake_menu.h"
#include "support/private_display.h"

namespace vantor::test {
namespace {

GtkWidget* widget_of(const std::shared_ptr<MenuItemHandle>& item) {
    return gtk::native_widget(*item);
}

// The context menu on the GTK service, wired to on_menu_event, counting handler calls.
class GtkMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(open_display());
        main_ = gtk::GtkMainThread::create();
        menus_ = gtk::make_menu_service(main_);
        auto built = build_context_menu(*menus_, default_settings(), false,
                                        toggle_label("CommandOrControl+Alt+M", true));
        ASSERT_TRUE(built) << built.error().message;
        app_.state->menu = std::move(*built);
        host_.app = app_.app;
        // The id is recorded before on_menu_event runs, so chosen_ counts handler calls even for a
        // choice that sends no event.
        menus_->set_event_handler([this](const std::string& id) {
            chosen_.push_back(id);
            on_menu_event(host_, id);
        });
    }

    // Joins each event's name and payload with a space. The payload is JSON text, so a string
    // keeps its quotes, as in provider-display "claude", while a flag reads fade false.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& d : app_.log->of(Delivery::event)) {
            out.push_back(d.first + " " + d.second);
        }
        return out;
    }

    std::shared_ptr<gtk::GtkMainThread> main_;
    std::shared_ptr<MenuService> menus_;
    FakeApp app_;
    HostContext host_;
    std::vector<std::string> chosen_;
};

TEST_F(GtkMenuTest, TheModelAfterSetupMatchesTheMenuTableWithTheThemeSubmenuThird) {
    // The same build on the in-memory service gives the table the host tests check entry by
    // entry; GTK's widgets must read back exactly the same.
    auto fakes = FakeMenuService::create();
    auto reference = build_context_menu(*fakes, default_settings(), false,
                                        toggle_label("CommandOrControl+Alt+M", true));
    ASSERT_TRUE(reference);
    auto expected = reference->menu->entries();
    auto actual = app_.state->menu.menu->entries();
    ASSERT_TRUE(actual);
    EXPECT_EQ(*actual, *expected);
    // Twelve top-level entries before the Theme submenu exists; index 4 is the Claude account
    // submenu, whose second child is Disconnect.
    ASSERT_EQ(actual->size(), 12u);
    EXPECT_EQ((*actual)[4].children[1].id, "claude:disconnect");
    EXPECT_FALSE((*actual)[4].children[1].enabled);

    auto theme_menu = menus_->create_submenu("theme-menu", "Theme", true);
    ASSERT_TRUE(theme_menu);
    for (const char* id : {"powerline-led", "nixie"}) {
        auto item = menus_->create_check_item(std::string("theme:") + id, id, true,
                                              std::string(id) == "nixie");
        ASSERT_TRUE(item);
        ASSERT_TRUE((*theme_menu)->append(*item));
        // The guard from lock() is a temporary, so the list is locked for this one statement only.
        app_.state->menu.theme_items->lock()->emplace_back(id, *item);
    }
    // Inserting at index 2 moves the later entries down by one: "refresh" stays at 1 and
    // "reset-position" goes from 2 to 3, which makes 13 entries.
    ASSERT_TRUE(app_.state->menu.menu->insert(*theme_menu, kThemeMenuIndex));
    auto with_themes = app_.state->menu.menu->entries();
    ASSERT_EQ(with_themes->size(), 13u);
    const MenuEntryState& themes = (*with_themes)[2];
    EXPECT_EQ(themes.id, "theme-menu");
    EXPECT_EQ(themes.kind, MenuEntryKind::submenu);
    ASSERT_EQ(themes.children.size(), 2u);
    EXPECT_FALSE(themes.children[0].checked);
    EXPECT_TRUE(themes.children[1].checked);
    EXPECT_EQ((*with_themes)[1].id, "refresh");
    EXPECT_EQ((*with_themes)[3].id, "reset-position");

    // Entries go into one menu only, at an index that exists.
    auto loose = menus_->create_item("x", "x", true);
    // With 13 entries, index 13 would be the place after the last one, so 14 lies outside the
    // menu.
    EXPECT_FALSE(app_.state->menu.menu->insert(*loose, 14));
    EXPECT_FALSE(app_.state->menu.menu->append(*theme_menu)) << "already in the menu";
    // A bare MenuEntry was not created by the menu service, so there is no GTK item behind it to
    // append.
    EXPECT_FALSE(app_.state->menu.menu->append(std::make_shared<MenuEntry>()));
}

TEST_F(GtkMenuTest, ChoosingAProviderGivesOneHandlerCallAndOneEvent) {
    TempDir dir;
    // Index 2 is "Claude only", after Automatic and Both. GTK flips just the activated item;
    // clearing the mark on the previous choice is left to the handler.
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_of(app_.state->menu.provider_items[2].second)));
    EXPECT_EQ(chosen_, std::vector<std::string>{"providers:claude"});
    EXPECT_EQ(events(), std::vector<std::string>{"provider-display \"claude\""});
    std::vector<bool> marks;
    for (const auto& [value, item] : app_.state->menu.provider_items) {
        marks.push_back(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_of(item))));
    }
    EXPECT_EQ(marks, (std::vector<bool>{false, false, true, false}));

    // Choosing the marked entry again: GTK unmarks it, the handler marks it back.
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_of(app_.state->menu.provider_items[2].second)));
    // The second choice is handled like the first, so two ids are recorded although the selection
    // did not change.
    EXPECT_EQ(chosen_.size(), 2u);
    EXPECT_TRUE(gtk_check_menu_item_get_active(
        GTK_CHECK_MENU_ITEM(widget_of(app_.state->menu.provider_items[2].second))));

    // A check item the user flips reaches the handler already flipped.
    gtk_menu_item_activate(GTK_MENU_ITEM(widget_of(app_.state->menu.fade_item)));
    // Fade is on in the default settings, so one activation turns it off. Only the last event is
    // compared, because the provider choices above have already logged theirs.
    EXPECT_EQ(events().back(), "fade false");
    EXPECT_FALSE(app_.state->settings.copy().fade);
}

TEST_F(GtkMenuTest, MarksAndTextsSetFromCodeSendNoMenuEvent) {
    // GTK emits the same activate signal when code changes a check item as when the user clicks
    // it. Unless the service holds these back, each call would reach the handler and look like a
    // choice.
    ASSERT_TRUE(app_.state->menu.claude_code_item->set_checked(false));
    ASSERT_TRUE(app_.state->menu.claude_code_item->set_checked(true));
    EXPECT_TRUE(set_claude_source(*app_.app, ClaudeSource::auto_));
    // From a worker, as the connection tasks do: carried out on the main thread.
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        (void)app_.state->menu.claude_code_item->set_checked(false);
        (void)app_.state->menu.connect_item->set_text("Sign in again or switch account\u2026");
        (void)app_.state->menu.disconnect_item->set_enabled(true);
        finished = true;
    });
    // Pumping comes before the join because the worker's calls are carried out by this thread's
    // loop; joining first would leave nothing to run them. The result is checked after the join,
    // since a failed ASSERT returns at once and destroying a thread that is still joinable ends
    // the process.
    const bool ran = pump_until([&] { return finished.load(); });
    worker.join();
    ASSERT_TRUE(ran);
    EXPECT_FALSE(gtk_check_menu_item_get_active(
        GTK_CHECK_MENU_ITEM(widget_of(app_.state->menu.claude_code_item))));
    EXPECT_TRUE(chosen_.empty()) << chosen_.front();
    EXPECT_TRUE(events().empty());
    auto entries = app_.state->menu.menu->entries();
    // This test adds no Theme submenu, so the Claude account submenu is still at index 4.
    EXPECT_EQ((*entries)[4].children[0].text, "Sign in again or switch account\u2026");
    EXPECT_TRUE((*entries)[4].children[1].enabled);
    EXPECT_FALSE(app_.state->menu.connect_item->set_checked(true)) << "not a check item";
}

TEST_F(GtkMenuTest, TextsArePlainAndTheTabOpensARightAlignedColumn) {
    // The text holds an underscore, which GTK can read as a mnemonic, and tags that Pango can read
    // as markup. Both must appear literally.
    auto item = menus_->create_item("odd", "_File &Edit <b>bold</b>", true);
    ASSERT_TRUE(item);
    GtkWidget* w = widget_of(*item);
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(w));
    GList* labels = gtk_container_get_children(GTK_CONTAINER(box));
    ASSERT_EQ(g_list_length(labels), 2u);
    auto* label = GTK_LABEL(labels->data);
    auto* column = GTK_LABEL(labels->next->data);
    // Frees only the list nodes. The two labels belong to the box, so the pointers taken above
    // stay valid.
    g_list_free(labels);
    EXPECT_STREQ(gtk_label_get_label(label), "_File &Edit <b>bold</b>");
    EXPECT_FALSE(gtk_label_get_use_underline(label));
    EXPECT_FALSE(gtk_label_get_use_markup(label));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(column)));

    // The text is split at the tab: the part before it goes to the first label, the rest to the
    // column, which was hidden while there was no tab.
    ASSERT_TRUE((*item)->set_text("Show / hide widget\tCmdOrCtrl+Alt+M"));
    EXPECT_STREQ(gtk_label_get_label(label), "Show / hide widget");
    EXPECT_STREQ(gtk_label_get_label(column), "CmdOrCtrl+Alt+M");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(column)));
    EXPECT_EQ(gtk_label_get_xalign(column), 1.0f);
    EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(column)),
                                            "accelerator"));
}

// Uses ShellTest for its real main window, because popup takes the window the menu opens on.
class GtkPopupTest : public ShellTest {};

TEST_F(GtkPopupTest, PopupAtThePointerAnswersWhenClosedAndAfterTheChoice) {
    auto main = shell().gtk_main_thread();
    auto menus = gtk::make_menu_service(main);
    auto built = build_context_menu(*menus, default_settings(), false,
                                    toggle_label("CommandOrControl+Alt+M", true));
    ASSERT_TRUE(built);
    std::vector<std::string> order;
    menus->set_event_handler([&](const std::string& id) { order.push_back("event " + id); });
    auto window = main_window();

    // Hidden: it cannot be shown, and says so at once.
    std::optional<Status> done;
    // The answer must come inside this call, as nothing is pumped before done is checked.
    built->menu->popup(*window, [&](Status s) { done = std::move(s); });
    ASSERT_TRUE(done.has_value());
    EXPECT_FALSE(*done);

    ASSERT_TRUE(window->show());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window())); }));
    pump_until([] { return false; }, 300ms);
    auto position = window->outer_position();
    ASSERT_TRUE(position);
    // The pointer goes 40 pixels right and 20 down from the window's corner, so a menu placed at
    // the window's origin instead of the pointer would fail the check below.
    const int px = position->x + 40;
    const int py = position->y + 20;
    ASSERT_EQ(run_program({"xdotool", "mousemove", std::to_string(px), std::to_string(py)}), 0);

    GtkWidget* menu = GTK_WIDGET(gtk::native_menu(*built->menu));
    // Clears the earlier answer; otherwise the waits on done would succeed at once.
    done.reset();
    built->menu->popup(*window, [&](Status s) {
        order.push_back("done");
        done = std::move(s);
    });
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); }, 5s));
    EXPECT_FALSE(done.has_value()) << "answers only once the menu has closed";
    // Opened at the pointer: the menu's top-left corner is there.
    GdkWindow* menu_window = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
    int mx = 0;
    int my = 0;
    gdk_window_get_origin(menu_window, &mx, &my);
    EXPECT_NEAR(mx, px, 2);
    EXPECT_NEAR(my, py, 2);
    pump_until([] { return false; }, 200ms);
    run_program({"import", "-window", "root", "/tmp/vantor-menu-popup.png"});

    // The first entry by keyboard: the choice is handled before the answer.
    pid_t keys = start_program({"xdotool", "key", "--delay", "80", "Down", "Return"});
    ASSERT_TRUE(pump_until([&] { return done.has_value(); }, 10s));
    stop_program(keys);
    EXPECT_TRUE(*done);
    EXPECT_EQ(order, (std::vector<std::string>{"event toggle", "done"}));

    // Dismissed with Escape.
    done.reset();
    // Emptied so that the last check proves Escape sends no menu event; this popup's callback does
    // not write to order.
    order.clear();
    built->menu->popup(*window, [&](Status s) { done = std::move(s); });
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); }, 5s));
    pump_until([] { return false; }, 100ms);
    keys = start_program({"xdotool", "key", "Escape"});
    ASSERT_TRUE(pump_until([&] { return done.has_value(); }, 10s));
    stop_program(keys);
    // Closing without a choice still counts as success; only a menu that could not be shown
    // answers with an error.
    EXPECT_TRUE(*done);
    EXPECT_TRUE(order.empty());
}

}  // namespace
}  // namespace vantor::test
