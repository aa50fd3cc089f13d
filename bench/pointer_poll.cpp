// What one pointer poll costs: the page sends `widget_pointer_state` through the real bridge
// of a real WebKitGTK window, back to back, and the run reports per poll the wall time, the CPU
// time of the UI, web and network processes and of the X server, and the requests made of the
// X server (GDK's connection and the pointer's own). Once as the host answers now (one pointer
// query, the window's kept geometry) and once with every value queried at the poll, as it was
// answered before, in alternating rounds of the same run:
//   bash scripts/with-display.sh build/bench/pointer_poll [polls] [rounds]
// Figures, not limits: nothing here fails on a time.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/page_assets.h"
#include "host/commands.h"
#include "host/pointer.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/pointer.h"

// After the project's headers: Xlib defines macros (Status, None) that clash with them.
#include <gdk/gdkx.h>

namespace {

using namespace vantor;
namespace fs = std::filesystem;

// Counts the queries the host makes of the pointer; each one is one XQueryPointer.
class CountingPointer : public PointerDevice {
  public:
    explicit CountingPointer(std::unique_ptr<PointerDevice> inner) : inner_(std::move(inner)) {}
    Result<PointerSample> sample() override {
        ++queries;
        return inner_->sample();
    }
    Result<PhysicalPosition> position() override {
        ++queries;
        return inner_->position();
    }
    bool left_button_down() override {
        ++queries;
        return inner_->left_button_down();
    }
    std::atomic<long> queries{0};

  private:
    std::unique_ptr<PointerDevice> inner_;
};

double cpu_seconds_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 and 15 (utime, stime), counted from the state, which is field 3.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// WebKit's helper processes are this process's children.
std::vector<std::pair<std::string, pid_t>> children() {
    std::vector<std::pair<std::string, pid_t>> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid()) {
            out.emplace_back(text.substr(open + 1, close - open - 1), std::stoi(name));
        }
    }
    return out;
}

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// Runs the polls in the page and waits for them; false when the page could not.
bool poll_from_page(WebKitWebView* view, int polls) {
    const std::string body =
        "const ch = window.webkit.messageHandlers.vantor;"
        "const message = {cmd: 'widget_pointer_state', args: {}};"
        "for (let i = 0; i < " +
        std::to_string(polls) +
        "; i++) {"
        "  const answer = JSON.parse(await ch.postMessage(message));"
        "  if (!('ok' in answer)) throw answer.err;"
        "}"
        "return true;";
    struct State {
        bool done = false;
        bool ok = false;
    };
    auto state = std::make_shared<State>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<State>> s(static_cast<std::shared_ptr<State>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (error != nullptr) {
                std::fprintf(stderr, "page: %s\n", error->message);
                g_error_free(error);
            }
            (*s)->ok = value != nullptr && jsc_value_to_boolean(value);
            if (value != nullptr) {
                g_object_unref(value);
            }
            (*s)->done = true;
        },
        new std::shared_ptr<State>(state));
    return pump_until([&] { return state->done; }, std::chrono::seconds(600)) && state->ok;
}

