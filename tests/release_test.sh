#!/usr/bin/env bash
# A packager's build: Release, warnings as errors, no tests and GoogleTest
# out of reach, configured afresh from the source tree. The program must
# build, and its install tree, its package and lintian's view of it must
# pass the same checks as the test build's.
# Usage: release_test.sh SOURCE_DIR VERSION CMAKE CPACK GENERATOR CXX
set -euo pipefail
source=$1
version=$2
cmake=$3
cpack=$4
generator=$5
cxx=$6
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

status=0
# Runs one of the test build's checks on this build; a skip is no failure.
check() {
  local script=$1 code=0
  shift
  echo "--- $script on the Release build"
  bash "$here/$script" "$@" || code=$?
  [[ $code -eq 0 || $code -eq 77 ]] || status=1
}
check install_test.sh "$build" "$source" "$cmake"
check package_test.sh "$build" "$version" "$cpack" "$source"
check lintian_test.sh "$build" "$cpack"
[[ $status -eq 0 ]] || fail "the Release build's install tree or package failed a check"
echo "PASS"
