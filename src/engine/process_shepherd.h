#pragma once

// The forked side of Child::start: the shepherd, and the records it shares with the parent.
// Included by process.cpp and process_shepherd.cpp only. Everything in process_shepherd.cpp runs
// in the forked shepherd: async-signal-safe calls only, no allocation, no locks.

#include <sys/types.h>

#include <cstdint>

namespace vantor {

// What the shepherd reports to the parent through the report pipe, one record at a time.
enum RecordKind : int32_t {
    kStartFailed = 1,  // value: the errno of the failed step
    kStarted = 2,      // value: the program's pid
    kExited = 3,       // value: the program's wait status
};
struct Record {
    int32_t kind;
    int32_t value;
};

// The stream ends and descriptors the shepherd works with, all prepared before fork.
struct ShepherdSetup {
    pid_t parent;
    int streams[3];  // the child's ends of its standard streams, all above 2
    int report;      // write end of the report pipe
    int control;     // read end of the control pipe
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* working_dir;  // or null
};

// The shepherd: a single-threaded process between this program and the child's program. It is
// the subreaper of the program's descendants, so one that leaves the program's process group or
// session (setsid) and loses its parent comes back to the shepherd instead of init. When the
// program exits, or the parent asks (a byte on the control pipe, or the pipe's end), or the
// starting thread ends (SIGTERM through PR_SET_PDEATHSIG), it kills the program's group and every
// process it holds, reaps them all, reports the program's exit status and exits. Being a
// process of its own, nothing it reaps can belong to anyone else.
[[noreturn]] void run_shepherd(const ShepherdSetup& setup);

}  // namespace vantor
