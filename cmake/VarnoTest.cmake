# varno_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>] [NETNS]
#                [TIMEOUT <seconds>] [LABELS <labels...>] [SPLIT <suites...>])
# One GoogleTest executable, registered with CTest as one entry per suite
# ("<name>.<Suite>", labelled <name>), or per test case for the suites named
# in SPLIT. Tests run with the offscreen Qt platform so no display is
# needed. NETNS runs the executable inside a private network namespace of its
# own (loopback only), for tests that need a fixed port such as 21. TIMEOUT
# (default 300 s) is per entry and is multiplied by VARNO_TEST_TIME_SCALE.
function(varno_add_test)
  cmake_parse_arguments(T "NETNS" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;SPLIT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(launcher "")
  set(labels ${T_LABELS})
  if(T_NETNS)
    set(launcher ${PROJECT_SOURCE_DIR}/tests/fixtures/in-netns)
    list(APPEND labels netns)
  endif()
  # One CTest entry per suite (see VarnoSuites.cmake), written when the
  # program is linked and read by CTest through a small include that stands
  # for the program until it is built.
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_suites.cmake)
  set(environment "QT_QPA_PLATFORM=offscreen|VARNO_SOURCE_DIR=${PROJECT_SOURCE_DIR}|VARNO_BINARY_DIR=${PROJECT_BINARY_DIR}")
  string(REPLACE ";" "|" label_text "${labels}")
  string(REPLACE ";" "|" split_text "${T_SPLIT}")
  add_custom_command(TARGET ${T_NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${T_NAME}> -DNAME=${T_NAME} -DOUT=${suites}
            -DTIMEOUT=${T_TIMEOUT} "-DLABELS=${label_text}" "-DENVIRONMENT=${environment}"
            "-DLAUNCHER=${launcher}" "-DSPLIT=${split_text}"
            -P ${PROJECT_SOURCE_DIR}/cmake/VarnoSuites.cmake
    BYPRODUCTS ${suites}
    VERBATIM)
  set_property(TARGET ${T_NAME} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/VarnoSuites.cmake)
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_include.cmake)
  file(WRITE ${stub}
    "if(EXISTS \"${suites}\")\n  include(\"${suites}\")\nelse()\n"
    "  add_test(${T_NAME}_NOT_BUILT ${T_NAME}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${stub})
endfunction()

# varno_test_timeout(<test> <seconds>): the time-out of a test that is not a
# GoogleTest program, scaled like theirs by VARNO_TEST_TIME_SCALE when CTest
# runs.
function(varno_test_timeout TEST SECONDS)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${TEST}_timeout.cmake)
  file(WRITE ${file} "include([==[${PROJECT_SOURCE_DIR}/cmake/VarnoTimeScale.cmake]==])\n")
  file(APPEND ${file} "math(EXPR varno_timeout \"${SECONDS} * \${varno_whole}\")\n"
                      "set_tests_properties([==[${TEST}]==] PROPERTIES TIMEOUT \${varno_timeout})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# varno_module(<library> <folder> LIBS <libs...>): a static library of every
# .cpp in the folder (not below it), and one test program of every *Test.cpp
# in <folder>/tests, linked to the library.
function(varno_module LIB)
  cmake_parse_arguments(M "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  add_library(${LIB} STATIC ${srcs})
  target_include_directories(${LIB} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${LIB} PUBLIC ${M_LIBS})
  set_target_properties(${LIB} PROPERTIES AUTOMOC ON)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*Test.cpp)
  if(tests)
    varno_add_test(NAME ${LIB}_tests SOURCES ${tests} LIBS ${LIB} ${M_TEST_LIBS})
    set_target_properties(${LIB}_tests PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# varno_screen_module(<library> CORE <library>): every .cpp of the folder,
# which show windows, as a static library over the core library and Qt's
# widgets. The same files go into the engine's windows library too
# (VARNO_SCREEN_SOURCES), which finds the core in the engine program itself
# (see engine/CMakeLists.txt).
function(varno_screen_module LIB)
  cmake_parse_arguments(M "" "" "CORE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${LIB} STATIC ${srcs})
  target_include_directories(${LIB} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${LIB} PUBLIC ${M_CORE} Qt6::Widgets)
  set_target_properties(${LIB} PROPERTIES AUTOMOC ON)
  set_property(GLOBAL APPEND PROPERTY VARNO_SCREEN_SOURCES ${srcs})
endfunction()
