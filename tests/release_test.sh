#!/usr/bin/env bash
# The README's build of only the program: Release, warnings as errors, no
# tests and GoogleTest out of reach, configured afresh from the source
# tree. The program must build, and its install tree must pass the same
# checks as the test build's.
# Usage: release_test.sh SOURCE_DIR CMAKE GENERATOR CXX
set -euo pipefail
source=$1
cmake=$2
generator=$3
cxx=$4
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/meetvlag-release.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
build=$scratch/build

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if ! timeout 300 "$cmake" -S "$source" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=Release -DMEETVLAG_WERROR=ON -DMEETVLAG_TESTS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log" >&2
  fail "configuring a Release build without GoogleTest failed"
fi
if ! timeout 600 "$cmake" --build "$build" -j "${MEETVLAG_RELEASE_JOBS:-4}" >"$scratch/build.log" 2>&1; then
  grep -E 'error|warning' "$scratch/build.log" >&2 || cat "$scratch/build.log" >&2
  fail "the Release build with -Werror failed"
fi
[[ ! -e "$build/tests" ]] || fail "the tests were configured although MEETVLAG_TESTS is OFF"
for program in meetvlag meetvlag-demo; do
  [[ -x "$build/$program" ]] || fail "no $program built"
done

bash "$here/install_test.sh" "$build" "$source" "$cmake" ||
  fail "the Release build's install tree failed its check"
echo "PASS"
