// nuvrel demo: not yet built; the scene renderer it draws with is still to come.
#include <cstdio>

#include "commands.h"

namespace nuvrel::tool {

int RunDemo(const std::vector<std::string>&) {
    std::fprintf(stderr, "nuvrel demo: not available in this build yet\n");
    return kExitFailure;
}

}  // namespace nuvrel::tool
