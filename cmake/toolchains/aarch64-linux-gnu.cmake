# Cross build for Raspberry Pi OS 64-bit (arm64) with Debian's aarch64-linux-gnu
# compilers. The target's libraries, the C library included, come from Debian
# multiarch (packages of that architecture, under /usr/lib/aarch64-linux-gnu).
# Test programs run under qemu-user on those same libraries: with
# `-L /usr/aarch64-linux-gnu` the cross compiler's older loader would be paired
# with multiarch's newer libc, and a forked child then hangs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

find_program(OFM_QEMU qemu-aarch64)
if(NOT OFM_QEMU)
  set(OFM_QEMU qemu-aarch64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${OFM_QEMU})

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config must not answer with the build machine's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The .deb's architecture; dpkg here would name the build machine's.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
