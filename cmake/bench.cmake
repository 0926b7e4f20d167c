# Benchmarks of one monitor cycle and its parts on the simulated board
# (Google Benchmark). Built with everything else, never run by the tests:
# .ci/bench runs them briefly, tools/measure-cycle counts what a cycle costs.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(ofm-bench ${PROJECT_SOURCE_DIR}/bench/bench_cycle.cpp)
  target_link_libraries(ofm-bench PRIVATE ofm_main_linked ofm_sim benchmark::benchmark)
  set_target_properties(ofm-bench PROPERTIES OFM_SIMULATED ON)
else()
  message(STATUS "oled-fan-monitor: Google Benchmark not found, no benchmarks (libbenchmark-dev)")
endif()
