// The library's log channel: info priority, tag "QUIL", one printf-style line per call.
//
// This is the only header that knows where log lines go. On Android it is the system log
// (liblog); elsewhere the same entry point, __android_log_print, comes from the stand-in
// library built from android_log_standin.c, so a host or a test can interpose its own, or hand
// the stand-in a sink for the formatted lines (RouteLog).
#ifndef NUVREL_PLATFORM_LOG_H
#define NUVREL_PLATFORM_LOG_H

#if defined(__ANDROID__)
#include <android/log.h>
#else
extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
#ifndef ANDROID_LOG_INFO
#define ANDROID_LOG_INFO 4
#endif
extern "C" void nuvrel_log_set_sink(void (*sink)(int priority, const char* tag, const char* message));
#endif

namespace nuvrel {

inline constexpr const char* kLogTag = "QUIL";

template <typename... Args>
inline void LogInfo(const char* format, Args... args) {
    __android_log_print(ANDROID_LOG_INFO, kLogTag, format, args...);
}

// A host's own destination for the library's lines: the Android priority, the tag and the
// formatted message (with the line feed the library ends it with).
using LogSink = void (*)(int priority, const char* tag, const char* message);

// Sends every later log line of the library in this process to `sink` (nullptr: back to the
// default). False where the lines go to the system log, which cannot be redirected (Android).
inline bool RouteLog(LogSink sink) {
#if defined(__ANDROID__)
    (void)sink;
    return false;
#else
    nuvrel_log_set_sink(sink);
    return true;
#endif
}

}  // namespace nuvrel

#endif  // NUVREL_PLATFORM_LOG_H
