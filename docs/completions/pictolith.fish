# SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

complete -c pictolith -s h -l help -d 'Show the help'
complete -c pictolith -s v -l version -d 'Show the version'
