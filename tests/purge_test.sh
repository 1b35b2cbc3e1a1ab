#!/usr/bin/env bash
# The package's postrm on remove and purge, run as dpkg runs it (as root,
# with the action as its argument), on a /var/lib of its own: an empty
# tmpfs mounted in a mount namespace, so the host's /var/lib is neither
# seen nor touched. A purge removes /var/lib/meetvlag only when no journal
# is left in it; a journal that is left is named and kept.
# Usage: purge_test.sh DEB_DIR
# Exit 77 (skip) when not root, without mount namespaces, or when there is
# no package (debian_build.sh skipped).
set -euo pipefail
debs=$1

for tool in dpkg-deb unshare mount timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool not found"
    exit 77
  fi
done
if [[ $(id -u) -ne 0 ]] || ! unshare --mount true 2>/dev/null; then
  echo "SKIP: needs root and a mount namespace"
  exit 77
fi
shopt -s nullglob
packages=("$debs"/meetvlag_*.deb)
if [[ ${#packages[@]} -eq 0 ]]; then
  echo "SKIP: no meetvlag_*.deb in $debs (see debian_build.sh)"
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/meetvlag-purge.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

timeout 60 dpkg-deb -e "${packages[0]}" "$scratch/control"
postrm=$scratch/control/postrm
[[ -x $postrm ]] || fail "the package has no executable postrm"

# One case a line: the name; the action; the files made in /var/lib/meetvlag
# before it ("-" for no directory at all, "" for an empty one); the files
# left after it ("-" for the directory gone); an extended regular
# expression that the postrm's standard error must match ("" for none).
cases=(
  "empty|purge||-|"
  "a partial journal only|purge|.meetvlag-1766600000-41.new|-|"
  "sticks' locks|purge|.stick-ada8e9b3f0b3d0d5.lock .stick-0123456789abcdef.lock|-|"
  "no directory|purge|-|-|"
  "one journal|purge|meetvlag-1766600000-42.journal .stick-ada8e9b3f0b3d0d5.lock|meetvlag-1766600000-42.journal .stick-ada8e9b3f0b3d0d5.lock|undo journals are left in /var/lib/meetvlag:.*meetvlag-1766600000-42\.journal.*They are kept"
  "two journals|purge|meetvlag-1-2.journal meetvlag-3-4.journal|meetvlag-1-2.journal meetvlag-3-4.journal|/var/lib/meetvlag/meetvlag-1-2\.journal.*/var/lib/meetvlag/meetvlag-3-4\.journal"
  "a journal on remove|remove|meetvlag-5-6.journal|meetvlag-5-6.journal|undo journals are left in /var/lib/meetvlag:.*meetvlag-5-6\.journal"
  "nothing on remove|remove||||"
  "another file|purge|notes.txt|notes.txt|/var/lib/meetvlag is kept: it holds files that are not journals"
  "an upgrade|upgrade|meetvlag-7-8.journal|meetvlag-7-8.journal|"
)

# Runs one case inside the namespace; prints "status|files left|stderr".
runCase() {
  local action=$1 files=$2
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare --mount --propagation private bash -c '
    set -eu
    mount -t tmpfs -o mode=0755 meetvlag-purge-test /var/lib
    files=$2
    if [[ $files != - ]]; then
      mkdir -m 0700 /var/lib/meetvlag
      for file in $files; do
        printf "journal\n" >"/var/lib/meetvlag/$file"
      done
    fi
    status=0
    "$3" "$1" 2>"$4" >/dev/null || status=$?
    if [[ -d /var/lib/meetvlag ]]; then
      left=$(cd /var/lib/meetvlag && ls -A | LC_ALL=C sort | tr "\n" " ")
    else
      left=-
    fi
    printf "%s|%s|%s" "$status" "${left% }" "$(tr "\n" " " <"$4")"
  ' bash "$action" "$files" "$postrm" "$scratch/stderr"
}

status=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name action before after message <<<"$entry"
  result=$(runCase "$action" "$before") || { echo "FAIL: $name: the namespace failed"; status=1; continue; }
  IFS='|' read -r code left said <<<"$result"
  expectedLeft=$(tr ' ' '\n' <<<"$after" | LC_ALL=C sort | tr '\n' ' ')
  expectedLeft=${expectedLeft# }
  expectedLeft=${expectedLeft% }
  problems=()
  [[ $code == 0 ]] || problems+=("exit status $code")
  [[ "$left" == "$expectedLeft" ]] || problems+=("left '$left', not '$expectedLeft'")
  if [[ -n "$message" ]]; then
    grep -qE -- "$message" <<<"$said" || problems+=("said '$said'")
  else
    [[ -z "${said// /}" ]] || problems+=("said '$said', expected nothing")
  fi
  if [[ ${#problems[@]} -eq 0 ]]; then
    echo "ok: $name ($action)"
  else
    echo "FAIL: $name ($action): ${problems[*]}"
    status=1
  fi
done
[[ $status -eq 0 ]] || fail "the postrm did not keep or remove /var/lib/meetvlag as expected"
echo "PASS"
