# Font tables for the OLED driver, the generator that writes them from
# fonts/*.txt, the specimen picture, and their tests.

add_library(ofm_font STATIC ${CMAKE_SOURCE_DIR}/oled/oled_font.cpp)
target_include_directories(ofm_font PUBLIC ${CMAKE_SOURCE_DIR}/oled)

# Run by hand after editing fonts/*.txt: fontgen -o oled/oled_font.cpp fonts
# (writes oled/oled_font.h beside it)
add_executable(fontgen ${CMAKE_SOURCE_DIR}/tools/fontgen.cpp)

# font_specimen docs/fonts.png
if(TARGET PNG::PNG)
  add_executable(font_specimen ${CMAKE_SOURCE_DIR}/tools/font_specimen.cpp)
  target_link_libraries(font_specimen PRIVATE ofm_font PNG::PNG)
endif()

if(TARGET GTest::gtest_main)
  # The tests start fontgen through the shell, which cannot run a cross-built
  # program by itself.
  set(OFM_FONTGEN_COMMAND $<TARGET_FILE:fontgen>)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _ofm_emulator)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fontgen-emulated
      CONTENT "#!/bin/sh\nexec ${_ofm_emulator} '$<TARGET_FILE:fontgen>' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(OFM_FONTGEN_COMMAND ${CMAKE_BINARY_DIR}/fontgen-emulated)
  endif()
  include(GoogleTest)
  add_executable(test_fonts ${CMAKE_SOURCE_DIR}/tests/test_fonts.cpp)
  target_link_libraries(test_fonts PRIVATE ofm_font GTest::gtest_main)
  target_compile_definitions(test_fonts PRIVATE
    OFM_FONTS_DIR="${CMAKE_SOURCE_DIR}/fonts"
    OFM_FONTGEN="${OFM_FONTGEN_COMMAND}")
  add_dependencies(test_fonts fontgen)
  gtest_discover_tests(test_fonts PROPERTIES LABELS unit)

  # The committed tables and their header must be what the text sources give.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fonts-generated)
  add_test(NAME font_tables_generate
    COMMAND fontgen -o ${CMAKE_BINARY_DIR}/fonts-generated/oled_font.cpp ${CMAKE_SOURCE_DIR}/fonts)
  add_test(NAME font_tables_current
    COMMAND ${CMAKE_COMMAND} -E compare_files
      ${CMAKE_BINARY_DIR}/fonts-generated/oled_font.cpp ${CMAKE_SOURCE_DIR}/oled/oled_font.cpp)
  add_test(NAME font_header_current
    COMMAND ${CMAKE_COMMAND} -E compare_files
      ${CMAKE_BINARY_DIR}/fonts-generated/oled_font.h ${CMAKE_SOURCE_DIR}/oled/oled_font.h)
  set_tests_properties(font_tables_generate PROPERTIES FIXTURES_SETUP font_tables)
  set_tests_properties(font_tables_current font_header_current
    PROPERTIES FIXTURES_REQUIRED font_tables)
  set_tests_properties(font_tables_generate font_tables_current font_header_current
    PROPERTIES LABELS unit)
endif()
