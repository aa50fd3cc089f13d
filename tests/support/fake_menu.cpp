/*
 * Implements a menu service in memory, with a tree of nodes in place of real widgets. The service
 * creates entries; each handle shares its node with the menu the entry is inserted into, while the
 * service itself keeps weak references for lookups and for counting what is still alive. One mutex
 * in the service guards all nodes. Callbacks are copied or moved out under that lock and called
 * after it is released, so they can use the service again. Tests play the user through choose()
 * and close_popup(), and can arrange failures beforehand.
 */
#include "support/fake_menu.h"

#include <algorithm>

#include "platform/window.h"

namespace vantor::test {

// One type for items, check items, separators, submenus and context menus; kind tells them apart.
// Handles and the parent's children list own it together, so an inserted entry outlives its
// handle. Read and write it under the service's mutex once it has been handed out.
struct FakeMenuNode {
    MenuEntryKind kind;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    bool placed = false;  // sits in a menu
    std::vector<std::shared_ptr<FakeMenuNode>> children;
};

namespace {

// Copies the whole subtree, so the result stays valid and unchanged after the lock is gone. It
// takes no lock: the caller must hold the service's mutex during the recursion.
MenuEntryState state_of(const FakeMenuNode& node) {
    MenuEntryState s;
    s.kind = node.kind;
    s.id = node.id;
    s.text = node.text;
    s.enabled = node.enabled;
    s.checked = node.checked;
    for (const auto& child : node.children) {
        s.children.push_back(state_of(*child));
    }
    return s;
}

}  // namespace

// The node behind any entry handle of this service.
class FakeEntry {
  public:
    explicit FakeEntry(std::shared_ptr<FakeMenuNode> node) : node_(std::move(node)) {}
    virtual ~FakeEntry() = default;
    const std::shared_ptr<FakeMenuNode>& node() const { return node_; }

  protected:
    std::shared_ptr<FakeMenuNode> node_;
};

// Serves plain and check items alike; the node's kind decides whether the check mark calls work.
// The shared pointer to the service keeps the mutex alive as long as the handle.
class FakeMenuItem : public MenuItemHandle, public FakeEntry {
  public:
    FakeMenuItem(std::shared_ptr<FakeMenuService> service, std::shared_ptr<FakeMenuNode> node)
        : FakeEntry(std::move(node)), service_(std::move(service)) {}

    Status set_checked(bool checked) override {
        std::function<void(const std::string&, bool)> observer;
        {
            std::lock_guard lock(service_->mutex_);
            if (node_->kind != MenuEntryKind::check_item) {
                return Error{"Not a check item"};
            }
            node_->checked = checked;
            // Copied so that it can be called after the lock ends, when the observer may read
            // items or set marks itself. It is told of each successful call, even one that leaves
            // the mark as it was.
            observer = service_->mark_observer_;
        }
        if (observer) {
            observer(node_->id, checked);
        }
        return {};
    }
    Result<bool> is_checked() override {
        std::lock_guard lock(service_->mutex_);
        // Plain items fail here as they do in set_checked(). Ids named to fail_mark_reads() fail
        // at each read, while set_checked() still works for them.
        if (node_->kind != MenuEntryKind::check_item ||
            std::ranges::count(service_->failing_reads_, node_->id) > 0) {
            return Error{"Could not read the check mark"};
        }
        return node_->checked;
    }
    Status set_text(std::string text) override {
        std::lock_guard lock(service_->mutex_);
        node_->text = std::move(text);
        return {};
    }
    Status set_enabled(bool enabled) override {
        std::lock_guard lock(service_->mutex_);
        node_->enabled = enabled;
        return {};
    }

  private:
    std::shared_ptr<FakeMenuService> service_;
};

class FakeSeparator : public MenuEntry, public FakeEntry {
  public:
    using FakeEntry::FakeEntry;
};

// The insertion and listing rules shared by submenus and context menus, so both accept and refuse
// the same entries.
struct FakeContainerOps {
    static Status insert(FakeMenuService& service, FakeMenuNode& container,
                         const std::shared_ptr<MenuEntry>& entry, size_t index) {
        // Casts sideways from the public entry type to the node holder. A null entry or one from
        // another implementation gives a null pointer, and both end in the error below.
        auto* fake = dynamic_cast<FakeEntry*>(entry.get());
        std::lock_guard lock(service.mutex_);
        if (fake == nullptr) {
            return Error{"Not an entry of this menu service"};
        }
        // An entry can sit in one place only, and a menu cannot be put directly into itself.
        // Nothing here resets placed, so an entry stays taken once inserted.
        if (fake->node()->placed || fake->node().get() == &container) {
            return Error{"The entry is already in a menu"};
        }
        // An index equal to the size is allowed and appends: with three children 0 to 3 work and 4
        // is an error.
        if (index > container.children.size()) {
            return Error{"Menu index out of range"};
        }
        fake->node()->placed = true;
        container.children.insert(container.children.begin() + static_cast<long>(index),
                                  fake->node());
        return {};
    }
    static Result<std::vector<MenuEntryState>> entries(FakeMenuService& service,
                                                       const FakeMenuNode& container) {
        std::lock_guard lock(service.mutex_);
        return state_of(container).children;
    }
};

class FakeSubmenu : public SubmenuHandle, public FakeEntry {
  public:
    FakeSubmenu(std::shared_ptr<FakeMenuService> service, std::shared_ptr<FakeMenuNode> node)
        : FakeEntry(std::move(node)), service_(std::move(service)) {}

