# Run after a test program is linked (cmake -P): lists its GoogleTest suites
# and writes one CTest entry per suite into OUT, so that CTest's parallel run
# spreads a long program over the cores and a time-out names the suite that
# hung. Suites named in SPLIT get one entry per test case instead.
#
# Inputs (-D): EXE, NAME, OUT, TIMEOUT (seconds at a time scale of 1),
# LABELS and ENVIRONMENT ("|"-separated), LAUNCHER (optional), SPLIT
# ("|"-separated suite names, optional).
#
# The written file is read by CTest itself, so the time-out is scaled when
# the tests run: by VARNO_TEST_TIME_SCALE (default 1) in CTest's environment.

set(ENV{ASAN_OPTIONS} "detect_leaks=0")
set(ENV{QT_QPA_PLATFORM} "offscreen")
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NAME}: --gtest_list_tests failed (${rc}): ${errors}")
endif()

string(REPLACE "|" ";" labels "${LABELS}")
string(REPLACE "|" ";" split "${SPLIT}")
string(REPLACE "|" ";" environment "${ENVIRONMENT}")

string(REPLACE "\n" ";" lines "${listing}")
set(entries "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ \t]*#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[A-Za-z0-9_/]+\\.$")
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    list(FIND split "${suite}" at)
    if(at EQUAL -1)
      list(APPEND entries "${suite}|${suite}.*")
    endif()
  elseif(line MATCHES "^  [^ ]" AND NOT suite STREQUAL "")
    string(STRIP "${line}" test)
    list(FIND split "${suite}" at)
    if(NOT at EQUAL -1)
      list(APPEND entries "${suite}.${test}|${suite}.${test}")
    endif()
  endif()
endforeach()

# The scale is read when CTest runs, not when the program was built.
set(text "# Written by VarnoSuites.cmake from ${NAME} --gtest_list_tests; do not edit.\n")
string(APPEND text "include([==[${CMAKE_CURRENT_LIST_DIR}/VarnoTimeScale.cmake]==])\n")
string(APPEND text "math(EXPR varno_timeout \"${TIMEOUT} * \${varno_whole}\")\n")
set(all_labels ${NAME} ${labels})
if(entries STREQUAL "")
  list(APPEND entries "all|*")
endif()
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 title)
  list(GET parts 1 filter)
  set(test_name "${NAME}.${title}")
  set(launcher "")
  if(LAUNCHER)
    set(launcher "[==[${LAUNCHER}]==] ")
  endif()
  string(APPEND text "add_test([==[${test_name}]==] ${launcher}[==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND text "set_tests_properties([==[${test_name}]==] PROPERTIES TIMEOUT \${varno_timeout}"
                     " ENVIRONMENT [==[${environment}]==] LABELS [==[${all_labels}]==])\n")
endforeach()
file(WRITE "${OUT}.new" "${text}")
file(RENAME "${OUT}.new" "${OUT}")
