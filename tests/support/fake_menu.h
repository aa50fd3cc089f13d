#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/menu.h"

namespace vantor::test {

struct FakeMenuNode;

// An in-memory menu service. Like the native one, a chosen check item's mark flips before the
// event handler runs; marks set from code send nothing.
class FakeMenuService : public MenuService, public std::enable_shared_from_this<FakeMenuService> {
  public:
    static std::shared_ptr<FakeMenuService> create();

    Result<std::shared_ptr<MenuItemHandle>> create_item(std::string id, std::string text,
                                                        bool enabled) override;
    Result<std::shared_ptr<MenuItemHandle>> create_check_item(std::string id, std::string text,
                                                              bool enabled, bool checked) override;
    Result<std::shared_ptr<SubmenuHandle>> create_submenu(std::string id, std::string text,
                                                          bool enabled) override;
    Result<std::shared_ptr<MenuEntry>> create_separator() override;
    Result<std::shared_ptr<ContextMenu>> create_menu() override;
    void set_event_handler(MenuEventHandler handler) override;

    // The user chooses the enabled item with this id in any menu of the service: a check item's
    // mark flips, then the handler runs. False when no such item exists or it is disabled.
    bool choose(const std::string& id);
    // The current state of the item with this id (the last created one of that id).
    std::optional<MenuEntryState> item(const std::string& id) const;

    // The next creation of an entry with this id ("separator" for separators, "menu" for a
    // context menu) fails with the text.
    void fail_creation(std::string id, std::string text);
    // Reading the mark of this item fails from now on.
    void fail_mark_reads(std::string id);
    // Called after each mark set from code, with the item's id and the new mark.
    void set_mark_observer(std::function<void(const std::string& id, bool checked)> observer);
    // Ids in creation order ("separator", "menu" as above).
    std::vector<std::string> created() const;
    // How many entries made by the service are still held by anyone.
    size_t alive() const;

    // The popups asked for, by window label, and the way the pending one ends.
    std::vector<std::string> popups() const;
    void fail_popups(std::optional<std::string> text);
    // Ends the open popup (done is called with success); false when none is open.
    bool close_popup();

  private:
    friend class FakeMenuItem;
    friend class FakeSubmenu;
    friend class FakeContextMenu;
    friend struct FakeContainerOps;
    FakeMenuService() = default;
    Status creation_check(const std::string& id);
    std::shared_ptr<FakeMenuNode> make_node(int kind, std::string id, std::string text,
                                            bool enabled, bool checked);

    mutable std::mutex mutex_;
    MenuEventHandler handler_;
    std::function<void(const std::string&, bool)> mark_observer_;
    std::vector<std::weak_ptr<FakeMenuNode>> nodes_;
    std::vector<std::string> created_;
    std::map<std::string, std::string> creation_failures_;
    std::vector<std::string> failing_reads_;
    std::vector<std::string> popups_;
    std::optional<std::string> popup_failure_;
    PopupDone pending_popup_;
};

}  // namespace vantor::test
