// How the tool says that a feature was not built in: the group of scripts/install-deps that
// installs what the feature needs, and the rebuild. `nuvrel --version` lists every feature so.
#ifndef NUVREL_TOOL_BUILT_IN_H
#define NUVREL_TOOL_BUILT_IN_H

#include <string>

namespace nuvrel::tool {

// "install with 'bash scripts/install-deps GROUP', then build again with 'bash scripts/test'".
std::string InstallAndRebuild(const char* group);

}  // namespace nuvrel::tool

#endif
