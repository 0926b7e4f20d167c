# Cross build for Raspberry Pi OS 64-bit (arm64) with Debian's aarch64-linux-gnu
# compilers; the target's libraries come from Debian multiarch (arm64 packages
# under /usr/lib/aarch64-linux-gnu). Test programs run under qemu-user, with the
# cross C library as the root for the dynamic loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

find_program(OFM_QEMU qemu-aarch64)
if(OFM_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OFM_QEMU} -L /usr/aarch64-linux-gnu)
endif()

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config must not answer with the build machine's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The .deb's architecture and its library dependencies.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
