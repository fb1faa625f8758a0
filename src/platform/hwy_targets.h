// Which instruction sets the library's Highway code is compiled for: every attainable one, the
// scalar one included, so that tests compare each with the scalar reference on this machine and a
// CPU without the newest extensions still gets the best path it has.
//
// Every source that includes a Highway header includes this one first (Highway reads the macro
// when its headers are first seen), so the kernel, the table builder and cpu_features.cpp agree
// on HWY_TARGETS. Adding or dropping a target is a change here only.
#ifndef NUVREL_PLATFORM_HWY_TARGETS_H
#define NUVREL_PLATFORM_HWY_TARGETS_H

#ifdef HWY_TARGETS
#error "platform/hwy_targets.h must come before every Highway header"
#endif

#define HWY_COMPILE_ALL_ATTAINABLE

#include <hwy/targets.h>

#endif  // NUVREL_PLATFORM_HWY_TARGETS_H
