#include "support/fake_shell.h"

#include <cmath>
#include <condition_variable>

#include "platform/page_origin.h"

namespace vantor::test {

// ---- FakeMainThread ----------------------------------------------------------------------

bool FakeMainThread::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    // After stop the task is refused and destroyed unrun.
    if (stopped_) {
        return false;
    }
    queue_.push_back(std::move(fn));
    return true;
}

bool FakeMainThread::call(std::function<void()> fn) {
    // On the main thread the function runs at once. Queuing it and waiting would block the very
    // thread that has to drain the queue.
    if (is_main_thread()) {
        fn();
        return true;
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared by the caller and the closure, because either may be the last to touch it.
    auto wait = std::make_shared<Wait>();
    // The closure notifies when it runs or when it is dropped unrun (stop).
    struct Notify {
        explicit Notify(std::shared_ptr<Wait> w) : wait(std::move(w)) {}
        std::shared_ptr<Wait> wait;
        ~Notify() {
            std::lock_guard lock(wait->mutex);
            wait->done = true;
            wait->cv.notify_all();
        }
    };
    // Tells a finished run from a dropped closure; the wait ends in both cases.
    auto ran = std::make_shared<bool>(false);
    auto notify = std::make_shared<Notify>(wait);
    if (!post([fn = std::move(fn), ran, notify]() mutable {
            fn();
            *ran = true;
            // Signals now instead of when the closure is destroyed. The result is set just before,
            // so the woken caller reads true.
            notify.reset();
        })) {
        return false;
    }
    // Drops the caller's own reference. While it was held, a closure dropped by stop could not
    // destroy the Notify, and the wait below would not end.
    notify.reset();
    std::unique_lock lock(wait->mutex);
    wait->cv.wait(lock, [&] { return wait->done; });
    return *ran;
}

size_t FakeMainThread::run_pending() {
    size_t count = 0;
    for (;;) {
        std::function<void()> fn;
        {
            // The lock covers only the removal from the queue, so a task may post others. Those
            // run in the same call and are counted: two queued tasks, one of which posts a third,
            // give 3.
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                return count;
            }
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        fn();
        ++count;
    }
}

bool FakeMainThread::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The queue is drained and the condition tested before the clock is read, so a limit of
        // zero still gets one full pass. The limit does not interrupt a task that is running.
        run_pending();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FakeMainThread::stop() {
    // Declared outside the block so that the closures are destroyed after the lock is released.
    // Their destruction wakes threads waiting in call and may run code that posts again.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(queue_);
    }
}

// ---- FakeWindow --------------------------------------------------------------------------

void FakeWindow::fail_next(std::string operation, std::string text) {
    // One pending failure per operation; a later call replaces the text.
    failures_[std::move(operation)] = std::move(text);
}

// Logs the call first, so calls that fail are listed too. A closed window is reported before any
// injected failure, which then stays pending. Otherwise the failure is used up by this one call.
Status FakeWindow::record(const std::string& call, const std::string& operation) {
    calls_.push_back(call);
    if (!open_) {
        return Error{kWindowClosedError};
    }
    if (auto it = failures_.find(operation); it != failures_.end()) {
        // Copied because erasing the entry destroys the string.
        std::string text = it->second;
        failures_.erase(it);
        return Error{text};
    }
    return {};
}

Status FakeWindow::show() {
    auto s = record("show", "show");
    if (s) {
        visible_ = true;
    }
    return s;
}

Status FakeWindow::hide() {
    auto s = record("hide", "hide");
    if (s) {
        visible_ = false;
    }
    return s;
}

Status FakeWindow::close() {
    auto s = record("close", "close");
    if (s) {
        open_ = false;
        visible_ = false;
    }
    return s;
}

Status FakeWindow::center() {
    auto s = record("center", "center");
    if (!s) {
        return s;
    }
    auto monitor = current_monitor();
    if (monitor && *monitor) {
        auto size = outer_size();
        // Centres in the work area of the monitor that holds the window's top-left corner. With a
        // work area of 1920 by 1040 at 0,0 and a window of 400 by 600, the position becomes
        // 760,220. If no monitor holds the corner, the window stays put and the call still
        // succeeds. The size is read without a check because it fails only for a closed window,
        // which record has ruled out.
        const auto& area = (*monitor)->work_area;
        position_ = {area.position.x + (area.size.width - size->width) / 2,
                     area.position.y + (area.size.height - size->height) / 2};
    }
    return s;
}

Status FakeWindow::bring_to_front() {
    auto s = record("bring_to_front", "bring_to_front");
    if (s) {
        visible_ = true;
        ++focus_count_;
    }
    return s;
}

