#include "support/usage_rig.h"

#include <limits>

namespace vantor::test {

void DeliveryLog::add(Delivery d) {
    {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(d));
    }
    cv_.notify_all();
}

std::vector<Delivery> DeliveryLog::all() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<Delivery> DeliveryLog::of(Delivery::Kind kind) const {
    std::lock_guard lock(mutex_);
    std::vector<Delivery> out;
    for (const auto& d : log_) {
        if (d.kind == kind) {
            out.push_back(d);
        }
    }
    return out;
}

bool DeliveryLog::wait_for(Delivery::Kind kind, size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
        size_t count = 0;
        for (const auto& d : log_) {
            count += d.kind == kind ? 1 : 0;
        }
        return count >= n;
    });
}

std::vector<std::string> usage_payloads(const DeliveryLog& log) {
    std::vector<std::string> out;
    for (const auto& d : log.of(Delivery::event)) {
        if (d.first == kUsageEvent) {
            out.push_back(d.second);
        }
    }
    return out;
}

void RecordingOutlet::send_usage_event(std::string payload_json) {
    if (!fail_events) {
        log_->add({Delivery::event, std::string(kUsageEvent), std::move(payload_json)});
    }
}

void RecordingOutlet::set_tooltip(std::string text) {
    log_->add({Delivery::tooltip, std::move(text), {}});
}

void RecordingOutlet::notify(std::string title, std::string body) {
    log_->add({Delivery::notification, std::move(title), std::move(body)});
}

uint64_t TestClaudeGate::generation() {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::optional<std::string_view> TestClaudeGate::notice() {
    std::lock_guard lock(mutex_);
    return notice_;
}

bool TestClaudeGate::publish_if_current(uint64_t generation,
                                        const std::function<void()>& publish) {
    std::lock_guard lock(mutex_);
    if (generation_ != generation) {
        return false;
    }
    publish();
    return true;
}

void TestClaudeGate::raise_generation() {
    std::lock_guard lock(mutex_);
    ++generation_;
}

void TestClaudeGate::set_notice(std::optional<std::string_view> notice) {
    std::lock_guard lock(mutex_);
    notice_ = notice;
}

void TestClaudeGate::change(std::optional<std::string_view> notice) {
    std::lock_guard lock(mutex_);
    notice_ = notice;
    ++generation_;
}

double ScriptedIdle::seconds() {
    std::lock_guard lock(mutex_);
    return fn_ ? fn_() : std::numeric_limits<double>::quiet_NaN();
}

void ScriptedIdle::set(std::function<double()> fn) {
    std::lock_guard lock(mutex_);
    fn_ = std::move(fn);
}

UsageRig::UsageRig(UsageRigOptions options)
    : outlet(std::make_shared<RecordingOutlet>(log, options.with_tray)),
      gate(std::make_shared<TestClaudeGate>(options.notice)),
      data_dir(std::move(options.data_dir)) {
    *settings->lock() = std::move(options.settings);
}

RefreshPorts UsageRig::ports(std::string_view provider) {
    RefreshPorts ports;
    ports.outlet = outlet;
    ports.settings = [settings = settings] { return settings->copy(); };
    ports.idle_seconds = [idle = idle] { return idle->seconds(); };
    ports.data_dir = data_dir;
    if (provider == kClaude) {
        ports.claude = gate;
    }
    return ports;
}

}  // namespace vantor::test
