# Debian's build flags (dpkg-buildflags with hardening=+all: fortified calls,
# stack protector, RELRO and BIND_NOW, PIE) for the builds that install, those
# against the real lgpio without tests, where dpkg-buildflags is there. The
# package's build has them from debhelper already and sets this OFF.
include(CMakeDependentOption)
find_program(OFM_DPKG_BUILDFLAGS dpkg-buildflags)
cmake_dependent_option(OFM_DEB_BUILDFLAGS "Add Debian's build flags (dpkg-buildflags, hardening=+all)" ON
  "OFM_USE_LGPIO;NOT OFM_TESTS;OFM_DPKG_BUILDFLAGS" OFF)
if(OFM_DEB_BUILDFLAGS)
  # A cross build takes the flags of the architecture it builds for.
  set(_ofm_host_arch "")
  if(CMAKE_CROSSCOMPILING)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine
      OUTPUT_VARIABLE _ofm_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND dpkg-architecture -t${_ofm_triplet} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE _ofm_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(_ofm_host_arch DEB_HOST_ARCH=${_ofm_arch})
  endif()
  foreach(_ofm_kind IN ITEMS CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${_ofm_host_arch}
      ${OFM_DPKG_BUILDFLAGS} --get ${_ofm_kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE _ofm_${_ofm_kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  string(APPEND CMAKE_C_FLAGS " ${_ofm_CPPFLAGS} ${_ofm_CFLAGS}")
  string(APPEND CMAKE_CXX_FLAGS " ${_ofm_CPPFLAGS} ${_ofm_CXXFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${_ofm_LDFLAGS}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${_ofm_LDFLAGS}")
  message(STATUS "oled-fan-monitor: Debian's build flags (dpkg-buildflags, hardening=+all)")
endif()
