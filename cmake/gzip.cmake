# cmake -DIN=FILE -DOUT=FILE.gz -P gzip.cmake: FILE compressed as Debian
# compresses documentation (gzip -9n: no name or time stamp inside, so the
# same text gives the same bytes).
find_program(_gzip gzip REQUIRED)
execute_process(COMMAND ${_gzip} -9nc INPUT_FILE ${IN} OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of ${IN} failed")
endif()
file(RENAME ${OUT}.tmp ${OUT})
