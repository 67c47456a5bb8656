# SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# One CTest test for each GoogleTest suite of a test program, instead of one process for each case:
# starting a program that brings up Qt and the decoding layer costs more than most cases take, and
# cases of one suite share their fixtures anyway. CTest asks the program for its suites whenever
# the program is newer than its last answer, so a new suite needs no CMake change.
#
#   pictolith_test_suites(target
#       [EXCLUDE pattern...]     cases left out of these tests (registered elsewhere, e.g. as slow)
#       [ISOLATE suite...]       suites whose cases each need a fresh process (global state)
#       [LONG suite...]          suites that take minutes: started first, beside the others
#       [PROPERTIES name value...])
#
# Test names are the suites' (`Suite`, `Instances/Suite`); isolated cases keep `Suite.Case`.
function(pictolith_test_suites target)
  cmake_parse_arguments(TS "" "" "EXCLUDE;ISOLATE;LONG;PROPERTIES" ${ARGN})
  set(settings "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_settings.cmake")
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  # What the listing needs, the program's path resolved.
  file(GENERATE OUTPUT "${settings}" CONTENT
"set(EXE [==[$<TARGET_FILE:${target}>]==])
set(EXCLUDE [==[${TS_EXCLUDE}]==])
set(ISOLATE [==[${TS_ISOLATE}]==])
set(LONG [==[${TS_LONG}]==])
set(PROPERTIES [==[${TS_PROPERTIES}]==])
set(OUT [==[${listing}]==])
")
  # CTest reads this file each time it runs; the program is asked again only when it or the
  # settings are newer than the last listing.
  file(WRITE "${include_file}"
"include([==[${settings}]==])
if(NOT EXISTS \"\${EXE}\")
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
  return()
endif()
if(\"\${EXE}\" IS_NEWER_THAN [==[${listing}]==] OR [==[${settings}]==] IS_NEWER_THAN [==[${listing}]==])
  execute_process(COMMAND [==[${CMAKE_COMMAND}]==] [==[-DSETTINGS=${settings}]==]
                          -P [==[${PROJECT_SOURCE_DIR}/cmake/list_test_suites.cmake]==] RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    add_test(${target}_NOT_LISTED ${target}_NOT_LISTED)
    return()
  endif()
endif()
include([==[${listing}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
