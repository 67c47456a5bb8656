# SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# One version everywhere: the build's, the window's About box, both manual pages, the package's
# changelog and the newest AppStream release. Run with -DSOURCE=<source folder> -DVERSION=<the
# build's version>.
set(found)
file(STRINGS "${SOURCE}/app/app_texts.h" line REGEX "kApplicationVersion\\[\\] = ")
string(REGEX REPLACE ".*= \"([^\"]*)\".*" "\\1" about "${line}")
list(APPEND found "About box=${about}")
foreach(page pictolith.1 pictolith-cli.1)
  file(STRINGS "${SOURCE}/docs/man/${page}" line REGEX "^\\.TH ")
  string(REGEX REPLACE ".*\"pictolith ([^\"]*)\".*" "\\1" manual "${line}")
  list(APPEND found "${page}=${manual}")
endforeach()
file(STRINGS "${SOURCE}/debian/changelog" line LIMIT_COUNT 1)
string(REGEX REPLACE "^pictolith \\(([^)-]*).*" "\\1" package "${line}")
list(APPEND found "debian/changelog=${package}")
file(GLOB metainfo "${SOURCE}/app/*.metainfo.xml")
file(STRINGS "${metainfo}" line REGEX "<release " LIMIT_COUNT 1)
string(REGEX REPLACE ".*version=\"([^\"]*)\".*" "\\1" release "${line}")
list(APPEND found "AppStream=${release}")
foreach(entry IN LISTS found)
  string(REGEX REPLACE "^[^=]*=" "" value "${entry}")
  if(NOT value STREQUAL VERSION)
    message(FATAL_ERROR "version ${VERSION} of the build, but ${entry}")
  endif()
endforeach()
