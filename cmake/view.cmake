# ofm-view: runs the program on the simulated board and shows its panel,
# fan duty and console live in a terminal.
#   ofm-view [--png PATH] [--text PATH] [--title TEXT] [--pipe] [PROGRAM]
# Its drawing is a library of its own so that the tests can check it.
add_library(ofm_view_draw STATIC ${PROJECT_SOURCE_DIR}/tools/view_draw.cpp)
target_include_directories(ofm_view_draw PUBLIC ${PROJECT_SOURCE_DIR}/tools)
add_executable(ofm-view ${PROJECT_SOURCE_DIR}/tools/ofm-view.cpp)
target_link_libraries(ofm-view PRIVATE ofm_view_draw)
