#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace vantor {

// The thread that runs the event loop and owns every window. Workers never touch the toolkit:
// they hand closures to it.
class MainThread {
  public:
    virtual ~MainThread() = default;

    virtual bool is_main_thread() const = 0;
    // Queues fn to run on the main thread, never inline. False once the loop has stopped; fn is
    // then dropped without running.
    virtual bool post(std::function<void()> fn) = 0;
    // Runs fn inline on the main thread, or posts it from any other thread without waiting.
    bool dispatch(std::function<void()> fn) {
        if (is_main_thread()) {
            fn();
            return true;
        }
        return post(std::move(fn));
    }
    // Runs fn on the main thread and waits for it; inline when already there. False when it could
    // not run (the loop has stopped).
    virtual bool call(std::function<void()> fn) = 0;
};

// Runs fn on the main thread, waits, and hands back its result; nullopt when it could not run.
template <class F, class R = std::invoke_result_t<F&>>
requires(!std::is_void_v<R>) std::optional<R> call_on_main(MainThread& main, F&& fn) {
    std::optional<R> result;
    if (!main.call([&] { result.emplace(fn()); })) {
        return std::nullopt;
    }
    return result;
}

}  // namespace vantor
