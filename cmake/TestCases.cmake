# Read by ctest, not by CMake: registers each case of a GoogleTest program as a test of its own.
# cp850_add_test_cases (Testing.cmake) writes the file that sets the variables below and includes
# this one. It needs nothing of the CMake that configured the tree, so the same tree's tests run
# under a ctest of another version (scripts/wine10).
#
#   program     the test program
#   emulator    what runs it (Wine, a console for it), empty for a native program
#   test_prefix put before each case's name
#   properties  further test properties, as set_tests_properties takes them
#   list_timeout seconds the listing of the cases may take
#
# The cases are listed by the program itself, once for each build of it; the list is kept beside
# the program.

set(_list "${program}.cases")
get_filename_component(_name "${program}" NAME_WE)
if(NOT EXISTS "${program}")
  add_test("${test_prefix}${_name}_NOT_BUILT" sh -c "echo \"$0 is not built\"; exit 1" "${program}")
  return()
endif()
if(NOT EXISTS "${_list}" OR "${program}" IS_NEWER_THAN "${_list}")
  execute_process(COMMAND ${emulator} "${program}" --gtest_list_tests
                  OUTPUT_VARIABLE _output ERROR_VARIABLE _errors RESULT_VARIABLE _result
                  TIMEOUT ${list_timeout})
  set(_cases "")
  set(_suite "")
  set(_unread "")
  string(REPLACE "\r" "" _output "${_output}")
  string(REPLACE ";" "\\;" _output "${_output}")
  string(REPLACE "\n" ";" _lines "${_output}")
  foreach(_line IN LISTS _lines)
    # "Suite." then "  Case" lines; parameterised ones carry a comment after "#".
    if(_line MATCHES "^([A-Za-z0-9_/]+)\\.( +#.*)?$")
      set(_suite "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^  ([A-Za-z0-9_/]+)( +#.*)?$" AND NOT _suite STREQUAL "")
      list(APPEND _cases "${_suite}.${CMAKE_MATCH_1}")
    elseif(NOT _line STREQUAL "" AND NOT _line MATCHES "^Running main\\(\\) from ")
      set(_unread "${_line}")
    endif()
  endforeach()
  if(NOT _result STREQUAL "0" OR _cases STREQUAL "" OR NOT _unread STREQUAL "")
    # A listing that failed is a failing test that says why, never no tests at all.
    add_test("${test_prefix}${_name}_NOT_LISTED" sh -c "printf '%s\\n' \"$0\"; exit 1"
             "listing the cases of ${program} ended with ${_result}; line not understood: '${_unread}'; its error output: ${_errors}")
    return()
  endif()
  string(RANDOM LENGTH 12 _token)
  string(REPLACE ";" "\n" _text "${_cases}")
  file(WRITE "${_list}.${_token}" "${_text}\n")
  # Two ctest runs at once (under two Wines) may list at once: each puts a whole list in place.
  file(RENAME "${_list}.${_token}" "${_list}")
endif()

file(STRINGS "${_list}" _cases)
foreach(_case IN LISTS _cases)
  string(REGEX REPLACE "([.+*?()|^$])" "\\\\\\1" _pattern "${_case}")
  add_test("${test_prefix}${_case}" ${emulator} "${program}" "--gtest_filter=${_case}")
  # A case has passed only when its own end line and the program's closing line say so: a program
  # that died part way, even with 0, printed neither, and Wine may end such a program with 0.
  set_tests_properties("${test_prefix}${_case}" PROPERTIES ${properties}
    PASS_REGULAR_EXPRESSION "\\[       OK \\] ${_pattern} \\([0-9]+ ms\\)\n.*\\[  PASSED  \\] 1 test\\."
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] ${_pattern} \\("
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
endforeach()
