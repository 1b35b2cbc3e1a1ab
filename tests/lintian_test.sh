#!/usr/bin/env bash
# lintian on the Debian package that cpack makes from a build: any error or
# warning fails; informational, pedantic and experimental tags are shown
# only. A copy without its copyright file first shows that an error found
# by lintian does fail here.
# Usage: lintian_test.sh BUILD_DIR CPACK
# Exit 77 (skip) when lintian, dpkg-deb or cpack is missing.
set -euo pipefail
build=$1
cpack=${2:-cpack}

for tool in lintian dpkg-deb timeout "$cpack"; do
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

if ! (cd "$build" && timeout 300 "$cpack" -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB failed"
fi
debs=("$scratch"/out/meetvlag_*.deb)
[[ -f "${debs[0]}" ]] || fail "cpack made no meetvlag_*.deb"
deb=${debs[0]}

# Prints lintian's tags for $1 and fails (status 1) on any error or warning.
# lintian's own trouble (status 2 and up) fails too.
lintianClean() {
  local status=0 output
  output=$(timeout 300 lintian --pedantic --display-info --display-experimental \
    --fail-on error,warning "$1" 2>&1) || status=$?
  # Said to root every time; not a finding.
  output=$(grep -v '^running with root privileges is not recommended!$' <<<"$output" || true)
  [[ -n "$output" ]] && printf '%s\n' "$output"
  if grep -qE '^[EW]: ' <<<"$output" || [[ $status -ne 0 ]]; then
    return 1
  fi
  return 0
}

# --- The check can fail ----------------------------------------------------------
timeout 60 dpkg-deb -R "$deb" "$scratch/broken"
rm "$scratch/broken/usr/share/doc/meetvlag/copyright"
timeout 60 dpkg-deb --root-owner-group -b "$scratch/broken" "$scratch/broken.deb" >/dev/null
if lintianClean "$scratch/broken.deb" >"$scratch/broken.log"; then
  cat "$scratch/broken.log" >&2
  fail "lintian found nothing wrong with a package without a copyright file"
fi
grep -q '^E: meetvlag: no-copyright-file' "$scratch/broken.log" ||
  fail "no no-copyright-file error for the broken copy: $(cat "$scratch/broken.log")"

# --- The package ------------------------------------------------------------------
echo "lintian $(basename "$deb"):"
lintianClean "$deb" || fail "lintian reports errors or warnings for $(basename "$deb")"
echo "PASS"
