// Which instruction sets were compiled and which this CPU runs (Highway's run-time detection), and
// the NUVREL_KERNEL override that replaces every fast path by its scalar reference.
#include "platform/hwy_targets.h"

#include "platform/cpu_features.h"

#include <cstdlib>
#include <cstring>

#include "platform/log.h"

namespace nuvrel {
namespace {

constexpr const char* kReferenceDescription = "scalar reference kernel and table builder (NUVREL_KERNEL=c)";

bool ReadOverride() {
    const char* forced = std::getenv("NUVREL_KERNEL");
    const bool reference = forced != nullptr && std::strcmp(forced, "c") == 0;
    if (reference) {
        LogInfo("%s\n", kReferenceDescription);
    }
    return reference;
}

}  // namespace

long long CompiledTargets() { return static_cast<long long>(HWY_TARGETS); }

long long RunnableTargets() { return static_cast<long long>(hwy::SupportedTargets() & HWY_TARGETS); }

long long DispatchedTarget() {
    // Highway numbers its targets from the best (lowest bit) down.
    const long long runnable = RunnableTargets();
    return runnable & -runnable;
}

bool ReferenceForced() {
    static const bool forced = ReadOverride();
    return forced;
}

std::string CodePathDescription() {
    if (ReferenceForced()) {
        return kReferenceDescription;
    }
    return std::string("vector kernel and table builder: ") + hwy::TargetName(DispatchedTarget());
}

}  // namespace nuvrel
