/*
 * Finds and follows child processes through /proc and reaps orphans that this process adopts. The
 * queries read one stat line per process, and the waiting functions repeat them every 2 ms until a
 * deadline.
 */
#include "support/children.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vantor::test {

namespace {

// The state letter and parent pid from /proc/<pid>/stat; false when it is gone.
bool read_stat(pid_t pid, char& state, pid_t& parent) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return false;
    }
    // The command name is in parentheses and may hold any character; fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    // For "42 (a) b) S 7 ..." the rest is " S 7 ...", which gives state S and parent 7.
    std::istringstream rest(line.substr(close + 1));
    long ppid = 0;
    rest >> state >> ppid;
    parent = static_cast<pid_t>(ppid);
    return static_cast<bool>(rest);
}

}  // namespace

std::vector<pid_t> child_pids() {
    std::vector<pid_t> result;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return result;
    }
    const pid_t self = getpid();
    while (dirent* e = readdir(dir)) {
        // Process folders have numeric names; the other entries of /proc are skipped.
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::atol(e->d_name));
        char state = 0;
        pid_t parent = 0;
        // A process can vanish between the listing and this read; read_stat then returns false and
        // it is left out.
        if (read_stat(pid, state, parent) && parent == self) {
            result.push_back(pid);
        }
    }
    closedir(dir);
    return result;
}

bool process_ended(pid_t pid) {
    char state = 0;
    pid_t parent = 0;
    // Z is a zombie waiting to be reaped, X a dead process.
    return !read_stat(pid, state, parent) || state == 'Z' || state == 'X';
}

bool wait_process_ended(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The state is tested before the clock, so a process that has already ended gives true even
    // with a limit of zero.
    while (!process_ended(pid)) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

SubreaperScope::SubreaperScope() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Clears the flag whatever it was before, so an inner scope would end the effect of an outer one.
SubreaperScope::~SubreaperScope() {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

bool SubreaperScope::reap_adopted(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Takes any ended child of this process, not just adopted ones, so nothing else may still
        // need the exit status of a child. The loop stops at 0 (children still running) or -1 (no
        // children).
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (child_pids().empty()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace vantor::test
