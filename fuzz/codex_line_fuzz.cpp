// Arbitrary app-server output through the whole Codex exchange: line reading, requests and
// notifications from the app-server, responses and the snapshot building. Whatever reading
// comes out must be publishable.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "engine/providers/codex/provider.h"
#include "engine/snapshot_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int output = ::memfd_create("app-server-output", MFD_CLOEXEC);
    if (output < 0 || sink < 0) {
        std::abort();
    }
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(output, data + done, size - done);
        if (n <= 0) {
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
    ::lseek(output, 0, SEEK_SET);

    const vantor::Clock& clock = vantor::system_clock();
    vantor::CodexConnection connection(sink, output, clock.now_mono() + std::chrono::seconds(5),
                                       clock);
    auto result = vantor::fetch_codex(connection);
    ::close(output);
    if (result) {
        std::string out;
        if (!vantor::serialize_snapshot(*result, out)) {
            std::abort();
        }
    }
    return 0;
}
