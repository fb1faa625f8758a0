/* Stand-in for Android's liblog on other systems: the one entry point the library uses.
 *
 * It is built as its own shared library and linked like liblog, so that a host (or a test) can
 * interpose its own __android_log_print. Each call becomes one line on stderr in logcat's brief
 * style, "I/QUIL: message"; the message's own trailing line feed ends the line.
 *
 * A program that shows its own messages on stderr (the nuvrel tool) silences the echo by setting
 * NUVREL_LOG_QUIET to anything but "" or "0"; the call is still made and succeeds, so a host that
 * interposes its own __android_log_print sees every line either way. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char PriorityLetter(int priority) {
    static const char letters[] = "??VDIWEFS"; /* 0 unknown, 1 default, 2 verbose .. 8 silent */
    return priority >= 0 && priority < (int)(sizeof letters - 1) ? letters[priority] : '?';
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
    const char* quiet = getenv("NUVREL_LOG_QUIET");
    if (quiet != NULL && quiet[0] != '\0' && strcmp(quiet, "0") != 0) {
        return length;
    }
    size_t used = strlen(message);
    const char* end = (used > 0 && message[used - 1] == '\n') ? "" : "\n";
    return fprintf(stderr, "%c/%s: %s%s", PriorityLetter(priority), tag != NULL ? tag : "", message, end);
}