Result<bool> FakeWindow::is_visible() const {
    if (!open_) {
        return Error{kWindowClosedError};
    }
    // Queries are not logged, but this one honours fail_next and uses the failure up.
    if (auto it = failures_.find("is_visible"); it != failures_.end()) {
        std::string text = it->second;
        failures_.erase(it);
        return Error{text};
    }
    return visible_;
}

Result<double> FakeWindow::scale_factor() const {
    if (!open_) {
        return Error{kWindowClosedError};
    }
    return scale_;
}

Result<PhysicalPosition> FakeWindow::outer_position() const {
    if (!open_) {
        return Error{kWindowClosedError};
    }
    return position_;
}

Result<PhysicalSize> FakeWindow::outer_size() const {
    // The fake window has no frame, so outer and inner size are equal.
    return inner_size();
}

Result<PhysicalSize> FakeWindow::inner_size() const {
    if (!open_) {
        return Error{kWindowClosedError};
    }
    // Rounds the logical size up, then scales and truncates: a width of 300.2 at scale 1.5 gives
    // 301 * 1.5 = 451.5, so 451.
    return PhysicalSize{static_cast<int>(std::ceil(content_.width) * scale_),
                        static_cast<int>(std::ceil(content_.height) * scale_)};
}

Status FakeWindow::set_position(PhysicalPosition position) {
    // The log entry carries the coordinates, as in "set_position 10,20", while fail_next matches
    // the bare name.
    auto s = record("set_position " + std::to_string(position.x) + "," + std::to_string(position.y),
                    "set_position");
    if (s) {
        position_ = position;
    }
    return s;
}

Status FakeWindow::set_size(LogicalSize size) {
    auto s = record("set_size", "set_size");
    if (s) {
        content_ = size;
    }
    return s;
}

Result<PointerGeometry> FakeWindow::pointer_geometry() const {
    auto visible = is_visible();
    auto primary = primary_monitor();
    if (!visible || !primary) {
        return !visible ? visible.error() : primary.error();
    }
    PointerGeometry g;
    g.visible = *visible;
    g.scale_factor = scale_;
    g.primary_scale = *primary ? (*primary)->scale_factor : 1.0;
    g.inner_position = *inner_position();
    g.inner_size = *inner_size();
    return g;
}

Result<std::vector<Monitor>> FakeWindow::available_monitors() const {
    if (!open_) {
        return Error{kWindowClosedError};
    }
    return monitors_;
}

Result<std::optional<Monitor>> FakeWindow::current_monitor() const {
    if (!open_) {
        return Error{kWindowClosedError};
    }
    for (const auto& m : monitors_) {
        // Right and bottom edges are exclusive: on a monitor at x 0 with width 1920, 1919 is
        // inside and 1920 belongs to a neighbour starting there. Only the window's top-left corner
        // counts.
        if (position_.x >= m.position.x && position_.x < m.position.x + m.size.width &&
            position_.y >= m.position.y && position_.y < m.position.y + m.size.height) {
            return std::optional<Monitor>(m);
        }
    }
    return std::optional<Monitor>();
}

Result<std::optional<Monitor>> FakeWindow::primary_monitor() const {
    if (!open_) {
        return Error{kWindowClosedError};
    }
    if (monitors_.empty()) {
        return std::optional<Monitor>();
    }
    // The first monitor in the list is taken as the primary one.
    return std::optional<Monitor>(monitors_.front());
}

// ---- FakeWebsiteData ---------------------------------------------------------------------

Result<std::vector<Cookie>> FakeWebsiteData::cookies(const std::string& url) {
    std::lock_guard lock(mutex_);
    // Matches the exact URL string given to set_cookies; there is no domain or path matching.
    auto it = cookies_.find(url);
    return it == cookies_.end() ? std::vector<Cookie>{} : it->second;
}

Status FakeWebsiteData::clear_all() {
    std::lock_guard lock(mutex_);
    cookies_.clear();
    ++clears_;
    return {};
}

void FakeWebsiteData::set_cookies(const std::string& url, std::vector<Cookie> cookies) {
    std::lock_guard lock(mutex_);
    cookies_[url] = std::move(cookies);
}

int FakeWebsiteData::clear_count() const {
    std::lock_guard lock(mutex_);
    return clears_;
}

// ---- FakeShell ---------------------------------------------------------------------------

FakeShell::FakeShell(const CommandPermissions& permissions) : bridge_(permissions) {}

