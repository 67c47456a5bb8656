# One CTest test for each GoogleTest suite of a test program, instead of one process for each case:
# starting a program that brings up Qt and the decoding layer costs more than most cases take, and
# cases of one suite share their fixtures anyway. The suites are listed after each build (as
# gtest_discover_tests lists cases), so a new suite needs no CMake change.
#
#   pictolith_test_suites(target
#       [EXCLUDE pattern...]     cases left out of these tests (registered elsewhere, e.g. as slow)
#       [ISOLATE suite...]       suites whose cases each need a fresh process (global state)
#       [PROPERTIES name value...])
#
# Test names are the suites' (`Suite`, `Instances/Suite`); isolated cases keep `Suite.Case`.
function(pictolith_test_suites target)
  cmake_parse_arguments(TS "" "" "EXCLUDE;ISOLATE;PROPERTIES" ${ARGN})
  set(settings "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_settings.cmake")
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  # Lists go into a file of their own: a custom command's arguments would split them at ';'.
  file(GENERATE OUTPUT "${settings}" CONTENT
"set(EXE [==[$<TARGET_FILE:${target}>]==])
set(EXCLUDE [==[${TS_EXCLUDE}]==])
set(ISOLATE [==[${TS_ISOLATE}]==])
set(PROPERTIES [==[${TS_PROPERTIES}]==])
set(OUT [==[${listing}]==])
")
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -D SETTINGS=${settings}
                             -P ${PROJECT_SOURCE_DIR}/cmake/list_test_suites.cmake
                     BYPRODUCTS ${listing} VERBATIM)
  file(WRITE "${include_file}"
"if(EXISTS [==[${listing}]==])
  include([==[${listing}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
