# SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# fish completion for pictolith-cli

# Folders beneath what is typed, with any character in their names (fish's own helper splits a
# name that holds a newline).
function __pictolith_cli_folders
    set -l typed (commandline -ct | string replace -r -- '^--[^=]*=' '' | string unescape)
    set -l found $typed*/
    test (count $found) -gt 0; and printf '%s\0' $found | string split0
end

complete -c pictolith-cli -s t -l type -x -a '.jpg .jpeg .bmp .gif .png' -d 'Type of the pictures'
complete -c pictolith-cli -s s -l size -x -d 'Longer side of the picture, 52 to 256'
complete -c pictolith-cli -s d -l dest -x -a '(__pictolith_cli_folders)' -d 'Destination folder'
complete -c pictolith-cli -s j -l jobs -x -d 'Files made at once'
complete -c pictolith-cli -s q -l quiet -d 'No progress bar'
complete -c pictolith-cli -s r -l recursive -d 'Add the files of subfolders too'
complete -c pictolith-cli -l mirror -d 'Keep the listed folders\' subfolders'
complete -c pictolith-cli -l from -r -F -d 'Also list the paths in FILE (- for standard input)'
complete -c pictolith-cli -s 0 -l null -d 'Paths in the --from file end with NUL'
complete -c pictolith-cli -l update -d 'Skip files whose output is up to date'
complete -c pictolith-cli -l shard -x -d 'Make only shard K/N'
complete -c pictolith-cli -l report -r -F -d 'Write a JSON line per file'
complete -c pictolith-cli -s h -l help -d 'Show the help'
complete -c pictolith-cli -s V -l version -d 'Show the version'
