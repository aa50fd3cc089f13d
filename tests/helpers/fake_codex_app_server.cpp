// A stand-in for the Codex app-server, driven by the scenario file named by
// VANTOR_FAKE_CODEX_SCENARIO: {"steps": [step, ...]}, each step an object with one member:
//   "read": N            reads N lines from standard input
//   "send": "text"       writes the text exactly
//   "send_json": value   writes the value as compact JSON and a newline
//   "send_repeat": {"text": t, "count": n, "then": u}   writes t n times, then u
//   "flood": "text"      writes the text again and again until writing fails
//   "close_input": true  closes standard input
//   "sleep_ms": N        sleeps
//   "hang": true         sleeps until killed
//   "exit": code         exits at once
//   "spawn": "file"      starts a child (same process group) that keeps the streams, writes its
//                        pid to the file and sleeps until killed
//   "escape": "file"     the same as a daemon in a session of its own (fork, setsid, fork)
// After the last step it reads standard input to its end. Every byte read is appended to the
// file named by VANTOR_FAKE_CODEX_RECORD; "<record>.start" receives its own executable path,
// working directory and arguments, one per line.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

int record_fd = -1;

void record(const char* data, size_t size) {
    if (record_fd >= 0 && size > 0) {
        (void)!write(record_fd, data, size);
    }
}

bool write_out(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(1, text.data() + done, text.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads one line (or to the end); false at the end of input.
bool read_line() {
    char c;
    for (;;) {
        const ssize_t n = read(0, &c, 1);
        if (n <= 0) {
            return false;
        }
        record(&c, 1);
        if (c == '\n') {
            return true;
        }
    }
}

void drain() {
    char buf[65536];
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0) {
        record(buf, static_cast<size_t>(n));
    }
}

[[noreturn]] void hang() {
    for (;;) {
        pause();
    }
}

[[noreturn]] void write_pid_and_hang(const std::string& file) {
    const std::string pid = std::to_string(getpid());
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)!write(fd, pid.data(), pid.size());
    close(fd);
    hang();
}

// Starts a process that outlives this one if nobody ends it; returns once it wrote its pid.
void start_lingering(const std::string& file, bool own_session) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!own_session) {
            write_pid_and_hang(file);
        }
        setsid();
        if (fork() == 0) {
            write_pid_and_hang(file);
        }
        _exit(0);
    }
    if (own_session) {
        waitpid(pid, nullptr, 0);
    }
    for (int tries = 0; tries < 5000; ++tries) {
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && st.st_size > 0) {
            return;
        }
        usleep(1000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* scenario_path = std::getenv("VANTOR_FAKE_CODEX_SCENARIO");
    const char* record_path = std::getenv("VANTOR_FAKE_CODEX_RECORD");
    if (record_path != nullptr) {
        record_fd = open(record_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        std::ofstream start(std::string(record_path) + ".start", std::ios::trunc);
        char exe[PATH_MAX] = {};
        char cwd[PATH_MAX] = {};
        (void)!readlink("/proc/self/exe", exe, sizeof exe - 1);
        start << exe << "\n" << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
        for (int i = 1; i < argc; ++i) {
            start << (i > 1 ? " " : "") << argv[i];
        }
        start << "\n";
    }
    if (scenario_path == nullptr) {
        return 3;
    }
    std::ifstream in(scenario_path);
    std::stringstream text;
    text << in.rdbuf();
    const auto scenario = nlohmann::json::parse(text.str(), nullptr, false);
    if (!scenario.is_object() || !scenario.contains("steps")) {
        return 4;
    }
    for (const auto& step : scenario["steps"]) {
        if (step.contains("read")) {
            for (int i = 0; i < step["read"].get<int>(); ++i) {
                if (!read_line()) {
                    return 0;
                }
            }
        } else if (step.contains("send")) {
            write_out(step["send"].get<std::string>());
        } else if (step.contains("send_json")) {
            write_out(step["send_json"].dump() + "\n");
        } else if (step.contains("send_repeat")) {
            const auto& r = step["send_repeat"];
            const std::string unit = r["text"].get<std::string>();
            std::string block;
            for (int i = 0; i < r["count"].get<int>(); ++i) {
                block += unit;
            }
            write_out(block + r.value("then", std::string()));
        } else if (step.contains("flood")) {
            const std::string unit = step["flood"].get<std::string>();
            while (write_out(unit)) {
            }
            return 0;
        } else if (step.contains("close_input")) {
            close(0);
        } else if (step.contains("sleep_ms")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
        } else if (step.contains("spawn")) {
            start_lingering(step["spawn"].get<std::string>(), false);
        } else if (step.contains("escape")) {
            start_lingering(step["escape"].get<std::string>(), true);
        } else if (step.contains("hang")) {
            hang();
        } else if (step.contains("exit")) {
            return step["exit"].get<int>();
        }
    }
    drain();
    return 0;
}
