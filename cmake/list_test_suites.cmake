# SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Run after a test program is built (see TestSuites.cmake): asks it for its cases and writes one
# CTest test for each suite, or for each case of an isolated suite.
cmake_minimum_required(VERSION 3.25)
include(${SETTINGS})

string(REPLACE ";" ":" negative "${EXCLUDE}")
set(filter "")
if(negative)
  set(filter "-${negative}")
endif()
execute_process(COMMAND "${EXE}" --gtest_list_tests "--gtest_filter=*${filter}"
                OUTPUT_VARIABLE listed RESULT_VARIABLE rc ERROR_VARIABLE errors TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${errors}${listed}")
endif()

# The listing: "Suite." at the start of a line (with "  # TypeParam = ..." for typed suites),
# then its cases indented ("  Case" or "  Case/0  # GetParam() = ...").
string(REPLACE ";" "\\;" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")
set(script "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite IN_LIST ISOLATE)
      set(tests "${suite}")
      string(APPEND script "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*${filter}]==])\n")
    endif()
  elseif(line MATCHES "^  ([^ #]+)" AND suite IN_LIST ISOLATE)
    set(case "${suite}.${CMAKE_MATCH_1}")
    set(tests "${case}")
    string(APPEND script "add_test([==[${case}]==] [==[${EXE}]==] [==[--gtest_filter=${case}]==])\n")
  else()
    continue()
  endif()
  set(properties ${PROPERTIES})
  if(suite IN_LIST LONG)
    # CTest starts the costliest tests first, so a long suite runs beside the rest, not after it.
    list(APPEND properties COST 1000)
  endif()
  if(properties AND (line MATCHES "^[^ ]" OR suite IN_LIST ISOLATE))
    string(APPEND script "set_tests_properties([==[${tests}]==] PROPERTIES")
    foreach(p IN LISTS properties)
      string(APPEND script " [==[${p}]==]")
    endforeach()
    string(APPEND script ")\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
