#!/bin/bash
# Builds the libFuzzer targets with clang++ straight from the sources and
# runs each for a bounded time. Exit 77 (skipped) when clang++ or its
# fuzzer runtime is missing.
#   FUZZ_SECONDS  time per target (default 20)
#   FUZZ_WORK     build and corpus directory (default: a fresh temporary one)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${FUZZ_SECONDS:-20}
cxx=${FUZZ_CXX:-clang++}

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "run_fuzz: $cxx not found, skipped"
  exit 77
fi

if [[ -n "${FUZZ_WORK:-}" ]]; then
  work=$FUZZ_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  temporary=1
fi

flags=(-std=c++20 -g -O1 -I"$root" -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -Wall -Wextra -Werror)

probe="$work/probe.cpp"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe"
if ! "$cxx" "${flags[@]}" "$probe" -o "$work/probe" 2>/dev/null; then
  echo "run_fuzz: $cxx cannot build with -fsanitize=fuzzer (libclang-rt missing?), skipped"
  [[ -n "${temporary:-}" ]] && rm -rf "$work"
  exit 77
fi

build() {
  local name=$1
  shift
  echo "run_fuzz: building $name"
  "$cxx" "${flags[@]}" "$here/$name.cpp" "$@" -o "$work/$name"
}

build key_decoder_fuzz "$root/console/key_decoder.cpp"
build number_value_fuzz "$root/console/text.cpp"

# Seeds: the forms each target is meant to handle.
seed() {
  local dir=$1
  shift
  mkdir -p "$dir"
  local i=0
  for text in "$@"; do
    printf '%b' "$text" >"$dir/seed$i"
    i=$((i + 1))
  done
}
seed "$work/corpus_keys" '\x03\x1b[A\x1b[1;5B' '\x85\x1bOP\x1b[[A\x1b' '\x01\x1b[15~\xc3\xa9' \
  '\x10\x1b[200~x\x1b[201~' '\x02\x1b[?1;2c\r\x7f'
seed "$work/corpus_numbers" '  12' '-3.5' '&hFF' '1.5d3' '+.5e-2' '&h' '1e99999' '7x'

status=0
for target in key_decoder_fuzz:corpus_keys number_value_fuzz:corpus_numbers; do
  name=${target%%:*}
  corpus=$work/${target##*:}
  echo "run_fuzz: running $name for ${seconds}s"
  if ! (cd "$work" && "./$name" -max_total_time="$seconds" -max_len=256 \
          -print_final_stats=1 "$corpus" 2>"$work/$name.log"); then
    echo "run_fuzz: $name failed"
    tail -n 60 "$work/$name.log"
    status=1
  else
    tail -n 12 "$work/$name.log"
  fi
done
if [[ $status -ne 0 ]]; then
  echo "run_fuzz: crash inputs are kept in $work"
elif [[ -n "${temporary:-}" ]]; then
  rm -rf "$work"
fi
exit $status
