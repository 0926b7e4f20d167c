# The installed unit and the Debian package, checked with systemd's, dpkg's
# and Debian's own tools; 77 means a tool is missing or cannot work here,
# outside CI. Label packaging (unit is the in-process tests). They run on
# builds of their own against the real lgpio (tests/package_build.sh); a
# build linked with the simulated board refuses to install, which is
# checked there.
find_program(OFM_DPKG dpkg)
if(OFM_DPKG)
  execute_process(COMMAND ${OFM_DPKG} --print-architecture
    OUTPUT_VARIABLE _ofm_pkg_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(_ofm_pkg_work ${PROJECT_BINARY_DIR}/package-check)
add_test(NAME package_build
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_build.sh ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR} ${_ofm_pkg_work})
set_tests_properties(package_build PROPERTIES FIXTURES_SETUP ofm_package_build
  SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS packaging)
if(NOT OFM_USE_LGPIO)
  add_test(NAME simulated_board_installs_nothing
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_sim_install.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR})
  set_tests_properties(simulated_board_installs_nothing PROPERTIES TIMEOUT 60 LABELS packaging)
endif()
add_test(NAME service_install_and_exposure
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_unit.sh ${CMAKE_COMMAND} ${_ofm_pkg_work}/build)
add_test(NAME deb_package
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_deb.sh ${_ofm_pkg_work}/deb ${_ofm_pkg_work}/build/ofm-version.txt
    ${_ofm_pkg_arch})
# The install's udev trigger reaches every subsystem the package's rules match.
add_test(NAME deb_udev_trigger
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_udev_trigger.sh ${_ofm_pkg_work}/deb)
set_tests_properties(service_install_and_exposure deb_package deb_udev_trigger PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS packaging FIXTURES_REQUIRED ofm_package_build)