Result<std::shared_ptr<Window>> FakeShell::create_window(const WindowDefinition& options) {
    if (auto it = pages_.find(options.label);
        options.label.empty() || (it != pages_.end() && it->second.window->is_open())) {
        return Error{"A window with this label already exists"};
    }
    // A closed window's label may be used again, as in the real shell.
    pages_.erase(options.label);
    auto window = std::make_shared<FakeWindow>(options.label);
    window->set_url(options.url);
    if (options.visible) {
        (void)window->show();
    }
    Page page;
    page.window = window;
    page.options = options;
    pages_.emplace(options.label, std::move(page));
    return std::shared_ptr<Window>(window);
}

std::shared_ptr<FakeWindow> FakeShell::add_main_window() {
    WindowDefinition options;
    options.label = "main";
    options.url = page_url("/index.html");
    options.visible = false;
    auto created = create_window(options);
    return fake_window("main");
}

std::shared_ptr<FakeWindow> FakeShell::fake_window(std::string_view label) {
    auto it = pages_.find(label);
    if (it == pages_.end() || !it->second.window->is_open()) {
        return nullptr;
    }
    return it->second.window;
}

const WindowDefinition* FakeShell::options_of(std::string_view label) const {
    auto it = pages_.find(label);
    return it == pages_.end() ? nullptr : &it->second.options;
}

std::shared_ptr<Window> FakeShell::window(std::string_view label) {
    return fake_window(label);
}

std::vector<std::shared_ptr<Window>> FakeShell::windows() {
    std::vector<std::shared_ptr<Window>> out;
    for (auto& [label, page] : pages_) {
        if (page.window->is_open()) {
            out.push_back(page.window);
        }
    }
    return out;
}

void FakeShell::set_command_dispatcher(CommandDispatcher dispatcher) {
    bridge_.set_dispatcher(std::move(dispatcher));
}

PageView FakeShell::view_of(Page& page) {
    std::string url = page.window->url();
    std::string origin = "null";
    // The slash makes sure the origin ends there, so a longer host that merely begins with the
    // same text does not match.
    if (url.rfind(std::string(kPageOrigin) + "/", 0) == 0 || url == kPageOrigin) {
        origin = std::string(kPageOrigin);
    } else if (auto scheme = url.find("://"); scheme != std::string::npos) {
        auto end = url.find('/', scheme + 3);
        origin = url.substr(0, end);
    }
    // The view points at the page's window and subscriptions, so the page must stay in the map
    // while the view is in use.
    return PageView{page.window->label(), origin, page.window.get(), &page.subscriptions};
}

void FakeShell::emit(std::string event, std::string payload_json) {
    {
        std::lock_guard lock(emitted_mutex_);
        // Recorded at once from whichever thread emits, even if the queue has stopped. The strings
        // are copied here because they are moved into the task below.
        emitted_.emplace_back(event, payload_json);
    }
    main_.post([this, event = std::move(event), payload = std::move(payload_json)] {
        for (auto& [label, page] : pages_) {
            // Checked when the task runs, not when the event is emitted, so a window closed in
            // between receives nothing.
            if (page.window->is_open() && bridge_.delivers(view_of(page), event)) {
                page.received.emplace_back(event, payload);
            }
        }
    });
}

std::vector<std::pair<std::string, std::string>> FakeShell::emitted() const {
    std::lock_guard lock(emitted_mutex_);
    return emitted_;
}

std::optional<std::string> FakeShell::invoke(std::string_view label, const std::string& command,
                                             const nlohmann::json& args,
                                             std::chrono::milliseconds limit) {
    auto it = pages_.find(label);
    if (it == pages_.end()) {
        return std::nullopt;
    }
    // Shared with the reply callback, so an answer that arrives after the time limit still has
    // somewhere to go.
    auto envelope = std::make_shared<std::optional<std::string>>();
    FakeMainThread* main = &main_;
    Reply reply([main, envelope](std::string text) {
        // Like the real shell: the answer reaches the page on the main thread.
        main->dispatch([envelope, text = std::move(text)] { *envelope = text; });
    });
    bridge_.handle(view_of(it->second), nlohmann::json{{"cmd", command}, {"args", args}}, reply);
    // An empty Reply takes its place before the wait, so this function no longer holds the
    // callback.
    reply = Reply();
    // Drains the queue on the calling thread, which therefore has to be the one acting as the main
    // thread. Other queued work, such as event deliveries, runs here too. If time runs out the
    // result is empty, as for an unknown label.
    main_.run_until([&] { return envelope->has_value(); }, limit);
    return *envelope;
}

std::vector<std::pair<std::string, std::string>> FakeShell::delivered(
    std::string_view label) const {
    // Shows only deliveries whose queued task has run. Reusing a closed window's label starts an
    // empty list.
    auto it = pages_.find(label);
    return it == pages_.end() ? std::vector<std::pair<std::string, std::string>>{}
                              : it->second.received;
}

}  // namespace vantor::test
