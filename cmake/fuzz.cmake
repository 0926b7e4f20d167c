# libFuzzer targets in fuzz/, built with clang: the temperature parse, the
# interface walk and the drawing functions. Everything they link is built
# with coverage and the sanitizers as well, so a fault inside the program's
# own modules is found, not only in the fuzz harness.

option(OFM_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang++)" OFF)

if(OFM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OFM_FUZZ needs clang: configure with "
                        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(OFM_SANITIZE)
    message(FATAL_ERROR "OFM_FUZZ already builds with ASan and UBSan; leave OFM_SANITIZE off")
  endif()
  set(OFM_FUZZ_SANITIZERS
    -fsanitize=address,undefined
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_compile_options(${OFM_FUZZ_SANITIZERS} -fsanitize=fuzzer-no-link)
  add_link_options(${OFM_FUZZ_SANITIZERS})

  # The libraries are defined further down; names resolve at generation.
  # Each target links the modules it calls, and the simulated board with them.
  function(ofm_fuzz_target name)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/fuzz/${name}.cpp)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARGN})
    set_target_properties(${name} PROPERTIES OFM_SIMULATED ON)
  endfunction()

  # The readings come from the monitor's own module.
  ofm_fuzz_target(fuzz_temp ofm_main_linked)
  ofm_fuzz_target(fuzz_ifaddrs ofm_main_linked)
  ofm_fuzz_target(fuzz_draw ofm_oled)
endif()
