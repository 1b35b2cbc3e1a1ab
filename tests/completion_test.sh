#!/usr/bin/env bash
# The bash completion, sourced beside bash-completion's own functions and
# called as bash calls it (COMP_WORDS, COMP_CWORD): the options are those
# that `meetvlag --help` lists, --check offers the drives `meetvlag --list`
# offers (never drive 0), --log offers files. A stand-in program shows
# which rows of the list are offered.
# Usage: completion_test.sh SOURCE_DIR MEETVLAG
# Exit 77 (skip) when bash-completion is not installed.
set -euo pipefail
source=$1
program=$2
completion=$source/packaging/completion.bash
framework=/usr/share/bash-completion/bash_completion

if [[ ! -f $framework ]]; then
  echo "SKIP: bash-completion not installed ($framework)"
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/meetvlag-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Prints the completions bash would offer for the command line given (the
# cursor at its end), one a line, sorted. The words are split as bash
# splits them with its default COMP_WORDBREAKS, so "--check=x" is three.
cat >"$scratch/complete.sh" <<'EOF_SH'
source "$1"
source "$2"
compopt() { :; } # the builtin works only while readline completes
line=$3
read -ra COMP_WORDS <<<"${line//=/ = }"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
_meetvlag meetvlag "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
[[ ${#COMPREPLY[@]} -eq 0 ]] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
EOF_SH
# complete_line LINE [ENV-ARGUMENTS...]
complete_line() {
  local line=$1
  shift
  env "$@" bash --norc --noprofile "$scratch/complete.sh" "$framework" "$completion" "$line"
}

expect() {
  local line=$1 expected=$2 got
  shift 2
  got=$(complete_line "$line" "$@") || fail "completing '$line' failed"
  if [[ "$got" != "$expected" ]]; then
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") >&2 || true
    fail "completing '$line' (- expected, + offered)"
  fi
}

registered=$(bash --norc --noprofile -c 'source "$1"; source "$2"; complete -p meetvlag' bash \
  "$framework" "$completion") || fail "sourcing the completion registers nothing for meetvlag"
[[ "$registered" == "complete -F _meetvlag meetvlag" ]] || fail "registered: $registered"

# --- The options: exactly those of --help ---------------------------------------
help=$("$program" --help) || fail "$program --help failed"
options=$(grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+' <<<"$help" | tr ',' ' ' | tr -s ' ' '\n' |
  grep -v '^$' | LC_ALL=C sort)
[[ -n "$options" ]] || fail "no options found in --help"
expect "meetvlag -" "$options"
expect "meetvlag " "$options"
expect "meetvlag --ch" "--check"
expect "meetvlag --list --m" "--max-gb"
expect "meetvlag --version " ""

# --- --max-gb: the bounds the size prompt steps through ---------------------------
expect "meetvlag --list --max-gb 1" $'1\n1024\n128\n16\n16384'
expect "meetvlag --cache-mb 5" "512"

# --- --check: what `meetvlag --list` offers, from the program itself --------------
# complete_line finds "meetvlag" on PATH: the program under test.
mkdir "$scratch/bin" "$scratch/stub"
ln -s "$(realpath "$program")" "$scratch/bin/meetvlag"
with_program=("PATH=$scratch/bin:$PATH")
for image in system sdz "stick one" small; do truncate -s 1G "$scratch/$image.img"; done
truncate -s 64M "$scratch/small.img"
# Drive 0 is only read: --check refuses it, and it is never offered; nor
# is one too small, or a number without a drive.
drives="MEETVLAG_DRIVES=$scratch/system.img,$scratch/sdz.img,,$scratch/stick one.img,$scratch/small.img,$scratch/missing.img"
expect "meetvlag --check " "$scratch/sdz.img"$'\n'"$scratch/stick one.img" "${with_program[@]}" "$drives"
expect "meetvlag --check $scratch/sd" "$scratch/sdz.img" "${with_program[@]}" "$drives"
expect "meetvlag -v --check=$scratch/s" "$scratch/sdz.img"$'\n'"$scratch/stick one.img" \
  "${with_program[@]}" "$drives"
expect "meetvlag --check " "" "${with_program[@]}" "MEETVLAG_DRIVES="
expect "meetvlag --check " "" "${with_program[@]}" "MEETVLAG_DRIVES=$scratch/sdz.img"

# This machine's own disks: exactly the drives 1 to 15 that --list offers
# (or refuses only for want of rights), never drive 0, the system disk.
disks=$(complete_line "meetvlag --check " -u MEETVLAG_DRIVES "${with_program[@]}")
echo "Disks offered here: ${disks:-none}"
listed=$("$program" --list --max-gb 16384 2>/dev/null |
  awk -F'\t' '$1 ~ /^([1-9]|1[0-5])$/ && ($8 == "yes" || $8 ~ /^no: cannot be opened: (Permission denied|Operation not permitted)$/) { print $2 }' |
  LC_ALL=C sort)
[[ "$disks" == "$listed" ]] || fail "offered '$disks', --list offers '$listed'"
system=$("$program" --list 2>/dev/null | awk -F'\t' '$1 == "0" { print $2 }')
if [[ -n $system ]]; then
  grep -qxF -- "$system" <<<"$disks" && fail "the system disk $system is offered"
  echo "System disk, not offered: $system"
fi

# Which rows of the list are offered, from a stand-in that prints one.
cat >"$scratch/stub/meetvlag" <<'EOF_STUB'
#!/bin/sh
[ "$*" = "--list --max-gb 16384" ] || exit 2
printf 'DRIVE\tNODE\tBY-ID\tVENDOR\tMODEL\tTRANSPORT\tMB\tOFFERED\n'
printf '0\t/dev/vda\t-\t-\t-\tvirtio\t20480\tno: system disk (drive 0)\n'
printf '1\t/dev/sdb\t/dev/disk/by-id/usb-A\tA\tB\tusb\t30528\tyes\n'
printf '2\t/dev/sdc\t-\t-\t-\tusb\t7680\tno: in use: mounted: /dev/sdc1 on /media/x\n'
printf '3\t/dev/sdd\t-\t-\t-\tusb\t7680\tno: cannot be opened: Permission denied\n'
printf '4\t/dev/sde\t-\t-\t-\tsata\t-\tno: not removable\n'
printf '5\t/dev/sdf\t-\t-\t-\tusb\t-\tno: cannot be opened: No medium found\n'
printf '6\t/dev/sd g\t-\t-\t-\tusb\t7680\tyes\n'
printf '15\t/dev/sdq\t-\t-\t-\tusb\t7680\tyes\n'
EOF_STUB
chmod +x "$scratch/stub/meetvlag"
expect "meetvlag --check " $'/dev/sd g\n/dev/sdb\n/dev/sdd\n/dev/sdq' "PATH=$scratch/stub:$PATH"
expect "meetvlag --check /dev/sdd" "/dev/sdd" "PATH=$scratch/stub:$PATH"
# A program that fails says so on standard error only: nothing offered.
mkdir "$scratch/failing"
printf '#!/bin/sh\necho "meetvlag: write error" >&2\nexit 1\n' >"$scratch/failing/meetvlag"
chmod +x "$scratch/failing/meetvlag"
expect "meetvlag --check " "" "PATH=$scratch/failing:$PATH"

# --- --log: files, directories to go into ----------------------------------------------
mkdir "$scratch/logs" "$scratch/logs/old"
touch "$scratch/logs/sticks.log" "$scratch/logs/sticks two.log"
expect "meetvlag --log $scratch/logs/" \
  "$scratch/logs/old"$'\n'"$scratch/logs/sticks two.log"$'\n'"$scratch/logs/sticks.log"
expect "meetvlag --check /dev/sdz --log $scratch/logs/sticks." "$scratch/logs/sticks.log"
expect "meetvlag --log=$scratch/logs/o" "$scratch/logs/old"
echo "PASS"
