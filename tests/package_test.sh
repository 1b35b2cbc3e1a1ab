#!/usr/bin/env bash
# The Debian package as a user gets it, from the build that
# debian_build.sh leaves in DEB_DIR: its control fields and contents
# checked, unpacked into a scratch root, its binaries (stripped, hardened,
# their symbols in the -dbgsym package), manual pages, completion,
# copyright and changelog looked at, and the unpacked meetvlag-demo run in a
# real terminal (tmux, 80 x 25) through to a verdict.
# Usage: package_test.sh DEB_DIR VERSION SOURCE_DIR
# Exit 77 (skip) when dpkg-deb, tmux or readelf is missing, or when there
# is no package (debian_build.sh skipped).
set -euo pipefail
debs=$1
version=$2
source=${3:-$(dirname "$0")/..}

for tool in dpkg-deb dpkg tmux timeout readelf gzip; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool not found"
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/meetvlag-package.XXXXXX")
socket="meetvlag-package-$$"
tmx() { timeout 10 tmux -L "$socket" -f "$scratch/tmux.conf" "$@"; }
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  # A server that has gone leaves its socket file behind.
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

arch=$(dpkg --print-architecture)
deb=$debs/meetvlag_${version}_${arch}.deb
dbgsym=$debs/meetvlag-dbgsym_${version}_${arch}.deb
if [[ ! -f "$deb" ]]; then
  echo "SKIP: no $deb (see debian_build.sh)"
  exit 77
fi
[[ -f "$dbgsym" ]] || fail "no $(basename "$dbgsym") beside $(basename "$deb")"

# --- Control fields -----------------------------------------------------------
field() { timeout 60 dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == meetvlag ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version)"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ "$(field Section)" == utils ]] || fail "Section: $(field Section)"
[[ "$(field Priority)" == optional ]] || fail "Priority: $(field Priority)"
[[ "$(field Maintainer)" == "Meetvlag developers <meetvlag@example.org>" ]] ||
  fail "Maintainer: $(field Maintainer)"
[[ "$(field Description)" == "test USB sticks and memory cards for fake capacity"$'\n'* ]] ||
  fail "Description: $(field Description)"

depends=$(field Depends)
echo "Depends: $depends"
# One name per line, versions and alternatives taken apart.
names=$(printf '%s\n' "$depends" | tr ',|' '\n' | sed 's/([^)]*)//g; s/[[:space:]]//g; s/:any$//' |
  grep -v '^$' || true)
for name in $names; do
  case $name in
    libc6 | libstdc++6 | libgcc-s1 | libmount1 | libsqlite3-0 | libudev1 | libcairo2 | libfontconfig1) ;;
    *) fail "Depends names $name; only libc6, libstdc++6, libgcc-s1, libmount1, libsqlite3-0, libudev1, libcairo2 and libfontconfig1 are expected" ;;
  esac
done
# cairo and fontconfig are loaded only for --speed-map: named by hand.
for name in libc6 libstdc++6 libmount1 libsqlite3-0 libudev1 libcairo2 libfontconfig1; do
  grep -qx "$name" <<<"$names" || fail "Depends does not name $name"
done

# --- Contents -----------------------------------------------------------------
contents=$(timeout 60 dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | LC_ALL=C sort -k3)
expected='drwxr-xr-x root/root ./
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
-rw-r--r-- root/root ./lib/systemd/system/meetvlag-station.service
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/meetvlag
-rwxr-xr-x root/root ./usr/bin/meetvlag-demo
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/meetvlag
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/meetvlag/
-rw-r--r-- root/root ./usr/share/doc/meetvlag/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/meetvlag/copyright
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/meetvlag
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/meetvlag-demo.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/meetvlag.1.gz
drwxr-xr-x root/root ./var/
drwxr-xr-x root/root ./var/lib/
drwx------ root/root ./var/lib/meetvlag/'
if [[ "$contents" != "$expected" ]]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$contents") >&2 || true
  fail "the package holds other files or modes than expected (- expected, + in the package)"
fi

# The maintainer scripts: only the postrm that keeps the journals (its
# behaviour is purge_test.sh's).
timeout 60 dpkg-deb -e "$deb" "$scratch/control"
scripts=
for file in "$scratch"/control/*; do
  case ${file##*/} in
    control | md5sums) ;;
    *) scripts+="${file##*/} " ;;
  esac
done
[[ "$scripts" == "postrm " ]] || fail "maintainer scripts: $scripts(only postrm expected)"
[[ -x "$scratch/control/postrm" ]] || fail "the postrm is not executable"

root=$scratch/root
timeout 60 dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
demo=$root/usr/bin/meetvlag-demo
[[ -x "$demo" ]] || fail "usr/bin/meetvlag-demo is not executable"

# --- Binaries: stripped and hardened, their symbols in -dbgsym ------------------
debugRoot=$scratch/dbgsym
timeout 60 dpkg-deb -x "$dbgsym" "$debugRoot" || fail "dpkg-deb -x of the -dbgsym package failed"
[[ "$(timeout 60 dpkg-deb -f "$dbgsym" Depends)" == "meetvlag (= $version)" ]] ||
  fail "the -dbgsym package does not depend on meetvlag (= $version)"
