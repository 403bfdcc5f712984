/*
 * Names and writes the trace files for one call. The constructor builds a stem from
 * VECTREL_TRACE_DIR, the local time to the millisecond, the process id, a process-wide sequence
 * number and the operation. An empty stem means tracing is off, and save then does nothing.
 * Otherwise save appends the kind and ".xml" and writes the bytes to a new file.
 */
#include "transmitter/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vectrel {

Trace::Trace(std::string_view operation) {
    const char* dir = std::getenv("VECTREL_TRACE_DIR");
    if (!dir || !*dir) return;
    // Atomic, so calls on different threads get distinct numbers even within the same millisecond.
    static std::atomic<unsigned> sequence{0};
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds since the epoch modulo 1000 give the fraction that to_time_t drops.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // The reentrant form is used because calls may run on several threads.
    localtime_r(&seconds, &tm);
    char stamp[64];
    // The stamp has the form yyyymmddThhmmss.mmm-pid-sequence; the fixed buffer has room for it.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d.%03d-%d-%u", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis), static_cast<int>(::getpid()),
                  sequence++);
    m_stem = std::string(dir) + "/" + stamp + "-" + std::string(operation);
}

void Trace::save(const char* what, std::string_view bytes) const {
    if (m_stem.empty()) return;
    // Messages carry taxpayers' data: readable by the owner only. A trace that cannot be written
    // never fails the call.
    std::string path = m_stem + "-" + what + ".xml";
    // O_EXCL refuses an existing file, so a name collision drops the trace instead of overwriting
    // another one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        // Partial writes are continued. An error or a zero-byte write stops the loop and leaves a
        // shorter file.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

} // namespace vectrel
