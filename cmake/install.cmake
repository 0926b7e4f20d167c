# What `cmake --install` puts on the machine, and the .deb that `cpack -G DEB`
# makes of the same: the program and its systemd unit. Nothing is enabled or
# started by either; the README says how.

# A program linked with the simulated board drives no hardware: installed as
# the daemon, it would look like a monitor at work. Only builds with the
# real lgpio install or package it.
if(NOT OFM_USE_LGPIO)
  set(_ofm_no_install "this build links the simulated board, which drives no hardware, so it \
installs and packages nothing; configure a build with the real lgpio: \
cmake --preset pi, which is -DOFM_BOARD=lgpio -DOFM_TESTS=OFF in build/ (lgpio from its \
package, or -DCMAKE_PREFIX_PATH=its prefix)")
  install(CODE "message(FATAL_ERROR \"oled-fan-monitor: ${_ofm_no_install}\")")
  file(WRITE ${PROJECT_BINARY_DIR}/CPackConfig.cmake
    "message(FATAL_ERROR \"oled-fan-monitor: ${_ofm_no_install}\")\n")
  file(WRITE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake
    "message(FATAL_ERROR \"oled-fan-monitor: ${_ofm_no_install}\")\n")
  return()
endif()

install(TARGETS oled-fan-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# OUT: under the /usr prefix, the directory pkg-config's VARIABLE of MODULE
# names (the system's own, followed by SUFFIX); under any other prefix, or
# where pkg-config cannot say, DEFAULT, relative to the prefix.
function(ofm_system_dir out default module variable suffix)
  set(dir ${default})
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND NOT CMAKE_CROSSCOMPILING)
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
      pkg_get_variable(found ${module} ${variable})
      if(found)
        set(dir ${found}${suffix})
      endif()
    endif()
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# The unit directory: under /usr, where systemd itself says (/lib/systemd/system
# on Debian 12); under any other prefix, PREFIX/lib/systemd/system, which
# systemd reads for /usr/local and which a staged install (DESTDIR, cpack)
# relocates with the prefix.
ofm_system_dir(_ofm_unit_dir lib/systemd/system systemd systemdsystemunitdir "")
set(OFM_SYSTEMD_UNIT_DIR ${_ofm_unit_dir} CACHE STRING
  "Where the systemd unit goes; relative paths are under the install prefix")

# udev tags I2C bus 1 for systemd, so that the unit can wait for the bus's
# device unit; like the unit, under /usr where udev says, else PREFIX/lib.
ofm_system_dir(_ofm_udev_dir lib/udev/rules.d udev udevdir /rules.d)
set(OFM_UDEV_RULES_DIR ${_ofm_udev_dir} CACHE STRING
  "Where the udev rule goes; relative paths are under the install prefix")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-oled-fan-monitor.rules
  DESTINATION ${OFM_UDEV_RULES_DIR})

# The drop-in that keeps the service's journal namespace in RAM: journald
# reads it from every systemd directory on Debian 12 and 13 (the main file
# journald@NAME.conf only from /etc on 12). Under /usr where systemd says,
# else PREFIX/lib/systemd, read for /usr/local.
ofm_system_dir(_ofm_journald_dir lib/systemd systemd systemdutildir "")
set(OFM_JOURNALD_DIR ${_ofm_journald_dir} CACHE STRING
  "Where journald's drop-in directories are; relative paths are under the install prefix")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/journald@oled-fan-monitor.conf
  DESTINATION ${OFM_JOURNALD_DIR}/journald@oled-fan-monitor.conf.d
  RENAME oled-fan-monitor.conf)

# Restart= for the namespace's journald, which systemd's template lacks: a
# drop-in beside the unit, read for /usr and /usr/local alike.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd-journald@oled-fan-monitor.service.conf
  DESTINATION ${OFM_SYSTEMD_UNIT_DIR}/systemd-journald@oled-fan-monitor.service.d
  RENAME oled-fan-monitor.conf)

