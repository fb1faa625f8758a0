// The library's log channel: info priority, tag "QUIL", one printf-style line per call.
//
// This is the only header that knows where log lines go. On Android it is the system log
// (liblog); elsewhere the same entry point, __android_log_print, comes from the stand-in
// library built from android_log_standin.c, so a host or a test can interpose its own.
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
#endif

namespace nuvrel {

inline constexpr const char* kLogTag = "QUIL";

template <typename... Args>
inline void LogInfo(const char* format, Args... args) {
    __android_log_print(ANDROID_LOG_INFO, kLogTag, format, args...);
}

}  // namespace nuvrel

#endif  // NUVREL_PLATFORM_LOG_H
