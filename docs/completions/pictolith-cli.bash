# bash completion for pictolith-cli and pictolith
_pictolith_cli() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --type)
            COMPREPLY=($(compgen -W '.jpg .jpeg .bmp .gif .png' -- "$cur"))
            return ;;
        --dest)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        --from|--report)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --size|--jobs|--shard)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--type --size --dest --jobs --quiet -r --recursive --mirror
                                 --from -0 --null --update --shard --report --help --version' -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _pictolith_cli pictolith-cli