# Installed into the running system (no DESTDIR, a rules directory udevd
# reads, udevd running): the new rule is read and applied to the bus at
# once, so that its device unit is up before the service is enabled,
# however soon. udevd would see a new rule only up to 3 s late, and an
# event before then without it. The package's postinst does the same.
install(CODE "
  set(_rules \"${OFM_UDEV_RULES_DIR}\")
  if(NOT IS_ABSOLUTE \"\${_rules}\")
    set(_rules \"\${CMAKE_INSTALL_PREFIX}/\${_rules}\")
  endif()
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND EXISTS /run/udev/control
     AND _rules MATCHES \"^(/etc|/run|/usr/local/lib|/usr/lib|/lib)/udev/rules.d/?\$\")
    execute_process(COMMAND udevadm control --reload RESULT_VARIABLE _r OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND udevadm trigger --settle --action=change --subsystem-match=i2c-dev
      --sysname-match=i2c-1 RESULT_VARIABLE _r OUTPUT_QUIET ERROR_QUIET)
    message(STATUS \"udev: rules reloaded, I2C bus 1 triggered\")
  endif()
")

# The settings, at the one path the program reads. A file already there is
# the user's and stays as it is; the package makes it a conffile, so that
# dpkg keeps a user's edits on upgrade.
set(_ofm_conf ${PROJECT_SOURCE_DIR}/packaging/oled-fan-monitor.conf)
install(CODE "
  if(EXISTS \"\$ENV{DESTDIR}/etc/oled-fan-monitor.conf\")
    message(STATUS \"Kept: \$ENV{DESTDIR}/etc/oled-fan-monitor.conf (the file there stays as it is)\")
  else()
    file(INSTALL DESTINATION /etc TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         FILES \"${_ofm_conf}\")
  endif()
")

# The licences, where Debian looks for them (/usr/share/doc/PACKAGE/copyright),
# and beside them the changelog, compressed as Debian ships it (changelog.gz).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Made at configure time, which CHANGELOG.md's changes run again, so that
# every install has it, also of a build of the program alone.
set(_ofm_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUT=${_ofm_changelog}
  -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${_ofm_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ExecStart must name the program where this install puts it, and the prefix
# is only known at install time (cmake --install --prefix, cpack's /usr), so
# the unit is written then.
set(_ofm_unit_in ${PROJECT_SOURCE_DIR}/packaging/oled-fan-monitor.service.in)
set(_ofm_unit_out ${PROJECT_BINARY_DIR}/packaging/oled-fan-monitor.service)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ofm_unit_in})
install(CODE "
  set(_bindir \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${_bindir}\")
    set(_bindir \"\${CMAKE_INSTALL_PREFIX}/\${_bindir}\")
  endif()
  set(_unitdir \"${OFM_SYSTEMD_UNIT_DIR}\")
  if(NOT IS_ABSOLUTE \"\${_unitdir}\")
    set(_unitdir \"\${CMAKE_INSTALL_PREFIX}/\${_unitdir}\")
  endif()
  set(OFM_UNIT_BINDIR \"\${_bindir}\")
  configure_file(\"${_ofm_unit_in}\" \"${_ofm_unit_out}\" @ONLY)
  file(INSTALL DESTINATION \"\${_unitdir}\" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"${_ofm_unit_out}\")
")

# --- the Debian package
set(CPACK_PACKAGE_NAME oled-fan-monitor)
set(CPACK_PACKAGE_VERSION ${OFM_FULL_VERSION})
set(CPACK_PACKAGE_VENDOR oled-fan-monitor)
set(CPACK_PACKAGE_CONTACT "oled-fan-monitor maintainers <oled-fan-monitor@localhost>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Raspberry Pi OLED status panel and PWM fan control")
set(CPACK_PACKAGE_DESCRIPTION
  "Once a second reads the CPU temperature and the IPv4 addresses, shows them on
a 128 x 32 OLED on I2C bus 1 and sets a PWM fan on GPIO 18 from the temperature.
Installs a systemd unit, oled-fan-monitor.service, that is not enabled.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged through DESTDIR, so that /etc, outside the prefix, lands in the
# package and never on the building machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
# Depends from the libraries the program links (liblgpio1, libc6, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# lgpio from a prefix of its own (CMAKE_PREFIX_PATH) is outside the paths
# dpkg-shlibdeps searches and owned by no package: it is shown where the
# library is, and the package that brings it on Debian and Raspberry Pi OS
# is named by hand.
if(OFM_USE_LGPIO)
  get_filename_component(_ofm_lgpio_real ${LGPIO_LIBRARY} REALPATH)
  get_filename_component(_ofm_lgpio_dir ${_ofm_lgpio_real} DIRECTORY)
  set(_ofm_lgpio_owned OFF)
  find_program(OFM_DPKG_QUERY dpkg-query)
  foreach(_f IN ITEMS ${LGPIO_LIBRARY} ${_ofm_lgpio_real})
    if(OFM_DPKG_QUERY)
      execute_process(COMMAND ${OFM_DPKG_QUERY} -S ${_f}
        RESULT_VARIABLE _ofm_r OUTPUT_QUIET ERROR_QUIET)
      if(_ofm_r EQUAL 0)
        set(_ofm_lgpio_owned ON)
      endif()
    endif()
  endforeach()
  if(NOT _ofm_lgpio_owned)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_ofm_lgpio_dir})
    set(CPACK_DEBIAN_PACKAGE_DEPENDS liblgpio1)
  endif()
endif()
# Maintainer scripts: a first install starts nothing; removal stops the
# service, an upgrade restarts it if it ran, purge removes its enablement.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/postinst
  ${PROJECT_SOURCE_DIR}/packaging/prerm
  ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  find_program(OFM_DPKG dpkg)
  if(OFM_DPKG)
    execute_process(COMMAND ${OFM_DPKG} --print-architecture
      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
