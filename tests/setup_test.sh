#!/usr/bin/env bash
# The README's set-up is what CI does: its install command is .ci/run's,
# both read the one list in .ci/packages, its test command is .ci/run's
# last, and nothing in the set-up needs sudo.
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
packages=$source/.ci/packages
[[ -s "$packages" ]] || fail ".ci/packages is empty"
! grep -qvE '^[a-z0-9][a-z0-9.+-]+$' "$packages" ||
  fail ".ci/packages has a line that is not a package name: $(grep -vE '^[a-z0-9][a-z0-9.+-]+$' "$packages" | head -1)"
dups=$(sort "$packages" | uniq -d)
[[ -z "$dups" ]] || fail ".ci/packages names twice: $dups"
echo "PASS"
