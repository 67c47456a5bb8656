# SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# bash completion for pictolith-cli (bash-completion 2: its helpers quote names with spaces and
# take --option=value apart)
#
# Names that hold a newline, which bash-completion's list of names cannot carry, are completed
# from a glob of what was typed instead; $1 is -d for folders only.
_comp_pictolith_cli_names() {
    local typed name restore
    typed=$(dequote "$cur")
    restore=$(shopt -p nullglob)
    shopt -s nullglob
    local -a found=("$typed"*)
    $restore
    for name in "${found[@]}"; do
        if [[ $name == *$'\n'* ]]; then
            COMPREPLY=()
            for name in "${found[@]}"; do
                [[ ${1-} == -d && ! -d $name ]] || COMPREPLY+=("$name")
            done
            compopt -o filenames 2>/dev/null
            return
        fi
    done
    _filedir "$@"
}

_comp_pictolith_cli() {
    local cur prev words cword split
    _init_completion -s || return
    case $prev in
        -t | --type)
            COMPREPLY=($(compgen -W '.jpg .jpeg .bmp .gif .png' -- "$cur"))
            return ;;
        -d | --dest)
            _comp_pictolith_cli_names -d
            return ;;
        --from | --report)
            _comp_pictolith_cli_names
            return ;;
        -s | --size | -j | --jobs | --shard | -h | --help | -V | --version)
            return ;;
    esac
    $split && return
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-t --type= -s --size= -d --dest= -j --jobs= -q --quiet -r --recursive
                                 --mirror --from= -0 --null --update --shard= --report= -h --help
                                 -V --version' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    _comp_pictolith_cli_names
}
complete -F _comp_pictolith_cli pictolith-cli
