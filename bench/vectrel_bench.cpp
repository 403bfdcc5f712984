// Transmission figures: calls per second of the status query (each call its own connection) and
// the peak memory of one call that receives a large reply. The environment (store, endpoint,
// trusted roots) is set by vectrel_bench.sh.
#include "vectrel.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// ru_maxrss is the process's peak resident size in KiB on Linux. It never goes down, so a
// difference between two readings shows how far the peak rose.
long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vectrel_bench calls|big MESSAGE N\n");
        return 2;
    }
    std::string mode = argv[1];
    std::string message = readFile(argv[2]);
    int n = std::atoi(argv[3]);
    const char* result = nullptr;
    if (mode == "calls") {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            fncConsultarSituacaoLoteRps(message.c_str(), 2, &result);
            // A reply counts as valid only if it is non-null and starts with '<'. The first bad
            // call stops the run with exit 1.
            if (!result || result[0] != '<') {
                std::fprintf(stderr, "call %d failed: %s\n", i, result ? result : "(null)");
                return 1;
            }
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // For example, 500 calls in 2.000 s prints 250.0 calls/s.
        std::printf("%d calls in %.3f s: %.1f calls/s\n", n, seconds, n / seconds);
        return 0;
    }
    // Taken after the message is read, so the message copy is already part of the baseline.
    long before = maxRssKb();
    fncConsultarSituacaoLoteRps(message.c_str(), 2, &result);
    size_t size = result ? std::string(result).size() : 0;
    // In "big" mode, N is the minimum reply size in bytes, not a call count.
    if (size < static_cast<size_t>(n)) {
        std::fprintf(stderr, "the reply has %zu bytes, fewer than %d: %.200s\n", size, n, result ? result : "");
        return 1;
    }
    long after = maxRssKb();
    std::printf("reply %zu bytes; peak RSS before the call %ld KiB, after %ld KiB: the call took %.2f times the reply size\n",
                size, before, after, (after - before) * 1024.0 / static_cast<double>(size));
    return 0;
}
