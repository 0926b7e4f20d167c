# Benchmarks of one monitor cycle and its parts on the simulated board
# (Google Benchmark). Built with everything else, never run by the tests:
# .ci/bench runs them briefly, tools/measure-cycle counts what a cycle costs.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(ofm-bench ${CMAKE_SOURCE_DIR}/bench/bench_cycle.cpp)
  target_link_libraries(ofm-bench PRIVATE ofm_main_linked ofm_oled ofm_board ofm_sim
    benchmark::benchmark)
else()
  message(STATUS "oled-fan-monitor: Google Benchmark not found, no benchmarks (libbenchmark-dev)")
endif()
