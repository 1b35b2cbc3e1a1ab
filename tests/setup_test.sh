#!/usr/bin/env bash
# The README's set-up is what CI does: its install command is .ci/run's,
# both read the one list in .ci/packages, its test command is .ci/run's
# last, and nothing in the set-up needs sudo. The shorter list for a build
# of only the program, .ci/packages-build, is the README's in Installing
# and a part of CI's, and so is what the Debian package builds with.
# Usage: setup_test.sh SOURCE_DIR
set -euo pipefail
source=$1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

readme=$source/README.md
run=$source/.ci/run
# The README's section from "## Set-up" to the next heading of its level.
setup=$(awk '/^## /{inside = ($0 == "## Set-up")} inside' "$readme")
[[ -n "$setup" ]] || fail "README.md has no Set-up section"
# Its shell blocks' lines.
commands=$(awk '/^```/{block = !block; next} block' <<<"$setup")
printf 'Set-up commands:\n%s\n' "$commands"

! grep -qw sudo <<<"$commands" || fail "a set-up command uses sudo"
[[ "$(head -1 <<<"$commands")" == "apt-get update" ]] || fail "the set-up does not start with apt-get update"

install=$(grep '^apt-get install' <<<"$commands") || fail "no apt-get install in the set-up"
[[ "$install" == *'$(cat .ci/packages)'* ]] || fail "the set-up's install does not read .ci/packages: $install"
ci_install=$(grep '^apt-get install' "$run" | sed 's| </dev/null$||')
[[ "$install" == "$ci_install" ]] ||
  fail "the set-up installs with '$install', .ci/run with '$ci_install'"
grep -q '^apt-get update' "$run" || fail ".ci/run does not run apt-get update"
[[ $(grep -n '^apt-get update' "$run" | cut -d: -f1) -lt $(grep -n '^apt-get install' "$run" | cut -d: -f1) ]] ||
  fail ".ci/run installs before apt-get update"

ci_test=$(grep -v '^[[:space:]]*$' "$run" | tail -1)
grep -qxF -- "$ci_test" <<<"$commands" || fail ".ci/run's last command '$ci_test' is not in the set-up"

# One package name a line, no blanks, no comments: $(cat …) splits on them.
checkList() {
  local list=$1 dups
  [[ -s "$list" ]] || fail "$list is empty"
  ! grep -qvE '^[a-z0-9][a-z0-9.+-]+$' "$list" ||
    fail "$list has a line that is not a package name: $(grep -vE '^[a-z0-9][a-z0-9.+-]+$' "$list" | head -1)"
  dups=$(sort "$list" | uniq -d)
  [[ -z "$dups" ]] || fail "$list names twice: $dups"
}
packages=$source/.ci/packages
build=$source/.ci/packages-build
checkList "$packages"
checkList "$build"

while read -r name; do
  grep -qx "$name" "$packages" || fail ".ci/packages-build names $name, which CI does not install"
done <"$build"
installing=$(awk '/^## /{inside = ($0 == "## Installing")} inside' "$readme")
grep -qF 'apt-get install -y --no-install-recommends $(cat .ci/packages-build)' <<<"$installing" ||
  fail "the README's Installing section does not install .ci/packages-build"

# The Debian package's build dependencies are installed by CI.
# The field and its continuation lines, one name a line.
depends=$(awk '/^[^ \t]/{inside = /^Build-Depends:/} inside' "$source/debian/control" |
  sed 's/^Build-Depends://' | tr ',|' '\n\n' | sed 's/([^)]*)//g; s/\[[^]]*\]//g; s/[[:space:]]//g' |
  grep -v '^$' || true)
[[ -n "$depends" ]] || fail "debian/control has no Build-Depends"
for name in $depends; do
  [[ $name == debhelper-compat ]] && name=debhelper
  grep -qx "$name" "$packages" || fail "debian/control builds with $name, which .ci/packages lacks"
done
echo "PASS"
