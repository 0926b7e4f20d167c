# Compile options for the libFuzzer targets in fuzz/, built with clang:
# everything they link is built with coverage and the sanitizers as well,
# so a fault inside the program's own modules is found, not only in the
# fuzz harness.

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
endif()
