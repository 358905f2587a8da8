# GoogleTest from Debian's sources, built for whichever target this tree compiles for.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
if(CP850_SANITIZE)
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE -fsanitize=address,undefined)
  endforeach()
endif()
include(GoogleTest)

# cp850_add_test(NAME SOURCES... LIBS...): one test program. Natively each case is its own
# ctest entry; under Wine a whole program is one entry, since every Wine start costs time.
function(cp850_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} project_options GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    # Wine may end a program that dies part way (a stack overflow) with 0: the program has passed
    # only when GoogleTest's last line says so and no test failed.
    set_tests_properties(${name} PROPERTIES TIMEOUT 900
      PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ test"
      FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900)
  endif()
endfunction()

# cp850_add_python_suite(NAME MODULE module TIMEOUT seconds [WORKING_DIRECTORY dir]
#                        [ENVIRONMENT NAME=value...]): one Python suite, `unittest` of one module,
# run in the folder that registers it (or WORKING_DIRECTORY) with the tests' shared library,
# tests/lib, on its path. The suite finds the program, the launcher that starts it under Wine
# and Wine itself through the environment, and runs in a Wine prefix of its own, so that suites
# running at once never share Wine's server, its services, its registry or its drive letters.
# A suite that ends part way may still end with 0: it has passed only when unittest has run to
# its closing "OK", and it has failed whenever unittest says FAILED.
function(cp850_add_python_suite name)
  cmake_parse_arguments(S "" "MODULE;TIMEOUT;WORKING_DIRECTORY" "ENVIRONMENT" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(NOT S_WORKING_DIRECTORY)
    set(S_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} -B -m unittest -v ${S_MODULE}
           WORKING_DIRECTORY ${S_WORKING_DIRECTORY})
  set(environment
    "CP850_EXE=$<TARGET_FILE:cp850toutf8>"
    "E2E_HELPER=$<TARGET_FILE:e2e_helper>"
    "WINE_RUN=${PROJECT_SOURCE_DIR}/scripts/wine-run"
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-${name}"
    "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/lib"
    ${S_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${S_TIMEOUT}
    ENVIRONMENT "${environment}"
    PASS_REGULAR_EXPRESSION "\nRan [0-9]+ tests? in [0-9.]+s\n\nOK( \\([^)\n]*\\))?\n"
    FAIL_REGULAR_EXPRESSION "\nFAILED \\(")
endfunction()
