#!/bin/sh
# Assembles boot.asm and prints the sector as the C++ lines of
# MbrTemplateLines. With -w it also puts them into mbr_template.cpp, between
# the "generated" markers, so the table follows the boot code after an edit.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

nasm -f bin -o "$work/boot.bin" "$here/boot.asm"
size=$(wc -c <"$work/boot.bin")
if [ "$size" -ne 512 ]; then
  echo "boot.asm gives $size bytes instead of 512" >&2
  exit 1
fi

od -An -v -tx1 -w16 "$work/boot.bin" |
  tr 'a-f' 'A-F' |
  awk '{ $1 = $1; printf "    \"%s\",\n", $0 }' >"$work/lines"

if [ "${1:-}" = "-w" ]; then
  target="$here/mbr_template.cpp"
  awk -v lines="$work/lines" '
    /generated lines end/ { skipping = 0 }
    !skipping { print }
    /generated lines begin/ {
      while ((getline line < lines) > 0) print line
      skipping = 1
    }' "$target" >"$work/cpp"
  cp "$work/cpp" "$target"
else
  cat "$work/lines"
fi
