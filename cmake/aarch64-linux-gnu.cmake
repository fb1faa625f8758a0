# Cross build for 64-bit ARM Linux (the device's architecture) with Debian's aarch64-linux-gnu
# compilers and the arm64 builds of the dependencies from Debian's multiarch (libgtest-dev:arm64,
# libhwy-dev:arm64, libpng-dev:arm64; Eigen is header-only and shared by every architecture).
# ctest runs the test binaries through qemu-user.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch has no separate sysroot: the arm64 libraries and their CMake packages live under
# /usr/lib/aarch64-linux-gnu, which CMAKE_LIBRARY_ARCHITECTURE selects. Programs run on the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config reads the arm64 .pc files only (and the architecture-independent ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# ctest runs the binaries under user-mode emulation with the loader of the cross toolchain's tree
# and, through the library path, its C and C++ runtime too: the binaries were linked against
# those, and the loader and the C library must come from one build of glibc. Without the path the
# loader would take the C library of multiarch's libc6:arm64 (pulled in by the -dev packages),
# whose version can differ from the cross toolchain's, and threads then hang at creation.
# The other arm64 libraries (libhwy, libpng) come from /usr/lib/aarch64-linux-gnu as usual.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu
    -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
