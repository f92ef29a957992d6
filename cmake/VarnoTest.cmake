# varno_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>] [NETNS])
# One GoogleTest executable, registered with CTest. Tests run with the
# offscreen Qt platform so no display is needed. NETNS runs the executable
# inside a private network namespace of its own (loopback only), for tests
# that need a fixed port such as 21.
function(varno_add_test)
  cmake_parse_arguments(T "NETNS" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(T_NETNS)
    add_test(NAME ${T_NAME}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/in-netns $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VARNO_SOURCE_DIR=${PROJECT_SOURCE_DIR};VARNO_BINARY_DIR=${PROJECT_BINARY_DIR}"
    TIMEOUT 300)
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
