# 32-bit ARM hard-float cross build against Debian's multiarch armhf packages;
# tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The multiarch loader of libc6:armhf runs the binaries; a QEMU_LD_PREFIX
# pointing at the cross toolchain's older loader would crash threaded programs.
set(CMAKE_CROSSCOMPILING_EMULATOR env -u QEMU_LD_PREFIX qemu-arm)
# Find modules that ask pkg-config must see the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# g++ notes every std::vector of a non-trivial element type whose parameter
# passing changed in GCC 7.1; everything here is built with one compiler.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
