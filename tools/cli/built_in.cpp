// The rebuild hint; see built_in.h.
#include "built_in.h"

namespace nuvrel::tool {

std::string InstallAndRebuild(const char* group) {
    return std::string("install them with 'bash scripts/install-deps ") + group +
           "' and build again (bash scripts/test)";
}

}  // namespace nuvrel::tool