    Status append(std::shared_ptr<MenuEntry> entry) override {
        // size() releases the mutex before insert() locks it again; holding it across both would
        // lock it twice.
        return insert(std::move(entry), size());
    }
    Status insert(std::shared_ptr<MenuEntry> entry, size_t index) override {
        return FakeContainerOps::insert(*service_, *node_, entry, index);
    }
    Result<std::vector<MenuEntryState>> entries() override {
        return FakeContainerOps::entries(*service_, *node_);
    }

  private:
    size_t size() {
        std::lock_guard lock(service_->mutex_);
        return node_->children.size();
    }
    std::shared_ptr<FakeMenuService> service_;
};

class FakeContextMenu : public ContextMenu {
  public:
    FakeContextMenu(std::shared_ptr<FakeMenuService> service, std::shared_ptr<FakeMenuNode> node)
        : service_(std::move(service)), node_(std::move(node)) {}

    Status append(std::shared_ptr<MenuEntry> entry) override {
        // Read in a block of its own so that the lock is gone before insert() takes it.
        size_t size;
        {
            std::lock_guard lock(service_->mutex_);
            size = node_->children.size();
        }
        return insert(std::move(entry), size);
    }
    Status insert(std::shared_ptr<MenuEntry> entry, size_t index) override {
        return FakeContainerOps::insert(*service_, *node_, entry, index);
    }
    Result<std::vector<MenuEntryState>> entries() override {
        return FakeContainerOps::entries(*service_, *node_);
    }
    // Stands for opening the menu. The window's label is recorded even when the popup fails. On
    // success the callback is kept until close_popup(), as if the menu stayed open; on failure it
    // is called at once with the error.
    void popup(Window& window, PopupDone done) override {
        std::optional<std::string> failure;
        {
            std::lock_guard lock(service_->mutex_);
            service_->popups_.push_back(window.label());
            failure = service_->popup_failure_;
            if (!failure) {
                service_->pending_popup_ = std::move(done);
                return;
            }
        }
        // Outside the block, so the callback runs without the lock.
        done(Error{*failure});
    }

