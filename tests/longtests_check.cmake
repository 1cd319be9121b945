# Run by the test suite.LongTestsAreNamed (cmake -DFOLDER=<build folder>
# -P): every test that tests/longtests.cmake names is a test of the build
# (one of the tests its programs listed, in <program>[1]_tests.cmake, or a
# program run whole), so that a renamed or removed test does not silently
# lose its place at the start.
file(STRINGS "${FOLDER}/longtests_names.txt" names)
set(missing "")
file(READ "${FOLDER}/CTestTestfile.cmake" whole_programs)
foreach(name IN LISTS names)
  # A program that runs whole is a test of its own, named alone.
  if(NOT name MATCHES "[.]")
    string(FIND "${whole_programs}" "add_test([=[${name}]=] " at)
    if(at EQUAL -1)
      string(APPEND missing "  ${name} (no test runs the program whole)\n")
    endif()
    continue()
  endif()
  string(REGEX MATCH "^[^.]+" program "${name}")
  set(listing "${FOLDER}/${program}[1]_tests.cmake")
  if(NOT EXISTS "${listing}")
    string(APPEND missing "  ${name} (no listing of ${program})\n")
    continue()
  endif()
  file(READ "${listing}" tests)
  string(FIND "${tests}" "add_test([=[${name}]=]" at)
  if(at EQUAL -1)
    string(APPEND missing "  ${name}\n")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "tests/longtests.cmake names tests the build does not hold:\n${missing}")
endif()
list(LENGTH names count)
message(STATUS "${count} long tests named, each a test of the build")
