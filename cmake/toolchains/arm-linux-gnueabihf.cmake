# Cross build for Raspberry Pi OS 32-bit (armhf) with Debian's arm-linux-gnueabihf
# compilers. The target's libraries, the C library included, come from Debian
# multiarch (packages of that architecture, under /usr/lib/arm-linux-gnueabihf).
# Test programs run under qemu-user on those same libraries: with
# `-L /usr/arm-linux-gnueabihf` the cross compiler's older loader would be paired
# with multiarch's newer libc, and a forked child then hangs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# GCC's note that an ABI detail changed in GCC 7.1 concerns mixing objects
# built by compilers older than that; every object here comes from one.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

find_program(OFM_QEMU qemu-arm)
if(NOT OFM_QEMU)
  set(OFM_QEMU qemu-arm)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${OFM_QEMU})

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config must not answer with the build machine's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)

# The .deb's architecture; dpkg here would name the build machine's.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
