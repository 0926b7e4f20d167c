# Font tables for the OLED driver, the generator that writes them from
# fonts/*.txt, the specimen picture, and their tests.

add_library(ofm_font STATIC ${CMAKE_SOURCE_DIR}/oled/oled_font.cpp)
target_include_directories(ofm_font PUBLIC ${CMAKE_SOURCE_DIR}/oled)

# Run by hand after editing fonts/*.txt: fontgen -o oled/oled_font.cpp fonts
add_executable(fontgen ${CMAKE_SOURCE_DIR}/tools/fontgen.cpp)

# font_specimen docs/fonts.png
add_executable(font_specimen ${CMAKE_SOURCE_DIR}/tools/font_specimen.cpp)
target_link_libraries(font_specimen PRIVATE ofm_font PNG::PNG)

if(TARGET GTest::gtest_main)
  include(GoogleTest)
  add_executable(test_fonts ${CMAKE_SOURCE_DIR}/tests/test_fonts.cpp)
  target_link_libraries(test_fonts PRIVATE ofm_font GTest::gtest_main)
  target_compile_definitions(test_fonts PRIVATE
    OFM_FONTS_DIR="${CMAKE_SOURCE_DIR}/fonts"
    OFM_FONTGEN="$<TARGET_FILE:fontgen>")
  add_dependencies(test_fonts fontgen)
  gtest_discover_tests(test_fonts)

  # The committed tables must be what the text sources give.
  add_test(NAME font_tables_generate
    COMMAND fontgen -o ${CMAKE_BINARY_DIR}/oled_font.generated.cpp ${CMAKE_SOURCE_DIR}/fonts)
  add_test(NAME font_tables_current
    COMMAND ${CMAKE_COMMAND} -E compare_files
      ${CMAKE_BINARY_DIR}/oled_font.generated.cpp ${CMAKE_SOURCE_DIR}/oled/oled_font.cpp)
  set_tests_properties(font_tables_generate PROPERTIES FIXTURES_SETUP font_tables)
  set_tests_properties(font_tables_current PROPERTIES FIXTURES_REQUIRED font_tables)
endif()
