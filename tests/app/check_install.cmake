# SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

cmake_minimum_required(VERSION 3.25)
# Installs the build into a scratch prefix and checks that the programs, the menu entry, the
# icons, the AppStream metadata, the manual pages, the HTML manual (with every file its pages
# link to) and the completions land where the desktop, the help commands and the shells look; the entry is checked by desktop-file-validate, the metadata by
# appstreamcli, and each manual page must name every option its program's --help shows.
# Called with -DBUILD_DIR=... -DPREFIX=... -DVALIDATE=<desktop-file-validate or empty>
# -DAPPSTREAMCLI=<appstreamcli or empty>.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
set(metainfo share/metainfo/example.c_seed_8fc64216.pictolith.metainfo.xml)
set(expected bin/pictolith bin/pictolith-cli
    libexec/pictolith/pictolith-thumb-worker libexec/pictolith/pictolith-sandbox
    share/applications/pictolith.desktop share/icons/hicolor/scalable/apps/pictolith.svg ${metainfo}
    share/man/man1/pictolith.1 share/man/man1/pictolith-cli.1 share/doc/pictolith/manual/index.html
    share/bash-completion/completions/pictolith share/bash-completion/completions/pictolith-cli
    share/zsh/vendor-completions/_pictolith share/zsh/vendor-completions/_pictolith-cli
    share/fish/vendor_completions.d/pictolith.fish share/fish/vendor_completions.d/pictolith-cli.fish)
foreach(size 16 22 24 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/pictolith.png)
endforeach()
foreach(file ${expected})
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Every picture, style sheet and page the manual's pages name is installed beside them; addresses
# with a scheme and anchors within a page are not files.
set(manual "${PREFIX}/share/doc/pictolith/manual")
file(GLOB pages "${manual}/*.html")
foreach(page ${pages})
  file(READ "${page}" html)
  string(REGEX MATCHALL "(src|href)=\"[^\"#:]+\"" links "${html}")
  foreach(link ${links})
    string(REGEX REPLACE "^(src|href)=\"([^\"]+)\"$" "\\2" target "${link}")
    if(NOT EXISTS "${manual}/${target}")
      message(FATAL_ERROR "${page} links to ${target}, which is not installed")
    endif()
  endforeach()
endforeach()

file(STRINGS "${PREFIX}/share/applications/pictolith.desktop" entry)
# %F: files a file manager opens with the program are listed in it.
foreach(line "Exec=pictolith %F" "Icon=pictolith" "Name=Quorvane Pictolith")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "the menu entry lacks ${line}")
  endif()
endforeach()
if(VALIDATE)
  execute_process(COMMAND "${VALIDATE}" "${PREFIX}/share/applications/pictolith.desktop"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate: ${out}")
  endif()
endif()

# The project has no public web address yet: the metadata and the menu entry name none (a
# placeholder would be shown to users as a real home page or screenshot), and the metadata states
# the program's licence.
foreach(file ${metainfo} share/applications/pictolith.desktop)
  file(READ "${PREFIX}/${file}" text)
  if(text MATCHES "[A-Za-z][A-Za-z0-9+.-]*://[^ \t\n<\"]*|[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+\\.[A-Za-z0-9.-]+")
    message(FATAL_ERROR "${file} names an address: ${CMAKE_MATCH_0}")
  endif()
endforeach()
file(READ "${PREFIX}/${metainfo}" text)
if(NOT text MATCHES "<project_license>GPL-3.0-or-later</project_license>")
  message(FATAL_ERROR "${metainfo} does not give the licence GPL-3.0-or-later")
endif()

if(APPSTREAMCLI)
  execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net "${PREFIX}/${metainfo}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "appstreamcli validate: ${out}")
  endif()
endif()

# Both programs name their licence, and that it comes without warranty, after their version.
foreach(program pictolith pictolith-cli)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${PREFIX}/bin/${program}" --version
                  RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT version MATCHES "^${program} [^\n]*\nCopyright \\(C\\) [0-9]+ "
     OR NOT version MATCHES "\nLicense GPL-3\\.0-or-later: GNU GPL version 3 or later\\.\n"
     OR NOT version MATCHES "\nThere is NO WARRANTY, to the extent permitted by law\\.\n$")
    message(FATAL_ERROR "${program} --version (status ${status}) does not name the licence:\n${version}")
  endif()
endforeach()

# Every long option a program's --help lists is described in its manual page (written \-\-name).
foreach(program pictolith pictolith-cli)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${PREFIX}/bin/${program}" --help
                  RESULT_VARIABLE status OUTPUT_VARIABLE help ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} --help failed: ${status}")
  endif()
  string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
  list(REMOVE_DUPLICATES options)
  if(NOT options)
    message(FATAL_ERROR "${program} --help lists no options")
  endif()
  file(READ "${PREFIX}/share/man/man1/${program}.1" page)
  foreach(option ${options})
    string(REPLACE "-" "\\-" escaped "${option}")
    string(FIND "${page}" "${escaped}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${program}.1 does not describe ${option}")
    endif()
  endforeach()
endforeach()
