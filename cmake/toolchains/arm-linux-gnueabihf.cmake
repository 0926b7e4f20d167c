# Cross build for Raspberry Pi OS 32-bit (armhf) with Debian's arm-linux-gnueabihf
# compilers; the target's libraries come from Debian multiarch (armhf packages
# under /usr/lib/arm-linux-gnueabihf). Test programs run under qemu-user, with the
# cross C library as the root for the dynamic loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

find_program(OFM_QEMU qemu-arm)
if(OFM_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OFM_QEMU} -L /usr/arm-linux-gnueabihf)
endif()

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config must not answer with the build machine's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)

# The .deb's architecture and its library dependencies.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
