// nuvrel demo: not yet built; the scene renderer it draws with is still to come.
#include <cstdio>

#include "arguments.h"
#include "commands.h"

namespace nuvrel::tool {

namespace {

constexpr const char kUsage[] = "Usage: nuvrel demo [--out DIR]\n";

}  // namespace

int RunDemo(const std::vector<std::string>& args) {
    Arguments arguments;
    std::string error;
    if (!ScanArguments(args, {{"out", true}, {"help", false}}, &arguments, &error)) {
        return UsageError("demo", error, kUsage);
    }
    if (arguments.Has("help")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (!arguments.positionals.empty()) {
        return UsageError("demo", "takes no arguments besides --out DIR", kUsage);
    }
    std::fprintf(stderr, "nuvrel demo: not available in this build yet\n");
    return kExitFailure;
}

}  // namespace nuvrel::tool
