# bash completion for meetvlag                             -*- shell-script -*-

# The whole disks meetvlag looks at: those in MEETVLAG_DRIVES when it is
# set (but drive 0, the first, which it only reads), else the disks of
# /sys/block without the kinds it skips. /sys/block holds no partitions.
_meetvlag_disks()
{
    local name entry
    if [[ -v MEETVLAG_DRIVES ]]; then
        local IFS=, drives
        read -ra drives <<<"$MEETVLAG_DRIVES"
        for entry in "${drives[@]:1}"; do
            [[ -n $entry ]] && printf '%s\n' "$entry"
        done
        return 0
    fi
    for entry in /sys/block/*; do
        [[ -e $entry ]] || continue
        name=${entry##*/}
        case $name in
            loop* | ram* | zram* | dm-* | md* | sr* | nbd* | mmcblk*boot* | mmcblk*rpmb*) ;;
            *) printf '/dev/%s\n' "$name" ;;
        esac
    done
}

_meetvlag()
{
    # shellcheck disable=SC2034 # words and cword are _init_completion's
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --check)
            local IFS=$'\n'
            mapfile -t COMPREPLY < <(compgen -W "$(_meetvlag_disks)" -- "$cur")
            compopt -o filenames
            return
            ;;
        --log | --db)
            _filedir
            return
            ;;
        --max-gb)
            mapfile -t COMPREPLY < <(compgen -W "1 2 4 8 16 32 64 128 256 512 1024 2048 4096 8192 16384" -- "$cur")
            return
            ;;
        --cache-mb)
            mapfile -t COMPREPLY < <(compgen -W "64 128 256 512 1024 2048 4096" -- "$cur")
            return
            ;;
        --progress-fd | --jobs | --help | -h | --version | -V)
            return
            ;;
    esac
    $split && return

    mapfile -t COMPREPLY < <(compgen -W '--list --check --full --json --log --max-gb --cache-mb --verbose -v --help -h
        --version -V --station --history --csv --db --progress-fd --unmount --jobs --restore-first' -- "$cur")
} &&
    complete -F _meetvlag meetvlag

# ex: filetype=sh