  private:
    std::shared_ptr<FakeMenuService> service_;
    std::shared_ptr<FakeMenuNode> node_;
};

// The create functions call shared_from_this(), which throws unless a shared pointer already owns
// the service, so it is handed out as one from the start.
std::shared_ptr<FakeMenuService> FakeMenuService::create() {
    return std::shared_ptr<FakeMenuService>(new FakeMenuService());
}

// Runs before each node is made, so a failed creation leaves no node behind. An arranged failure
// is used up by the first attempt, and that attempt is not listed in created(); the next one with
// the same id succeeds.
Status FakeMenuService::creation_check(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (auto it = creation_failures_.find(id); it != creation_failures_.end()) {
        Error e{it->second};
        creation_failures_.erase(it);
        return e;
    }
    created_.push_back(id);
    return {};
}

std::shared_ptr<FakeMenuNode> FakeMenuService::make_node(int kind, std::string id, std::string text,
                                                         bool enabled, bool checked) {
    auto node = std::make_shared<FakeMenuNode>();
    node->kind = static_cast<MenuEntryKind>(kind);
    node->id = std::move(id);
    node->text = std::move(text);
    node->enabled = enabled;
    node->checked = checked;
    std::lock_guard lock(mutex_);
    // The list holds the node weakly: it ends with its last handle or parent, and alive() then
    // stops counting it.
    nodes_.push_back(node);
    return node;
}

Result<std::shared_ptr<MenuItemHandle>> FakeMenuService::create_item(std::string id,
                                                                     std::string text,
                                                                     bool enabled) {
    // Checked while id still holds its value, since the call below moves it away.
    if (Status ok = creation_check(id); !ok) {
        return ok.error();
    }
    auto node = make_node(static_cast<int>(MenuEntryKind::item), std::move(id), std::move(text),
                          enabled, false);
    return std::shared_ptr<MenuItemHandle>(
        std::make_shared<FakeMenuItem>(shared_from_this(), std::move(node)));
}

Result<std::shared_ptr<MenuItemHandle>> FakeMenuService::create_check_item(std::string id,
                                                                           std::string text,
                                                                           bool enabled,
                                                                           bool checked) {
    if (Status ok = creation_check(id); !ok) {
        return ok.error();
    }
    auto node = make_node(static_cast<int>(MenuEntryKind::check_item), std::move(id),
                          std::move(text), enabled, checked);
    return std::shared_ptr<MenuItemHandle>(
        std::make_shared<FakeMenuItem>(shared_from_this(), std::move(node)));
}

Result<std::shared_ptr<SubmenuHandle>> FakeMenuService::create_submenu(std::string id,
                                                                       std::string text,
                                                                       bool enabled) {
    if (Status ok = creation_check(id); !ok) {
        return ok.error();
    }
    auto node = make_node(static_cast<int>(MenuEntryKind::submenu), std::move(id), std::move(text),
                          enabled, false);
    return std::shared_ptr<SubmenuHandle>(
        std::make_shared<FakeSubmenu>(shared_from_this(), std::move(node)));
}

Result<std::shared_ptr<MenuEntry>> FakeMenuService::create_separator() {
    // Separators have no id of their own. All share the name "separator" for created() and for
    // arranged failures, while their nodes have an empty id.
    if (Status ok = creation_check("separator"); !ok) {
        return ok.error();
    }
    auto node = make_node(static_cast<int>(MenuEntryKind::separator), "", "", true, false);
    return std::shared_ptr<MenuEntry>(std::make_shared<FakeSeparator>(std::move(node)));
}

Result<std::shared_ptr<ContextMenu>> FakeMenuService::create_menu() {
    if (Status ok = creation_check("menu"); !ok) {
        return ok.error();
    }
    // The root is a submenu node without id or text; only its children show, through entries().
    // Its creation is recorded, and can be made to fail, under the name "menu".
    auto node = make_node(static_cast<int>(MenuEntryKind::submenu), "", "", true, false);
    return std::shared_ptr<ContextMenu>(
        std::make_shared<FakeContextMenu>(shared_from_this(), std::move(node)));
}

void FakeMenuService::set_event_handler(MenuEventHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Acts as a user's click. False means there is no living item with this id or it is disabled, and
// then nothing changes and no handler runs. True does not mean that a handler was set. Whether the
// item sits in a menu is not looked at.
bool FakeMenuService::choose(const std::string& id) {
    MenuEventHandler handler;
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<FakeMenuNode> node;
        for (const auto& weak : nodes_) {
            if (auto n = weak.lock();
                n && n->id == id &&
                (n->kind == MenuEntryKind::item || n->kind == MenuEntryKind::check_item)) {
                // The search goes on after a match, so of several living items with one id the
                // last created is chosen. This matters when a menu is rebuilt while the old one is
                // still held.
                node = n;
            }
        }
        if (!node || !node->enabled) {
            return false;
        }
        if (node->kind == MenuEntryKind::check_item) {
            // Toggled before the handler runs, so a handler that reads the mark sees the new
            // value: an unchecked item reads as checked. The mark observer is not called for this
            // change.
            node->checked = !node->checked;
        }
        handler = handler_;
    }
    if (handler) {
        handler(id);
    }
    return true;
}

// Finds entries of any kind, submenus included, placed or not. As in choose(), the last created
// wins; no match gives an empty optional.
std::optional<MenuEntryState> FakeMenuService::item(const std::string& id) const {
    std::lock_guard lock(mutex_);
    std::optional<MenuEntryState> found;
    for (const auto& weak : nodes_) {
        if (auto n = weak.lock(); n && n->id == id) {
            found = state_of(*n);
        }
    }
    return found;
}

void FakeMenuService::fail_creation(std::string id, std::string text) {
    std::lock_guard lock(mutex_);
    // A second call for the same id replaces the text, so at most one failure per id is waiting.
    creation_failures_[std::move(id)] = std::move(text);
}

void FakeMenuService::set_mark_observer(
    std::function<void(const std::string& id, bool checked)> observer) {
    std::lock_guard lock(mutex_);
    mark_observer_ = std::move(observer);
}

void FakeMenuService::fail_mark_reads(std::string id) {
    std::lock_guard lock(mutex_);
    failing_reads_.push_back(std::move(id));
}

std::vector<std::string> FakeMenuService::created() const {
    std::lock_guard lock(mutex_);
    return created_;
}

size_t FakeMenuService::alive() const {
    std::lock_guard lock(mutex_);
    // Counts nodes still held by a handle or by a parent. An item whose handle was dropped after
    // insertion counts until its menu goes too.
    return static_cast<size_t>(
        std::ranges::count_if(nodes_, [](const auto& weak) { return !weak.expired(); }));
}

std::vector<std::string> FakeMenuService::popups() const {
    std::lock_guard lock(mutex_);
    return popups_;
}

void FakeMenuService::fail_popups(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    // Stays in force for all later popups until it is called with an empty optional.
    popup_failure_ = std::move(text);
}

bool FakeMenuService::close_popup() {
    PopupDone done;
    {
        std::lock_guard lock(mutex_);
        // Taken out and cleared before the call, so a second close returns false, and a popup
        // opened from within the callback is kept as the new pending one.
        done = std::move(pending_popup_);
        pending_popup_ = nullptr;
    }
    if (!done) {
        return false;
    }
    done({});
    return true;
}

}  // namespace vantor::test
