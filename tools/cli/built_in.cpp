// The rebuild hint; see built_in.h.
#include "built_in.h"

namespace nuvrel::tool {

std::string InstallAndRebuild(const char* group) {
    return std::string("install with 'bash scripts/install-deps ") + group +
           "', then build again with 'bash scripts/test'";
}

}  // namespace nuvrel::tool
