// A child for the process tests. Runs its arguments as actions, in order:
//   fds                 prints its open descriptors, e.g. "0 1 2"
//   cwd                 prints its working directory
//   env NAME            prints the variable's value, or "<unset>"
//   pdeathsig           prints the signal it gets when its parent thread ends
//   pgroup              prints "leader" when it leads its own process group
//   signals             prints "clean" when SIGPIPE has its default action and nothing is blocked
//   stdin               prints what its standard input is connected to
//   print N / stderr N  writes N bytes "x" to standard output / standard error
//   drain               reads standard input to its end, then prints the byte count
//   close-stdin         closes its standard input
//   grandchild          starts a process that sleeps forever (same group) and prints its pid
//   escape FILE         starts a daemon the classic way (fork, setsid, fork, the middle one
//                       exits) that keeps the streams, writes its pid to FILE and sleeps forever
//   sleep               sleeps until killed
//   kill-self           ends by SIGKILL
//   exit N              exits with code N
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void write_bytes(FILE* stream, long count) {
    std::string chunk(4096, 'x');
    while (count > 0) {
        const long n = count < 4096 ? count : 4096;
        std::fwrite(chunk.data(), 1, static_cast<size_t>(n), stream);
        count -= n;
    }
    std::fflush(stream);
}

std::string list_fds() {
    std::string result;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return "?";
    }
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        const int fd = std::atoi(e->d_name);
        if (fd != own) {
            result += (result.empty() ? "" : " ") + std::to_string(fd);
        }
    }
    closedir(dir);
    return result;
}

[[noreturn]] void sleep_forever() {
    for (;;) {
        pause();
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (a == "fds") {
            out(list_fds());
        } else if (a == "cwd") {
            char buf[PATH_MAX];
            out(getcwd(buf, sizeof buf) ? buf : "?");
        } else if (a == "env") {
            const char* v = std::getenv(next);
            out(v ? v : "<unset>");
            ++i;
        } else if (a == "pdeathsig") {
            int sig = 0;
            prctl(PR_GET_PDEATHSIG, &sig);
            out(std::to_string(sig));
        } else if (a == "pgroup") {
            out(getpgid(0) == getpid() ? "leader" : "member");
        } else if (a == "signals") {
            struct sigaction act {};
            sigaction(SIGPIPE, nullptr, &act);
            sigset_t mask;
            sigprocmask(SIG_SETMASK, nullptr, &mask);
            bool blocked = false;
            for (int sig = 1; sig < 32; ++sig) {
                blocked = blocked || sigismember(&mask, sig) == 1;
            }
            out(act.sa_handler == SIG_DFL && !blocked ? "clean" : "dirty");
        } else if (a == "stdin") {
            char buf[PATH_MAX] = {};
            const ssize_t n = readlink("/proc/self/fd/0", buf, sizeof buf - 1);
            out(n > 0 ? std::string(buf, static_cast<size_t>(n)) : "?");
        } else if (a == "print") {
            write_bytes(stdout, std::atol(next));
            ++i;
        } else if (a == "stderr") {
            write_bytes(stderr, std::atol(next));
            ++i;
        } else if (a == "drain") {
            long total = 0;
            char buf[65536];
            ssize_t n;
            while ((n = read(0, buf, sizeof buf)) > 0) {
                total += n;
            }
            out(std::to_string(total));
        } else if (a == "close-stdin") {
            close(0);
        } else if (a == "grandchild") {
            const pid_t pid = fork();
            if (pid == 0) {
                sleep_forever();
            }
            out(std::to_string(pid) + "\n");
        } else if (a == "escape") {
            const pid_t middle = fork();
            if (middle == 0) {
                setsid();
                if (fork() == 0) {
                    const std::string pid = std::to_string(getpid());
                    const int fd = open(next, O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    (void)!write(fd, pid.data(), pid.size());
                    close(fd);
                    sleep_forever();
                }
                _exit(0);
            }
            waitpid(middle, nullptr, 0);
            // The daemon has written its pid once FILE is not empty.
            for (int tries = 0; tries < 5000; ++tries) {
                struct stat st {};
                if (stat(next, &st) == 0 && st.st_size > 0) {
                    break;
                }
                usleep(1000);
            }
            ++i;
        } else if (a == "sleep") {
            sleep_forever();
        } else if (a == "kill-self") {
            kill(getpid(), SIGKILL);
        } else if (a == "exit") {
            return std::atoi(next);
        }
    }
    return 0;
}
