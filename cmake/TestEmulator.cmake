# Programs that tests start as child processes (ubusd, the daemons, the peers
# in tools/) are target programs too. In a cross build the kernel cannot run
# them (no binfmt_misc), so a test must start them through the emulator:
#
#   TEST_EMULATOR              CMake list, e.g. qemu-mipsel;-L;/usr/mipsel-linux-gnu;-E;...
#                              empty in a native build
#   environment TEST_EMULATOR  the same words joined by blanks, set for every
#                              test that ctest runs (unset in a native build,
#                              so scripts use ${TEST_EMULATOR:-})
#
# A test prepends the words of $TEST_EMULATOR (split at blanks) to the argument
# vector of each program it execs; a shell script writes $TEST_EMULATOR
# unquoted before the program. Test executables themselves already run through
# CMAKE_CROSSCOMPILING_EMULATOR.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(TEST_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
  # gtest_discover_tests lists the tests when ctest starts rather than
  # right after linking, where an emulated start under a parallel build can
  # exceed the discovery timeout.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
else()
  set(TEST_EMULATOR "")
endif()
list(JOIN TEST_EMULATOR " " TEST_EMULATOR_STRING)

# ctest reads this file before it runs any test, and the tests inherit its
# environment.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/TestEmulator.ctest.cmake
     CONTENT "set(ENV{TEST_EMULATOR} [==[@TEST_EMULATOR_STRING@]==])\n" @ONLY)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
             ${CMAKE_BINARY_DIR}/TestEmulator.ctest.cmake)
