// The interposed log entry point: formats the line, records it, echoes it like the stand-in.
#include "support/log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace nuvrel::test {
namespace {

std::mutex& LogMutex() {
    // Built on first use, so a line logged during another file's static initialization still finds
    // it.
    static std::mutex mutex;
    return mutex;
}

// Callers hold LogMutex() while they touch the returned vector.
std::vector<LogLine>& LogLines() {
    static std::vector<LogLine> lines;
    return lines;
}

}  // namespace

std::vector<LogLine> CapturedLog() {
    std::lock_guard<std::mutex> lock(LogMutex());
    // The copy is made before the lock is released.
    return LogLines();
}

void ClearLog() {
    std::lock_guard<std::mutex> lock(LogMutex());
    LogLines().clear();
}

}  // namespace nuvrel::test

extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...) {
    char message[4096];
    va_list args;
    va_start(args, format);
    // Longer lines are cut to 4095 characters plus the terminator, yet length is the untruncated
    // count, as vsnprintf returns it.
    const int length = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> lock(nuvrel::test::LogMutex());
        nuvrel::test::LogLines().push_back({priority, tag != nullptr ? tag : "", message});
    }
    std::fprintf(stderr, "[log %d/%s] %s", priority, tag != nullptr ? tag : "", message);
    return length;
}
