#!/usr/bin/env bash
# lintian --pedantic -I -E on the Debian build that debian_build.sh leaves
# in DEB_DIR (the .changes: both packages and the .buildinfo) must print
# nothing. A copy without its copyright file first shows that an error
# found by lintian does fail here.
# Usage: lintian_test.sh DEB_DIR
# Exit 77 (skip) when lintian or dpkg-deb is missing, or when there is no
# package (debian_build.sh skipped).
set -euo pipefail
debs=$1

for tool in lintian dpkg-deb timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool not found"
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/meetvlag-lintian.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

shopt -s nullglob
changes=("$debs"/meetvlag_*.changes)
packages=("$debs"/meetvlag_*.deb)
if [[ ${#changes[@]} -eq 0 || ${#packages[@]} -eq 0 ]]; then
  echo "SKIP: no meetvlag_*.changes and .deb in $debs (see debian_build.sh)"
  exit 77
fi

# Prints what lintian says about $1; fails (status 1) when it says
# anything, or when lintian itself has trouble.
lintianSilent() {
  local status=0 output
  output=$(timeout 300 lintian --pedantic -I -E "$1" 2>&1) || status=$?
  # Said to root every time; not a finding.
  output=$(grep -vx 'running with root privileges is not recommended!' <<<"$output" || true)
  [[ -n "$output" ]] && printf '%s\n' "$output"
  [[ -z "$output" && $status -eq 0 ]]
}

# --- The check can fail ----------------------------------------------------------
timeout 60 dpkg-deb -R "${packages[0]}" "$scratch/broken"
rm "$scratch/broken/usr/share/doc/meetvlag/copyright"
timeout 60 dpkg-deb --root-owner-group -b "$scratch/broken" "$scratch/broken.deb" >/dev/null
if lintianSilent "$scratch/broken.deb" >"$scratch/broken.log"; then
  cat "$scratch/broken.log" >&2
  fail "lintian found nothing wrong with a package without a copyright file"
fi
grep -q '^E: meetvlag: no-copyright-file' "$scratch/broken.log" ||
  fail "no no-copyright-file error for the broken copy: $(cat "$scratch/broken.log")"

# --- The build ---------------------------------------------------------------------
echo "lintian --pedantic -I -E $(basename "${changes[0]}"):"
lintianSilent "${changes[0]}" || fail "lintian has something to say about $(basename "${changes[0]}")"
echo "PASS"
