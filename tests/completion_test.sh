#!/usr/bin/env bash
# The bash completion, sourced beside bash-completion's own functions and
# called as bash calls it (COMP_WORDS, COMP_CWORD): the options are those
# that `meetvlag --help` lists, --check offers whole disks or the drives of
# MEETVLAG_DRIVES (but drive 0), --log offers files. As root, /sys/block is
# replaced by a made-up one in a mount namespace of its own, to show which
# kinds of disks are left out.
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

# --- --check: the drives of MEETVLAG_DRIVES, with or without "=" --------------------
# Drive 0, the first, is only read: --check refuses it.
drives="MEETVLAG_DRIVES=/dev/sdx,/dev/sdz,,$scratch/stick one.img,/dev/sdy"
expect "meetvlag --check " $'/dev/sdy\n/dev/sdz\n'"$scratch/stick one.img" "$drives"
expect "meetvlag --check /dev/sdz" "/dev/sdz" "$drives"
expect "meetvlag -v --check=/dev/sd" $'/dev/sdy\n/dev/sdz' "$drives"
expect "meetvlag --check $scratch/st" "$scratch/stick one.img" "$drives"
expect "meetvlag --check " "" "MEETVLAG_DRIVES="
expect "meetvlag --check " "" "MEETVLAG_DRIVES=/dev/sdx"

# --- --check: the whole disks of this machine ----------------------------------------
disks=$(complete_line "meetvlag --check " -u MEETVLAG_DRIVES)
echo "Disks offered here: ${disks:-none}"
for disk in $disks; do
  name=${disk#/dev/}
  [[ -e /sys/block/$name ]] || fail "$disk is offered but /sys/block/$name does not exist"
  [[ ! -e /sys/block/$name/partition ]] || fail "$disk is a partition"
  case $name in
    loop* | zram* | ram* | dm-* | sr*) fail "$disk is offered" ;;
  esac
done

# --- --check: which kinds of disk, on a made-up /sys/block ----------------------------
if [[ $(id -u) -eq 0 ]] && unshare --mount true 2>/dev/null; then
  fake=$scratch/block
  mkdir "$fake"
  for name in sda sdb loop0 loop12 ram0 zram0 dm-0 md127 sr0 nbd3 mmcblk0 mmcblk0boot0 \
    mmcblk0boot1 mmcblk0rpmb nvme0n1 vdb; do
    mkdir "$fake/$name"
  done
  # complete_line, with the made-up directory bound over /sys/block.
  on_fake_sys() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --mount --propagation private bash -c 'mount --bind "$1" /sys/block && shift && "$@"' \
      bash "$fake" env -u MEETVLAG_DRIVES bash --norc --noprofile "$scratch/complete.sh" "$framework" "$completion" "$1"
  }
  got=$(on_fake_sys "meetvlag --check " 2>&1) || fail "completing on a made-up /sys/block: $got"
  expected=$'/dev/mmcblk0\n/dev/nvme0n1\n/dev/sda\n/dev/sdb\n/dev/vdb'
  if [[ "$got" != "$expected" ]]; then
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") >&2 || true
    fail "disks offered from a made-up /sys/block (- expected, + offered)"
  fi
  got=$(on_fake_sys "meetvlag --check /dev/n" 2>&1)
  [[ "$got" == /dev/nvme0n1 ]] || fail "'--check /dev/n' offered: $got"
else
  echo "(not root or no mount namespace: the made-up /sys/block is left out)"
fi

# --- --log: files, directories to go into ----------------------------------------------
mkdir "$scratch/logs" "$scratch/logs/old"
touch "$scratch/logs/sticks.log" "$scratch/logs/sticks two.log"
expect "meetvlag --log $scratch/logs/" \
  "$scratch/logs/old"$'\n'"$scratch/logs/sticks two.log"$'\n'"$scratch/logs/sticks.log"
expect "meetvlag --check /dev/sdz --log $scratch/logs/sticks." "$scratch/logs/sticks.log" "$drives"
expect "meetvlag --log=$scratch/logs/o" "$scratch/logs/old"
echo "PASS"
