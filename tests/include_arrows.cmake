# The arrows between libraries, enforced by the build: a source of a library
# sees exactly the include path that library's own sources see, so a header
# of a library it does not link is not found, while those of the libraries
# it links are. Each case is a target outside the default build; its test
# builds it. velta's rooms (tests/rooms) and quadsim's libraries (tests/sim)
# use it.
include_guard(GLOBAL)

# include_arrow_case(EXPECT TEST_PREFIX TARGET_PREFIX "library|header|library of the header")
# EXPECT is right_way (the header must compile) or wrong_way (it must not be
# found); the library's target is TARGET_PREFIX followed by its name; the
# test is TEST_PREFIX.EXPECT.LIBRARY_includes_HEADERLIBRARY_STEM.
function(include_arrow_case expect test_prefix target_prefix entry)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 library)
  list(GET fields 1 header)
  list(GET fields 2 header_library)
  string(REGEX REPLACE "\\.hpp$" "" stem "${header}")
  set(library_target ${target_prefix}${library})
  set(target ${library_target}_includes_${stem})
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/include_case.cpp)
  # What the library's own sources see, and nothing else.
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library_target},INCLUDE_DIRECTORIES>)
  target_link_libraries(${target} PRIVATE ${library_target})
  target_compile_definitions(${target} PRIVATE "CASE_HEADER=\"${header}\"")
  set(test ${test_prefix}.${expect}.${library}_includes_${header_library}_${stem})
  add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target ${target})
  # The builds share the tree's dependency checks: one at a time.
  set_tests_properties(${test} PROPERTIES TIMEOUT 120 RESOURCE_LOCK velta_build_tree)
  if(expect STREQUAL "wrong_way")
    # Only the missing header counts, as GCC or clang reports it: any other
    # failure of the build fails the test.
    string(REPLACE "." "\\." header_pattern "${header}")
    set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION
      "${header_pattern}: No such file or directory;'${header_pattern}' file not found")
  endif()
endfunction()
