# SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# bash completion for pictolith (bash-completion 2 and its helpers)
_comp_pictolith() {
    local cur prev words cword
    _init_completion || return
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-h --help -v --version --' -- "$cur"))
        return
    fi
    _filedir
}
complete -F _comp_pictolith pictolith
