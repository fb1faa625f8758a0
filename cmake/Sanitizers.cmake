# Sanitizer builds for the whole tree (library, tools, tests, fuzz targets).
#
#   -DNUVREL_SANITIZE=address   AddressSanitizer + UndefinedBehaviorSanitizer (+ LeakSanitizer at
#                               exit); no UB check recovers, so the first report fails the process.
#   -DNUVREL_SANITIZE=thread    ThreadSanitizer: the two table builders of set-up and the four band
#                               workers of every frame.
#
# With NUVREL_BUILD_FUZZ and clang, everything is also compiled with libFuzzer's coverage
# instrumentation (fuzzer-no-link), so the fuzzers are guided by the library's branches and not
# only by their own; fuzz/CMakeLists.txt links libFuzzer into the fuzz executables alone, and
# leaves the comparison tracing out of the kernels and table builders.
#
# Code that must know it runs under a sanitizer (a test that caps the address space, say) tests
# GCC's predefined __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__; clang 14 predefines neither (it has
# __has_feature instead), so they are defined here for it, with GCC's meaning.
if(NUVREL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_definitions(__SANITIZE_ADDRESS__=1)
  endif()
elseif(NUVREL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_definitions(__SANITIZE_THREAD__=1)
  endif()
elseif(NOT NUVREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "NUVREL_SANITIZE must be empty, 'address' or 'thread', not '${NUVREL_SANITIZE}'")
endif()

if(NUVREL_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
