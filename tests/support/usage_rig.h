#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "engine/claude_gate.h"
#include "engine/publish.h"
#include "engine/refresh.h"
#include "engine/refresh_signal.h"
#include "engine/settings.h"

namespace vantor::test {

// One thing the fake services saw, in the order they saw it.
struct Delivery {
    enum Kind { event, tooltip, notification } kind;
    std::string first;   // event name, tooltip text, notification title
    std::string second;  // event payload, notification body
};

// Records every event, tooltip and notification in one ordered log.
class DeliveryLog {
  public:
    void add(Delivery d);
    std::vector<Delivery> all() const;
    std::vector<Delivery> of(Delivery::Kind kind) const;
    size_t count(Delivery::Kind kind) const { return of(kind).size(); }
    // Waits until at least `n` deliveries of the kind were recorded.
    bool wait_for(Delivery::Kind kind, size_t n, std::chrono::milliseconds limit) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Delivery> log_;
};

// The payloads of the "usage" events in the log, in order.
std::vector<std::string> usage_payloads(const DeliveryLog& log);

// An outlet with a snapshot list of its own that records what it is given.
class RecordingOutlet : public UsageOutlet {
  public:
    explicit RecordingOutlet(std::shared_ptr<DeliveryLog> log, bool with_tray = true)
        : log_(std::move(log)), with_tray_(with_tray) {}
    SnapshotList& snapshots() override { return snapshots_; }
    void send_usage_event(std::string payload_json) override;
    bool has_tooltip() const override { return with_tray_; }
    void set_tooltip(std::string text) override;
    void notify(std::string title, std::string body) override;
    // While set, usage events are dropped as a failed delivery would be.
    std::atomic<bool> fail_events{false};

  private:
    std::shared_ptr<DeliveryLog> log_;
    bool with_tray_;
    SnapshotList snapshots_;
};

// A Claude connection the test changes by hand.
class TestClaudeGate : public ClaudeGate {
  public:
    explicit TestClaudeGate(std::optional<std::string_view> notice = std::nullopt)
        : notice_(notice) {}
    uint64_t generation() override;
    std::optional<std::string_view> notice() override;
    bool publish_if_current(uint64_t generation, const std::function<void()>& publish) override;
    void raise_generation();
    void set_notice(std::optional<std::string_view> notice);
    // Both at once, as a connection change does: the notice, then a raised generation.
    void change(std::optional<std::string_view> notice);

  private:
    std::mutex mutex_;
    uint64_t generation_ = 0;
    std::optional<std::string_view> notice_;
};

// Idle seconds from a function (of a fake clock, say); NaN until one is set.
class ScriptedIdle {
  public:
    double seconds();
    void set(std::function<double()> fn);

  private:
    std::mutex mutex_;
    std::function<double()> fn_;
};

struct UsageRigOptions {
    Settings settings = default_settings();
    std::optional<std::filesystem::path> data_dir{};
    std::optional<std::string_view> notice{};  // the Claude connection's notice at start
    bool with_tray = true;
};

// What a refresh task reaches, recorded: the outlet, the Claude gate, the live settings, idle
// time and the two providers' signals.
struct UsageRig {
    explicit UsageRig(UsageRigOptions options = {});

    // The ports of a task for `provider` (the gate only for "claude").
    RefreshPorts ports(std::string_view provider);
    // The payloads of the "usage" events, in order.
    std::vector<std::string> usage_payloads() const { return test::usage_payloads(*log); }

    std::shared_ptr<DeliveryLog> log = std::make_shared<DeliveryLog>();
    std::shared_ptr<ScriptedIdle> idle = std::make_shared<ScriptedIdle>();
    std::shared_ptr<RecordingOutlet> outlet;
    std::shared_ptr<TestClaudeGate> gate;
    std::shared_ptr<Guarded<Settings>> settings = std::make_shared<Guarded<Settings>>();
    std::optional<std::filesystem::path> data_dir;
    RefreshSignal claude_signal;
    RefreshSignal codex_signal;
};

}  // namespace vantor::test
