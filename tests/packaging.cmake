# The installed unit and the Debian package, checked with systemd's and
# dpkg's own tools; 77 means a tool is missing or cannot work here, outside
# CI. Label packaging (unit is the in-process tests).
add_test(NAME service_install_and_exposure
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_unit.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR})
add_test(NAME deb_package
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_deb.sh ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR}
    ${PROJECT_VERSION} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} ${OFM_USE_LGPIO})
set_tests_properties(service_install_and_exposure deb_package PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS packaging)
