// vantor-probe PROVIDER: runs exactly one attempt of that provider's refresh task, as the first
// reading after start, against the real provider, settings, history and data directories of
// the environment. Prints, one per line, the JSON of every snapshot the attempt publishes (the
// "usage" payload), then {"notification":{"title":...,"body":...}} for every notification the
// attempt would send; it sends none. Exits 0 when the attempt published, 1 when it did not,
// 2 on a usage error.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_state.h"
#include "host/claude_account/shell_cookie_reader.h"
#include "host/usage_outlet.h"
#include "base/paths.h"
#include "engine/publish.h"
#include "engine/refresh.h"
#include "engine/settings.h"
#include "engine/snapshot_json.h"
#include "engine/providers/usage_readers.h"

namespace vantor {
namespace {

// Keeps what the attempt would deliver, to print it afterwards in the probe's order.
class ProbeSink : public EventSink, public Notifier {
  public:
    Status emit(std::string_view event, std::string payload_json) override {
        if (event == kUsageEvent) {
            std::lock_guard lock(mutex_);
            snapshots_.push_back(std::move(payload_json));
        }
        return {};
    }
    bool show(std::string title, std::string body) override {
        nlohmann::ordered_json line;
        line["notification"]["title"] = std::move(title);
        line["notification"]["body"] = std::move(body);
        std::lock_guard lock(mutex_);
        if (auto text = dump_compact(line)) {
            notifications_.push_back(std::move(*text));
        }
        return true;
    }
    bool print() {
        std::lock_guard lock(mutex_);
        for (const auto& line : snapshots_) {
            std::printf("%s\n", line.c_str());
        }
        for (const auto& line : notifications_) {
            std::printf("%s\n", line.c_str());
        }
        return std::fflush(stdout) == 0 && !snapshots_.empty();
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> snapshots_;
    std::vector<std::string> notifications_;
};

constexpr std::string_view kUsage = "usage: vantor-probe PROVIDER (claude or codex)\n";

int probe(std::string_view provider) {
    if (provider != kClaude && provider != kCodex) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }
    auto sink = std::make_shared<ProbeSink>();
    AppServices services;
    services.events = sink;
    services.notifier = sink;
    services.config_dir = config_dir();
    services.data_dir = data_dir();
    auto app = std::make_shared<AppHandle>(std::move(services));

    // The shared state as setup builds it, with a settled Claude connection: the saved
    // connection is not checked in a probe run.
    const Settings settings = load_startup_settings(settings_path(*app));
    const RefreshSignal claude;
    const RefreshSignal codex;
    app->manage(make_app_state(settings, claude, codex, std::nullopt));

    ProviderOptions options;
    options.cookies = std::make_shared<ShellCookieReader>(app->services().shell);
    std::unique_ptr<UsageReader> reader = make_usage_reader(provider, std::move(options));
    if (!reader) {
        std::fprintf(stderr, "vantor-probe: the %.*s provider is not part of this build\n",
                     static_cast<int>(provider.size()), provider.data());
        return 2;
    }
    RefreshTask task(refresh_ports(app, provider), std::move(reader),
                     provider == kClaude ? claude : codex);
    if (!task.check() || task.attempt() != RefreshTask::Outcome::published) {
        sink->print();
        return 1;
    }
    return sink->print() ? 0 : 1;
}

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs(vantor::kUsage.data(), stderr);
        return 2;
    }
    return vantor::probe(argv[1]);
}
