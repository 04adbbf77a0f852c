# Toolchain for the unit's computer: 32-bit ARM hard-float Linux, built with Debian's cross compiler
# against the armhf builds of the libraries (multiarch, under /usr/lib/arm-linux-gnueabihf).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
#
# Test binaries run through qemu-arm, so gtest_discover_tests and ctest work in the cross build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(VELMORA_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${VELMORA_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELMORA_TRIPLET}-g++)
# Config packages (GTest, benchmark) are then looked up in /usr/lib/arm-linux-gnueabihf/cmake and
# libraries in /usr/lib/arm-linux-gnueabihf, never in the host's x86_64 folders.
set(CMAKE_LIBRARY_ARCHITECTURE ${VELMORA_TRIPLET})
# GCC notes on every std::vector iterator passed by value that its ARM calling convention changed in
# GCC 7.1; everything here is built with one compiler, so the notes only bury real warnings.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# pkg-config sees only the armhf .pc files and the architecture-independent ones. The toolchain file
# is read again on every configure run, so a re-run of cmake sees the same libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VELMORA_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The armhf programs run on the armhf loader and C library of the multiarch packages, the same
# build of glibc that the armhf libraries were made against. The cross toolchain's own copy under
# /usr/arm-linux-gnueabihf may be an older build, and its loader with the newer libc.so crashes in
# pthread_create, so "-L /" keeps qemu from looking there (or wherever QEMU_LD_PREFIX points).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)
