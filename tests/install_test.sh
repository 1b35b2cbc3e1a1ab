#!/usr/bin/env bash
# `cmake --install` into a scratch prefix puts in the two programs (with
# their symbols, unless the build says to strip), their manual pages, the
# bash completion, the copyright and the changelog, and nothing else: no
# test program, no fixture. `--strip` strips.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR CMAKE
set -euo pipefail
build=$1
source=$2
cmake=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/meetvlag-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if ! timeout 120 "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  fail "cmake --install failed"
fi

tree=$(cd "$prefix" 2>/dev/null && find . -mindepth 1 | LC_ALL=C sort) ||
  fail "nothing installed: is cmake/install.cmake included from CMakeLists.txt?"
echo "Installed tree:"
printf '%s\n' "$tree"

expected='./bin
./bin/meetvlag
./bin/meetvlag-demo
./lib
./lib/systemd
./lib/systemd/system
./lib/systemd/system/meetvlag-station.service
./share
./share/bash-completion
./share/bash-completion/completions
./share/bash-completion/completions/meetvlag
./share/doc
./share/doc/meetvlag
./share/doc/meetvlag/changelog.gz
./share/doc/meetvlag/copyright
./share/man
./share/man/man1
./share/man/man1/meetvlag-demo.1.gz
./share/man/man1/meetvlag.1.gz'
if [[ "$tree" != "$expected" ]]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$tree") >&2 || true
  fail "the installed tree differs from the expected one (- expected, + installed)"
fi

for program in meetvlag meetvlag-demo; do
  [[ -f "$prefix/bin/$program" && -x "$prefix/bin/$program" ]] ||
    fail "bin/$program is not an executable file"
  # Without a terminal the program refuses at once, with status 1.
  status=0
  timeout 10 "$prefix/bin/$program" </dev/null >/dev/null 2>"$scratch/stderr" || status=$?
  [[ $status -eq 1 ]] || fail "bin/$program without a terminal: status $status, not 1"
  grep -q '^meetvlag: standaardinvoer en -uitvoer moeten een terminal zijn\.$' "$scratch/stderr" ||
    fail "bin/$program without a terminal said: $(cat "$scratch/stderr")"
done

strip=$(sed -n 's/^MEETVLAG_INSTALL_STRIP:BOOL=//p' "$build/CMakeCache.txt")
if command -v readelf >/dev/null; then
  for program in meetvlag meetvlag-demo; do
    sections=$(readelf -SW "$prefix/bin/$program")
    if [[ "$strip" == ON ]]; then
      ! grep -qE '\.symtab|\.debug_|\.comment' <<<"$sections" || fail "bin/$program is not stripped"
    else
      grep -q '\.symtab' <<<"$sections" || fail "bin/$program lost its symbols (MEETVLAG_INSTALL_STRIP=$strip)"
    fi
  done
  # --strip strips, the compilers' notes too.
  if ! timeout 120 "$cmake" --install "$build" --prefix "$scratch/stripped" --strip \
    >"$scratch/strip.log" 2>&1; then
    cat "$scratch/strip.log" >&2
    fail "cmake --install --strip failed"
  fi
  for program in meetvlag meetvlag-demo; do
    ! readelf -SW "$scratch/stripped/bin/$program" | grep -qE '\.symtab|\.debug_|\.comment' ||
      fail "bin/$program is not stripped by --strip"
  done
fi

for page in meetvlag.1 meetvlag-demo.1; do
  gzip -dc "$prefix/share/man/man1/$page.gz" | cmp -s - "$source/man/$page" ||
    fail "share/man/man1/$page.gz is not man/$page"
done
cmp -s "$source/debian/copyright" "$prefix/share/doc/meetvlag/copyright" ||
  fail "share/doc/meetvlag/copyright is not debian/copyright"
cmp -s "$source/packaging/completion.bash" "$prefix/share/bash-completion/completions/meetvlag" ||
  fail "share/bash-completion/completions/meetvlag is not packaging/completion.bash"

# bash-completion's loader finds the completion where it was installed.
loader=/usr/share/bash-completion/bash_completion
if [[ -f $loader ]]; then
  found=$(XDG_DATA_DIRS="$prefix/share" bash --norc --noprofile -c \
    'source "$1"; __load_completion meetvlag && complete -p meetvlag' bash "$loader" 2>&1) ||
    found=
  [[ "$found" == "complete -F _meetvlag meetvlag" ]] ||
    fail "bash-completion does not load the installed completion: '$found'"
fi

# man finds the pages where they were installed.
if command -v man >/dev/null; then
  for name in meetvlag meetvlag-demo; do
    found=$(MANPATH="$prefix/share/man" timeout 30 man -w "$name" 2>/dev/null) || found=
    [[ "$found" == "$prefix/share/man/man1/$name.1.gz" ]] ||
      fail "man -w $name found '$found', not $prefix/share/man/man1/$name.1.gz"
  done
fi
echo "PASS"
