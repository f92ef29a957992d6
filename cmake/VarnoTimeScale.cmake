# Read by CTest (from the files VarnoSuites.cmake and varno_test_timeout
# write) when the tests run: sets varno_whole to VARNO_TEST_TIME_SCALE
# rounded up to a whole number, 1 when unset or not a positive number. Every
# CTest time-out is multiplied by it; the tests' own waits read the same
# variable (tests/fixtures/TestTime.h).
set(varno_scale "$ENV{VARNO_TEST_TIME_SCALE}")
if(NOT varno_scale MATCHES "^[0-9]+(\\.[0-9]+)?$" OR varno_scale MATCHES "^0+(\\.0*)?$")
  set(varno_scale 1)
endif()
string(REGEX REPLACE "\\..*$" "" varno_whole "${varno_scale}")
if(varno_whole STREQUAL "")
  set(varno_whole 0)
endif()
if(varno_scale MATCHES "\\.[0-9]*[1-9]")
  math(EXPR varno_whole "${varno_whole} + 1")
endif()
