# AddressSanitizer and UndefinedBehaviorSanitizer over every target: the
# program, the simulated board, the tools and the tests. Any report ends the
# process with an error instead of letting it run on.

option(OFM_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(OFM_SANITIZE)
  set(OFM_SANITIZE_FLAGS
    -fsanitize=address,undefined
    # Not in GCC's undefined group: a double too large for the integer it
    # is converted to.
    -fsanitize=float-cast-overflow
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_compile_options(${OFM_SANITIZE_FLAGS})
  add_link_options(${OFM_SANITIZE_FLAGS})
endif()
