# Font tables for the OLED driver, the generator that writes them from
# fonts/*.txt, and the specimen picture; their tests are in tests/.

add_library(ofm_font STATIC ${PROJECT_SOURCE_DIR}/oled/oled_font.cpp)
target_include_directories(ofm_font PUBLIC ${PROJECT_SOURCE_DIR}/oled)

# Run by hand after editing fonts/*.txt: fontgen -o oled/oled_font.cpp fonts
# (writes oled/oled_font.h beside it)
add_executable(fontgen ${PROJECT_SOURCE_DIR}/tools/fontgen.cpp)

# font_specimen docs/fonts.png
if(TARGET PNG::PNG)
  add_executable(font_specimen ${PROJECT_SOURCE_DIR}/tools/font_specimen.cpp)
  target_link_libraries(font_specimen PRIVATE ofm_font PNG::PNG)
endif()
