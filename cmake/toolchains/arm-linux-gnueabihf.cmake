# Cross build for Raspberry Pi OS 32-bit (armhf) with Debian's arm-linux-gnueabihf
# compilers and multiarch libraries.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(OFM_TRIPLET arm-linux-gnueabihf)
set(OFM_QEMU_NAME qemu-arm)
# GCC's note that an ABI detail changed in GCC 7.1 concerns mixing objects
# built by compilers older than that; every object here comes from one.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
