# The targets of a daemon and of its tests, made the same way for every
# daemon.
#
# add_daemon(NAME SOURCES file... LIBRARIES target...)
#   NAME_core, a static library of everything but main() (the tests, fuzz
#   targets and benchmarks link it; its src/ folder is the include root), and
#   the program NAME, src/main.cpp on that library, installed to sbin.
#
# daemon_test(DAEMON TARGET [THREADED] [TIMEOUT seconds] SOURCES file...)
#   A gtest program on DAEMON_core and the shared test helpers (test_files).
#   Its cases are named "DAEMON.<suite>.<case>" (ctest -R '^DAEMON\.') and
#   labelled DAEMON, or "threaded" where they start threads, so that the TSan
#   stage runs them. TIMEOUT defaults to DAEMON_TEST_TIMEOUT where a tests
#   folder sets it, else 60 seconds. Further libraries and definitions are
#   added to TARGET as usual.

function(add_daemon name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name}_core STATIC ${ARG_SOURCES})
  target_include_directories(${name}_core PUBLIC src)
  target_link_libraries(${name}_core PUBLIC ${ARG_LIBRARIES})
  add_executable(${name} src/main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_core)
  small_code(${name}_core ${name})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
endfunction()

function(daemon_test daemon name)
  cmake_parse_arguments(ARG "THREADED" "TIMEOUT" "SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${daemon}_core test_files GTest::gtest_main)
  set(label ${daemon})
  if(ARG_THREADED)
    set(label threaded)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
    if(DAEMON_TEST_TIMEOUT)
      set(ARG_TIMEOUT ${DAEMON_TEST_TIMEOUT})
    endif()
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX ${daemon}.
    PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# test_programs(TARGET MACRO=program ...)
#   Gives an end-to-end test the path of each program target it starts, as
#   the definition MACRO="<path>", and builds those programs before it. The
#   usual ones: UBUSD_BIN=OpenWrt::ubusd, UBUS_BIN=OpenWrt::ubus-cli and
#   <DAEMON>_BIN=<daemon>.
function(test_programs name)
  foreach(entry ${ARGN})
    string(REPLACE "=" ";" entry ${entry})
    list(GET entry 0 macro)
    list(GET entry 1 program)
    target_compile_definitions(${name} PRIVATE ${macro}="$<TARGET_FILE:${program}>")
    add_dependencies(${name} ${program})
  endforeach()
endfunction()
