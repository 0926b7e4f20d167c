# What `cmake --install` puts on the machine, and what the Debian package
# (debian/, built by debhelper) installs of the same: the program, its
# settings, its systemd unit and manual pages. Nothing is enabled or started
# by either; the README says how.

# A program linked with the simulated board drives no hardware: installed as
# the daemon, it would look like a monitor at work. Only builds with the
# real lgpio install or package it.
if(NOT OFM_USE_LGPIO)
  set(_ofm_no_install "this build links the simulated board, which drives no hardware, so it \
installs nothing; configure a build with the real lgpio: \
cmake --preset pi, which is -DOFM_BOARD=lgpio -DOFM_TESTS=OFF in build/ (lgpio from its \
package, or -DCMAKE_PREFIX_PATH=its prefix)")
  install(CODE "message(FATAL_ERROR \"oled-fan-monitor: ${_ofm_no_install}\")")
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
# systemd reads for /usr/local and which a staged install (DESTDIR, the package)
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

# The service's user holds the gpio and i2c groups: systemd-sysusers makes
# the ones the system lacks (Raspberry Pi OS has both, plain Debian
# neither), and device-rules gives them the devices where no rule of the
# system does. The package runs both from its postinst.
ofm_system_dir(_ofm_sysusers_dir lib/sysusers.d systemd sysusersdir "")
set(OFM_SYSUSERS_DIR ${_ofm_sysusers_dir} CACHE STRING
  "Where the groups' sysusers.d file goes; relative paths are under the install prefix")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/oled-fan-monitor.sysusers
  DESTINATION ${OFM_SYSUSERS_DIR} RENAME oled-fan-monitor.conf)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/device-rules
  DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/oled-fan-monitor)

# Installed into the running system (no DESTDIR, udevd running): the groups
# are made, and udev reads the rules and applies them to the devices at
# once, the bus's tag for systemd among them, so that the bus's device unit
# is up before the service is enabled, however soon. udevd would see a new
# rule only up to 3 s late, and an event before then without it.
install(CODE "
  execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND _uid STREQUAL 0)
    find_program(_sysusers systemd-sysusers)
    if(_sysusers)
      execute_process(COMMAND \${_sysusers} \"${PROJECT_SOURCE_DIR}/packaging/oled-fan-monitor.sysusers\"
        RESULT_VARIABLE _r)
    endif()
    execute_process(COMMAND sh \"${PROJECT_SOURCE_DIR}/packaging/device-rules\" add RESULT_VARIABLE _r)
    message(STATUS \"groups gpio and i2c, and the devices' rules, where the system lacks them; udev triggered\")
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

# The manual pages.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/oled-fan-monitor.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/oled-fan-monitor.conf.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# The licences, where Debian looks for them (/usr/share/doc/PACKAGE/copyright),
# and beside them the changelog, compressed as Debian ships it (changelog.gz).
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Made at configure time, which CHANGELOG.md's changes run again, so that
# every install has it, also of a build of the program alone.
set(_ofm_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUT=${_ofm_changelog}
  -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${_ofm_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ExecStart must name the program where this install puts it, and the prefix
# is only known at install time (cmake --install --prefix, the package's /usr), so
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
