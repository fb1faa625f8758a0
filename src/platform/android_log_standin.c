/* Stand-in for Android's liblog on other systems: the one entry point the library uses.
 *
 * It is built as its own shared library and linked like liblog, so that a host (or a test) can
 * interpose its own __android_log_print. Each call becomes one line on stderr in logcat's brief
 * style, "I/QUIL: message"; the message's own trailing line feed ends the line.
 *
 * A program that shows its own messages on stderr (the nuvrel tool) silences the echo by setting
 * NUVREL_LOG_QUIET to anything but "" or "0"; the call is still made and succeeds, so a host that
 * interposes its own __android_log_print sees every line either way.
 *
 * A host that shows log lines its own way (the GStreamer element, in its debug category) installs a
 * sink with nuvrel_log_set_sink: each line then goes to the sink, formatted, instead of stderr. The
 * sink is one process-wide pointer, read at every call, so it may be installed while the library
 * logs from other threads. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char PriorityLetter(int priority) {
    static const char letters[] = "??VDIWEFS"; /* 0 unknown, 1 default, 2 verbose .. 8 silent */
    return priority >= 0 && priority < (int)(sizeof letters - 1) ? letters[priority] : '?';
}

typedef void (*NuvrelLogSink)(int priority, const char* tag, const char* message);

static NuvrelLogSink logSink = NULL;

__attribute__((visibility("default"))) void nuvrel_log_set_sink(NuvrelLogSink sink) {
    __atomic_store_n(&logSink, sink, __ATOMIC_RELEASE);
}

__attribute__((visibility("default"))) int __android_log_print(int priority, const char* tag, const char* format,
                                                                ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (length < 0) {
        return length;
    }
    NuvrelLogSink sink = __atomic_load_n(&logSink, __ATOMIC_ACQUIRE);
    if (sink != NULL) {
        sink(priority, tag != NULL ? tag : "", message);
        return length;
    }
    const char* quiet = getenv("NUVREL_LOG_QUIET");
    if (quiet != NULL && quiet[0] != '\0' && strcmp(quiet, "0") != 0) {
        return length;
    }
    size_t used = strlen(message);
    const char* end = (used > 0 && message[used - 1] == '\n') ? "" : "\n";
    return fprintf(stderr, "%c/%s: %s%s", PriorityLetter(priority), tag != NULL ? tag : "", message, end);
}
