/* A close() that fails: preloaded into the nuvrel tool by its tests, it closes the descriptor as
 * usual and then reports EIO when the file's path ends with $NUVREL_FAIL_CLOSE_OF, the way close
 * reports data that never reached a network or quota-bound file system. It shows that the tool
 * treats a failing close as a failed job instead of a finished one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int ShouldFail(int fd) {
    const char* suffix = getenv("NUVREL_FAIL_CLOSE_OF");
    if (suffix == NULL || suffix[0] == '\0') {
        return 0;
    }
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    const size_t wanted = strlen(suffix);
    if (length <= 0 || (size_t)length < wanted) {
        return 0;
    }
    target[length] = '\0';
    return strcmp(target + length - wanted, suffix) == 0;
}

int close(int fd) {
    static int (*realClose)(int) = NULL;
    if (realClose == NULL) {
        realClose = (int (*)(int))dlsym(RTLD_NEXT, "close");
    }
    const int fail = ShouldFail(fd);
    const int result = realClose(fd);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