for program in meetvlag meetvlag-demo; do
  binary=$root/usr/bin/$program
  sections=$(readelf -SW "$binary")
  headers=$(readelf -lW "$binary")
  dynamic=$(readelf -dW "$binary")
  symbols=$(readelf --dyn-syms -W "$binary")
  ! grep -qE '\.symtab|\.debug_|\.comment' <<<"$sections" || fail "$program is not stripped"
  grep -q 'Elf file type is DYN' <<<"$headers" || fail "$program is not position-independent"
  grep -q 'GNU_RELRO' <<<"$headers" || fail "$program has no read-only relocations"
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" ||
    fail "$program does not bind at start (-z now)"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "$program has no fortified libc calls"
  # The debug file of the same build id holds the symbols and the debug
  # information that dh_strip took out.
  id=$(readelf -nW "$binary" | sed -n 's/.*Build ID: *//p')
  [[ -n "$id" ]] || fail "$program has no build id"
  debug=$debugRoot/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [[ -f "$debug" ]] || fail "no debug file for $program (build id $id) in the -dbgsym package"
  debugSections=$(readelf -SW "$debug" 2>/dev/null)
  grep -q '\.symtab' <<<"$debugSections" || fail "the debug file of $program has no symbols"
  grep -q '\.debug_info' <<<"$debugSections" || fail "the debug file of $program has no debug info"
  debugSymbols=$(readelf -sCW "$debug" 2>/dev/null)
  grep -qF " runProgram()" <<<"$debugSymbols" || fail "the debug file of $program has no runProgram"
done

# --- Manual pages and changelog: gzip -9n, the sources unchanged ------------------
# The header: magic, deflate, no flags (so no file name), a zero time stamp,
# and the extra flag of maximum compression.
gzipHeader() { od -A n -t x1 -N 10 "$1" | tr -d ' \n'; }
for pair in usr/share/man/man1/meetvlag.1.gz:man/meetvlag.1 \
  usr/share/man/man1/meetvlag-demo.1.gz:man/meetvlag-demo.1 \
  usr/share/doc/meetvlag/changelog.gz:debian/changelog; do
  packed=$root/${pair%%:*}
  original=$source/${pair#*:}
  [[ "$(gzipHeader "$packed")" == 1f8b08000000000002* ]] ||
    fail "${pair%%:*} is not compressed with gzip -9n: header $(gzipHeader "$packed")"
  gzip -dc "$packed" | cmp -s - "$original" || fail "${pair%%:*} is not ${pair#*:}"
done
first=$(gzip -dc "$root/usr/share/doc/meetvlag/changelog.gz" | head -1)
[[ "$first" == "meetvlag ($version) "* ]] ||
  fail "the changelog's latest entry is not version $version: $first"

cmp -s "$root/usr/share/bash-completion/completions/meetvlag" "$source/packaging/completion.bash" ||
  fail "usr/share/bash-completion/completions/meetvlag is not packaging/completion.bash"

# --- Copyright: machine-readable, GPL-3.0+, the licence's full text pointed to ----
copyright=$root/usr/share/doc/meetvlag/copyright
[[ "$(head -1 "$copyright")" == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "copyright has no machine-readable Format line"
grep -qx 'License: GPL-3.0+' "$copyright" || fail "copyright names no GPL-3.0+"
grep -qF '/usr/share/common-licenses/GPL-3' "$copyright" ||
  fail "copyright does not point to /usr/share/common-licenses/GPL-3"
grep -qx ' *Version 3, 29 June 2007' "$source/LICENSE" ||
  fail "LICENSE is not the GPL version 3"

# --- The unpacked demo in a terminal -------------------------------------------
# No status line: the pane is the whole 80 x 25 window.
printf 'set -g status off\n' >"$scratch/tmux.conf"
tmx new-session -d -x 80 -y 25 -s demo \
  "env -u LC_ALL -u LC_CTYPE LANG=C.UTF-8 '$demo'; echo \$? >'$scratch/rc'"

screen() { tmx capture-pane -p -t demo 2>/dev/null || true; }

# Waits (up to $2 seconds) until the screen shows the text $1.
waitFor() {
  local text=$1 seconds=${2:-30} tries
  for ((tries = seconds * 10; tries > 0; tries--)); do
    if screen | grep -qF -- "$text"; then return 0; fi
    if [[ -f "$scratch/rc" ]]; then break; fi
    sleep 0.1
  done
  echo "--- screen ---" >&2
  screen >&2
  [[ -f "$scratch/rc" ]] && echo "(the program ended with status $(cat "$scratch/rc"))" >&2
  fail "waiting for: $text"
}

press() { tmx send-keys -t demo "$1"; }

waitFor "(stel bij met pijl op of neer, Enter is OK)."
press Enter
waitFor "Deze testen? (j/n)"
screen | grep -qF -- "  - Het gerapporteerde aantal MB: 30528         Deze testen? (j/n)" ||
  fail "the first candidate is not the 32 GB stick: $(screen)"
press j
waitFor "druk op de spatiebalk."
press Space
waitFor "Deze stick is fout." 120
waitFor "Herstellen door een nieuw MBR te schrijven? (j/n)" 120
screen | grep -qF -- "    Aantal goede MB aan 't begin: 409" ||
  fail "no good megabytes near 4096 on the screen: $(screen)"
press n
waitFor "  Druk op een willekeurige toets"
final=$(screen)
grep -qF -- "Niets geschreven." <<<"$final" || fail "no \"Niets geschreven.\": $final"
[[ "$(sed -n 1p <<<"$final")" == " Meetvlag 6.00 - Test USB-sticks op 'vals' geheugen."* ]] ||
  fail "title bar lost: $final"
[[ "$(sed -n 25p <<<"$final")" == " Een kleine harddisk kan ook als stick gezien worden."* ]] ||
  fail "status bar lost: $final"
press x

for ((tries = 300; tries > 0; tries--)); do
  [[ -s "$scratch/rc" ]] && break
  sleep 0.1
done
[[ -s "$scratch/rc" ]] || fail "the demo did not end after the last key: $(screen)"
status=$(cat "$scratch/rc")
[[ "$status" == 0 ]] || fail "exit status $status, not 0"
echo "PASS"
