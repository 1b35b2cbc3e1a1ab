# bash completion for meetvlag                             -*- shell-script -*-

# The disks --check takes, as "meetvlag --list" offers them: the program
# itself makes the list (MEETVLAG_DRIVES, the system disk, the kinds it
# skips, the disks in use), so the two cannot differ. Drive 0 is never
# offered; beside the drives offered, those refused only for want of
# rights, so that "sudo meetvlag --check" completes for a user. The size
# bound is the largest, as --check has none of its own.
_meetvlag_disks()
{
    local program=${1:-meetvlag} drive node offered
    while IFS=$'\t' read -r drive node _ _ _ _ _ offered; do
        [[ $drive == [1-9] || $drive == 1[0-5] ]] || continue
        case $offered in
            yes | "no: cannot be opened: Permission denied" | \
                "no: cannot be opened: Operation not permitted")
                printf '%s\n' "$node"
                ;;
        esac
    done < <("$program" --list --max-gb 16384 2>/dev/null)
}

_meetvlag()
{
    # shellcheck disable=SC2034 # words and cword are _init_completion's
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --check)
            local IFS=$'\n'
            mapfile -t COMPREPLY < <(compgen -W "$(_meetvlag_disks "$1")" -- "$cur")
            compopt -o filenames
            return
            ;;
        --log | --db)
            _filedir
            return
            ;;
        --speed-map)
            _filedir '@(png|svg|PNG|SVG)'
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

    mapfile -t COMPREPLY < <(compgen -W '--list --all --check --full --speed-map --json --log --max-gb --cache-mb --verbose -v --help -h
        --version -V --station --history --csv --db --progress-fd --unmount --jobs --restore-first' -- "$cur")
} &&
    complete -F _meetvlag meetvlag

# ex: filetype=sh
