# tool_test(NAME SOURCES file... LIBS lib...)
# One GoogleTest executable, registered with CTest test by test. Test
# binaries live beside the build, not in bin/, so bin/ holds the programs only.
# Every test program shares one main (tests/support/test_main.cpp), which
# gives each run a folder of its own under TMPDIR and removes it on success.
function(tool_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE TOOLS_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "TOOLS_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
