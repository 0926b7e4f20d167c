# What both cross toolchains share, for the triplet OFM_TRIPLET (Debian's
# multiarch name) and the user-mode emulator OFM_QEMU_NAME, which the
# including file sets first.
# The target's libraries, the C library included, come from Debian multiarch
# (packages of that architecture, under /usr/lib/OFM_TRIPLET). Test programs
# run under qemu-user on those same libraries: with `-L /usr/OFM_TRIPLET` the
# cross compiler's older loader would be paired with multiarch's newer libc,
# and a forked child then hangs.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${OFM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${OFM_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${OFM_TRIPLET})

find_program(OFM_QEMU ${OFM_QEMU_NAME})
if(NOT OFM_QEMU)
  set(OFM_QEMU ${OFM_QEMU_NAME})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${OFM_QEMU})

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${OFM_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config must not answer with the build machine's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${OFM_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