struct Figures {
    double wall = 0;
    double ui = 0;
    double web = 0;
    double network = 0;
    double x_server = 0;
    double gdk_requests = 0;
    double pointer_queries = 0;
    int polls = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int polls = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "needs an X display (scripts/with-display.sh)\n");
        return 2;
    }
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    ucred server{};
    socklen_t length = sizeof server;
    getsockopt(ConnectionNumber(xdisplay), SOL_SOCKET, SO_PEERCRED, &server, &length);

    char scratch[] = "/tmp/vantor-pointer-poll-XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        return 1;
    }
    const fs::path dir = scratch;
    const AppConfig config = make_app_config(page_assets());
    auto shell = gtk::GtkShell::create(config, dir / "webkit");
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().message.c_str());
        return 1;
    }
    auto pointer = std::make_shared<CountingPointer>(make_x11_pointer_device());
    AppServices services;
    services.shell = shell->get();
    services.pointer = pointer;
    services.config_dir = dir / "config";
    auto app = std::make_shared<AppHandle>(std::move(services));
    // No setup step: the page's own start-up fails at its first command and it never polls, so
    // the only polls are the measured ones.
    std::atomic<bool> direct{false};
    auto dispatcher = make_invoke_handler(app);
    (*shell)->set_command_dispatcher([&](Invocation& invocation) {
        if (direct && invocation.command == "widget_pointer_state") {
            auto state = widget_pointer_state_direct(*app);
            if (state) {
                invocation.reply.ok_json(pointer_state_json(*state));
            } else {
                invocation.reply.err(state.error().message);
            }
            return true;
        }
        return dispatcher(invocation);
    });
    if (!(*shell)->create_declared_windows()) {
        return 1;
    }
    auto window = (*shell)->web_window("main");
    (void)window->show();
    (void)window->set_position({100, 100});
    if (!pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window())); },
                    std::chrono::seconds(10))) {
        return 1;
    }
    // The pointer over the content, so every answer carries a point.
    XWarpPointer(xdisplay, 0, DefaultRootWindow(xdisplay), 0, 0, 0, 0, 120, 110);
    XSync(xdisplay, False);
    pump_until([] { return false; }, std::chrono::seconds(2));

    Figures kept;
    Figures queried;
    for (int round = 0; round < 2 * rounds + 1; ++round) {
        // The first round warms up and is not counted.
        const bool counted = round > 0;
        direct = round % 2 == 0;
        Figures& f = direct ? queried : kept;
        double web = 0;
        double network = 0;
        const auto helpers = children();
        auto helper_cpu = [&](double& web_cpu, double& network_cpu) {
            web_cpu = network_cpu = 0;
            for (const auto& [name, pid] : helpers) {
                (name.find("Network") != std::string::npos ? network_cpu : web_cpu) +=
                    cpu_seconds_of(pid);
            }
        };
        helper_cpu(web, network);
        const double ui = own_cpu_seconds();
        const double x = cpu_seconds_of(server.pid);
        const unsigned long requests = NextRequest(xdisplay);
        const long queries = pointer->queries;
        const auto start = std::chrono::steady_clock::now();
        if (!poll_from_page(window->web_view(), polls)) {
            std::fprintf(stderr, "the page's polls failed\n");
            return 1;
        }
        if (!counted) {
            continue;
        }
        f.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double web_after = 0;
        double network_after = 0;
        helper_cpu(web_after, network_after);
        f.ui += own_cpu_seconds() - ui;
        f.web += web_after - web;
        f.network += network_after - network;
        f.x_server += cpu_seconds_of(server.pid) - x;
        f.gdk_requests += static_cast<double>(NextRequest(xdisplay) - requests);
        f.pointer_queries += static_cast<double>(pointer->queries - queries);
        f.polls += polls;
    }

    std::printf("per poll, %d polls each way, rounds alternating\n", kept.polls);
    std::printf("%-28s %10s %10s\n", "", "kept", "queried");
    auto row = [](const char* name, double a, double b, double scale, const char* unit) {
        std::printf("%-28s %10.2f %10.2f  %s\n", name, a * scale, b * scale, unit);
    };
    auto per = [](double total, const Figures& f) { return f.polls ? total / f.polls : 0; };
    row("wall time", per(kept.wall, kept), per(queried.wall, queried), 1e6, "us");
    row("CPU, UI process", per(kept.ui, kept), per(queried.ui, queried), 1e6, "us");
    row("CPU, web process", per(kept.web, kept), per(queried.web, queried), 1e6, "us");
    row("CPU, network process", per(kept.network, kept), per(queried.network, queried), 1e6, "us");
    row("CPU, X server", per(kept.x_server, kept), per(queried.x_server, queried), 1e6, "us");
    row("X requests, GDK connection", per(kept.gdk_requests, kept),
        per(queried.gdk_requests, queried), 1, "");
    row("X requests, pointer", per(kept.pointer_queries, kept),
        per(queried.pointer_queries, queried), 1, "");
    window.reset();
    shell->reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
