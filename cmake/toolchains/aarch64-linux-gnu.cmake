# Cross build for Raspberry Pi OS 64-bit (arm64) with Debian's aarch64-linux-gnu
# compilers and multiarch libraries.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(OFM_TRIPLET aarch64-linux-gnu)
set(OFM_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
