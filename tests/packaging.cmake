# The installed unit and the Debian package, checked with systemd's and
# dpkg's own tools; 77 means a tool is missing or cannot work here, outside
# CI. Label packaging (unit is the in-process tests). A build linked with
# the simulated board installs nothing, so there they run on a build of
# their own against the real lgpio, and that this one refuses is checked.
if(OFM_USE_LGPIO)
  set(_ofm_pkg_build ${PROJECT_BINARY_DIR})
  set(_ofm_pkg_arch ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
else()
  set(_ofm_pkg_build ${PROJECT_BINARY_DIR}/package-check/build)
  find_program(OFM_DPKG dpkg)
  if(OFM_DPKG)
    execute_process(COMMAND ${OFM_DPKG} --print-architecture
      OUTPUT_VARIABLE _ofm_pkg_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  add_test(NAME package_build
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_build.sh ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR}
      ${PROJECT_BINARY_DIR}/package-check)
  set_tests_properties(package_build PROPERTIES FIXTURES_SETUP ofm_package_build
    SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS packaging)
  add_test(NAME simulated_board_installs_nothing
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_sim_install.sh ${CMAKE_COMMAND}
      ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR})
  set_tests_properties(simulated_board_installs_nothing PROPERTIES TIMEOUT 60 LABELS packaging)
endif()
add_test(NAME service_install_and_exposure
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_unit.sh ${CMAKE_COMMAND} ${_ofm_pkg_build})
add_test(NAME deb_package
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_deb.sh ${CMAKE_CPACK_COMMAND} ${_ofm_pkg_build}
    ${_ofm_pkg_build}/ofm-version.txt ${_ofm_pkg_arch} ON)
set_tests_properties(service_install_and_exposure deb_package PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS packaging)
if(NOT OFM_USE_LGPIO)
  set_tests_properties(service_install_and_exposure deb_package PROPERTIES
    FIXTURES_REQUIRED ofm_package_build)
endif()
