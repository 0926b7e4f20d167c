# ofm-view: runs the program on the simulated board and shows its panel,
# fan duty and console live in a terminal.
#   ofm-view [--png PATH] [--pipe] [PROGRAM]
add_executable(ofm-view ${CMAKE_SOURCE_DIR}/tools/ofm-view.cpp)
