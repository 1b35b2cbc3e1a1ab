#!/usr/bin/env bash
# The Debian package as a packager builds it: `dpkg-buildpackage -us -uc -b`
# in a copy of the source tree in a scratch directory, so the checkout is
# never written to. The build must pass without a compiler warning, with
# the flags of dpkg-buildflags and without stripping in `cmake --install`;
# the packages, .buildinfo and .changes are left in OUT_DIR for the tests
# that look at them.
# Usage: debian_build.sh SOURCE_DIR OUT_DIR
# Exit 77 (skip) when dpkg-buildpackage or a build dependency is missing.
set -euo pipefail
source=$(cd "$1" && pwd)
out=$2

for tool in dpkg-buildpackage dpkg-checkbuilddeps dpkg-buildflags dh timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool not found (apt-get install dpkg-dev debhelper)"
    exit 77
  fi
done
if ! missing=$(cd "$source" && dpkg-checkbuilddeps 2>&1); then
  echo "SKIP: $missing"
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/meetvlag-debian.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# --- The copy: the files git knows of, as they are now ------------------------
tree=$scratch/meetvlag
mkdir "$tree"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      [[ -e $file || -L $file ]] && printf '%s\0' "$file"
    done | tar --null -T - -cf -) | tar -xf - -C "$tree"
else
  tar -C "$source" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$tree"
fi
[[ -x $tree/debian/rules ]] || fail "no executable debian/rules in the copy of $source"

# --- The build -----------------------------------------------------------------
jobs=${MEETVLAG_RELEASE_JOBS:-4}
if ! (cd "$tree" && timeout 600 dpkg-buildpackage -us -uc -b -j"$jobs") >"$scratch/build.log" 2>&1; then
  tail -60 "$scratch/build.log" >&2
  fail "dpkg-buildpackage -us -uc -b failed"
fi
if grep -E 'warning:|error:' "$scratch/build.log" | grep -v '^dpkg-' >"$scratch/warnings"; then
  cat "$scratch/warnings" >&2
  fail "the package build printed warnings"
fi

cache=$(echo "$tree"/obj-*/CMakeCache.txt)
[[ -f $cache ]] || fail "no CMakeCache.txt in the package's build directory"
for setting in MEETVLAG_TESTS:BOOL=OFF MEETVLAG_INSTALL_STRIP:BOOL=OFF CMAKE_BUILD_TYPE:STRING=None; do
  grep -qx "$setting" "$cache" || fail "the package is not built with $setting"
done
# The compiler and the linker got dpkg-buildflags' flags, with the
# options debian/rules asks for; CPPFLAGS (fortify) among them.
options=$(sed -n 's/^export DEB_BUILD_MAINT_OPTIONS *= *//p' "$tree/debian/rules")
buildflags() { (cd "$tree" && DEB_BUILD_MAINT_OPTIONS=$options dpkg-buildflags --get "$1"); }
commands=$(echo "$tree"/obj-*/compile_commands.json)
for flag in $(buildflags CXXFLAGS) $(buildflags CPPFLAGS); do
  grep -qF -- " $flag " "$commands" || fail "the compiler never got $flag from dpkg-buildflags"
done
link=$(grep -E ' -o meetvlag( |$)' "$scratch/build.log") || fail "no link line for meetvlag in the log"
for flag in $(buildflags LDFLAGS); do
  grep -qF -- " $flag " <<<"$link " || fail "the linker never got $flag from dpkg-buildflags"
done

# --- What is left --------------------------------------------------------------
rm -rf "$out"
mkdir -p "$out"
shopt -s nullglob
results=("$scratch"/*.deb "$scratch"/*.changes "$scratch"/*.buildinfo)
[[ ${#results[@]} -gt 0 ]] || fail "dpkg-buildpackage made nothing"
cp "${results[@]}" "$out/"
cp "$scratch/build.log" "$out/"
ls -l "$out"
echo "PASS"
