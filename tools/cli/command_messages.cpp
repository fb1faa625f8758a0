// What every command says the same way: a usage error and its hint, and whether the library's own
// log lines are echoed. Part of the commands' library, so that a caller that runs a command in its
// own process (the Python module) has them without the tool's main.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"

namespace nuvrel::tool {

int UsageError(const char* command, const std::string& message) {
    const char* space = command[0] != '\0' ? " " : "";
    std::fprintf(stderr, "nuvrel%s%s: %s\nTry 'nuvrel%s%s --help'.\n", space, command, message.c_str(), space,
                 command);
    return kExitUsage;
}

int UsageError(const char* command, const std::string& message, const char* /*usage*/) {
    return UsageError(command, message);
}

void ShowLibraryLog(bool shown) {
    ::setenv("NUVREL_LOG_QUIET", shown ? "0" : "1", 1);
}

}  // namespace nuvrel::tool
