// Captures the library's log lines in tests. Linking tests/support into a test binary replaces the
// stand-in __android_log_print with one that records every call (and still echoes it to stderr).
#ifndef NUVREL_TESTS_SUPPORT_LOG_CAPTURE_H
#define NUVREL_TESTS_SUPPORT_LOG_CAPTURE_H

#include <string>
#include <vector>

namespace nuvrel::test {

struct LogLine {
    int priority;
    std::string tag;
    std::string message;  // formatted, with its trailing line feed
};

// Lines logged since the last ClearLog().
std::vector<LogLine> CapturedLog();
void ClearLog();

}  // namespace nuvrel::test

#endif
