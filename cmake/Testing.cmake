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

# The Wine prefixes of the Windows tests: one for the unit and console tests (scripts/wine-run's
# own), and one for each Python suite. scripts/wine10 shows Wine 10 a folder of its own here.
set(CP850_WINE_PREFIXES ${CMAKE_BINARY_DIR}/prefixes)

# cp850_add_test_cases(TARGET [TEST_PREFIX prefix] [LIST_TIMEOUT seconds] [PROPERTIES ...]): each
# case of a GoogleTest program its own ctest entry, run through the target's emulator, if any.
# ctest lists the cases (cmake/TestCases.cmake), so that the tree needs no module of the CMake
# that configured it when a ctest of another version runs its tests.
function(cp850_add_test_cases target)
  cmake_parse_arguments(D "" "TEST_PREFIX;LIST_TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT D_LIST_TIMEOUT)
    set(D_LIST_TIMEOUT 60)
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake)
  file(GENERATE OUTPUT ${file} CONTENT "set(program [==[$<TARGET_FILE:${target}>]==])
set(emulator [==[$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>]==])
set(test_prefix [==[${D_TEST_PREFIX}]==])
set(properties [==[${D_PROPERTIES}]==])
set(list_timeout ${D_LIST_TIMEOUT})
include([==[${PROJECT_SOURCE_DIR}/cmake/TestCases.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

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
    cp850_add_test_cases(${name} PROPERTIES TIMEOUT 900)
  endif()
endfunction()

# cp850_add_python_suite(NAME MODULE module TIMEOUT seconds [WORKING_DIRECTORY dir]
#                        [ENVIRONMENT NAME=value...]): one Python suite, `unittest` of one module,
# run in the folder that registers it (or WORKING_DIRECTORY) with the tests' shared library,
# tests/lib, on its path, by the python3 that ctest finds (the host's, or the one in the root of
# scripts/wine10). The suite finds the program, the launcher that starts it under Wine and Wine
# itself through the environment, and runs in a Wine prefix of its own, so that suites running
# at once never share Wine's server, its services, its registry or its drive letters.
# A suite that ends part way may still end with 0: it has passed only when unittest has run to
# its closing "OK", and it has failed whenever unittest says FAILED.
function(cp850_add_python_suite name)
  cmake_parse_arguments(S "" "MODULE;TIMEOUT;WORKING_DIRECTORY" "ENVIRONMENT" ${ARGN})
  if(NOT S_WORKING_DIRECTORY)
    set(S_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  add_test(NAME ${name} COMMAND python3 -B -m unittest -v ${S_MODULE}
           WORKING_DIRECTORY ${S_WORKING_DIRECTORY})
  set(environment
    "CP850_EXE=$<TARGET_FILE:cp850toutf8>"
    "E2E_HELPER=$<TARGET_FILE:e2e_helper>"
    "WINE_RUN=${PROJECT_SOURCE_DIR}/scripts/wine-run"
    "WINEPREFIX=${CP850_WINE_PREFIXES}/${name}"
    "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/lib"
    ${S_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${S_TIMEOUT}
    ENVIRONMENT "${environment}"
    PASS_REGULAR_EXPRESSION "\nRan [0-9]+ tests? in [0-9.]+s\n\nOK( \\([^)\n]*\\))?\n"
    FAIL_REGULAR_EXPRESSION "\nFAILED \\(")
endfunction()
