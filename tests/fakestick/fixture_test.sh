#!/usr/bin/env bash
# Checks the fake-stick fixture itself on real loop devices: each kind of fake stick is
# attached, written and read with O_DIRECT through the block layer, and the counters must show
# that every request reached the daemon. Exit 77 (skipped) without root, /dev/fuse or loop.
set -uo pipefail

skip() {
  echo "SKIP: $*"
  exit 77
}
[[ "$(id -u)" == 0 ]] || skip "needs root (losetup and FUSE mounts)"
[[ -c /dev/fuse ]] || skip "/dev/fuse is missing"
[[ -e /dev/loop-control || -e /dev/loop0 ]] || skip "no loop devices"
for tool in losetup fusermount3 blockdev dd cmp; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
attach=$here/attach.sh
work=$(mktemp -d /tmp/fakestick-test.XXXXXX)
cleanup() {
  local d
  for d in "$work"/*/; do
    [[ -d "$d/mnt" ]] && "$attach" down "$d" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
current=""
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL [$current] $*"
}
expectEq() {  # what got want
  if [[ "$2" == "$3" ]]; then pass; else fail "$1: got '$2', want '$3'"; fi
}
expectSame() {  # what FILE FILE (both in $work)
  if cmp -s "$work/$2" "$work/$3"; then pass; else fail "$1: contents differ"; fi
}

M=$((1024 * 1024))
dev=""
dir=""

# attach NAME [options]: a fresh stick in $work/NAME; sets $dev and $dir.
attach() {
  dir=$work/$1
  shift
  if ! dev=$("$attach" up "$dir" "$@"); then
    fail "attach.sh up $*"
    return 1
  fi
  expectEq "loop direct I/O" "$(cat "/sys/block/${dev#/dev/}/loop/dio")" 1
  return 0
}
detach() {
  "$attach" down "$dir" || fail "attach.sh down"
  if awk -v m="$dir/mnt" '$2 == m { f = 1 } END { exit !f }' /proc/mounts; then
    fail "still mounted after down"
  fi
  if losetup -l -n -O BACK-FILE | grep -qF "$dir/mnt/disk.img"; then
    fail "loop device left attached"
  fi
}
counter() { awk -v k="$1" '$1 == k { print $2 }' "$dir/mnt/stats"; }
# expectCounters reads writes read_sectors written_sectors
expectCounters() {
  expectEq "counters" "$(counter reads) $(counter writes) $(counter read_sectors) \
$(counter written_sectors)" "$1 $2 $3 $4"
}
pattern() { head -c $((512 * ${2:-1})) /dev/urandom >"$work/$1"; }
filled() {  # NAME BYTE COUNT_SECTORS
  if [[ "$2" == 0 ]]; then
    head -c $((512 * $3)) /dev/zero >"$work/$1"
  else
    head -c $((512 * $3)) /dev/zero | tr '\0' '\377' >"$work/$1"
  fi
}
# One request each: the whole file in one write, COUNT sectors in one read.
writeAt() {  # LBA FILE
  dd if="$work/$2" of="$dev" bs="$(stat -c %s "$work/$2")" count=1 seek=$((512 * $1)) \
    oflag=direct,seek_bytes conv=notrunc status=none
}
readAt() {  # LBA COUNT OUT
  dd if="$dev" of="$work/$3" bs=$((512 * $2)) count=1 skip=$((512 * $1)) \
    iflag=direct,skip_bytes status=none
}
physical() {  # BYTE_OFFSET LENGTH OUT: straight from the backing file
  dd if="$dir/backing.img" of="$work/$3" bs=64K skip="$1" count="$2" iflag=skip_bytes,count_bytes \
    status=none
}

testSound() {
  current=sound
  attach sound --size 64M || return
  expectEq "reported size" "$(blockdev --getsize64 "$dev")" $((64 * M))
  pattern a
  writeAt 100 a
  readAt 100 1 got
  expectSame "sector 100" got a
  expectCounters 1 1 1 1
  pattern big 8192
  dd if="$work/big" of="$dev" bs=1M seek=10 oflag=direct status=none
  dd if="$dev" of="$work/got" bs=1M skip=10 count=4 iflag=direct status=none
  expectSame "4 MiB in 1 MiB requests" got big
  expectEq "sectors counted" "$(counter read_sectors) $(counter written_sectors)" "8193 8193"
  physical $((10 * M)) $((4 * M)) phys
  expectSame "backing file holds the data" phys big
  writeAt 131071 a
  readAt 131071 1 got
  expectSame "last sector" got a
  "$attach" reset "$dir"
  expectCounters 0 0 0 0
  detach
}

testLimbo() {  # FILL
  current="limbo fill $1"
  attach "limbo$1" --size 32G --real 16M --fill "$1" || return
  expectEq "reported size" "$(blockdev --getsize64 "$dev")" $((32 * 1024 * M))
  expectEq "backing size" "$(stat -c %s "$dir/backing.img")" $((16 * M))
  if (($(stat -c %b "$dir/backing.img") * 512 > M)); then fail "backing file is not sparse"; fi
  filled fill "$1" 1
  pattern a
  pattern b
  pattern ab 2
  writeAt 100 a
  writeAt 40000 b
  writeAt 32767 ab  # the last real sector and the first lost one
  writeAt $((32 * 1024 * 2048 - 1)) b
  readAt 100 1 got
  expectSame "sector below the real size" got a
  readAt 40000 1 got
  expectSame "lost sector reads the fill" got fill
  readAt $((32 * 1024 * 2048 - 1)) 1 got
  expectSame "last reported sector is lost" got fill
  readAt 32767 2 got
  head -c 512 "$work/ab" >"$work/want"
  cat "$work/fill" >>"$work/want"
  expectSame "request across the real size" got want
  physical $((32767 * 512)) 512 phys
  head -c 512 "$work/ab" >"$work/want"
  expectSame "backing file" phys want
  expectCounters 4 4 5 5
  detach
}

testWrap() {
  current=wrap
  attach wrap --size 64M --wrap 4M || return
  expectEq "backing size" "$(stat -c %s "$dir/backing.img")" $((4 * M))
  pattern a
  pattern b
  writeAt $((8192 * 3 + 7)) a
  readAt 7 1 got
  expectSame "wraps onto sector 7" got a
  readAt $((8192 + 7)) 1 got
  expectSame "and onto 8199" got a
  writeAt 7 b
  readAt $((8192 * 5 + 7)) 1 got
  expectSame "sector 7 shows up further on" got b
  physical $((7 * 512)) 512 phys
  expectSame "backing file" phys b
  expectCounters 3 2 3 2
  detach
}

testRepeat() {
  current=repeat
  # From 1 MiB on, every 256 KiB (512 sectors) repeats.
  attach repeat --size 64M --repeat-start 1M --repeat-period 256K || return
  expectEq "backing size" "$(stat -c %s "$dir/backing.img")" $((M + 256 * 1024))
  pattern a
  filled zero 0 1
  writeAt $((2048 + 512 * 10 + 3)) a
  readAt $((2048 + 3)) 1 got
  expectSame "first copy" got a
  readAt $((2048 + 512 * 77 + 3)) 1 got
  expectSame "far copy" got a
  readAt 3 1 got
  expectSame "below the start untouched" got zero
  readAt $((2048 + 4)) 1 got
  expectSame "next sector untouched" got zero
  expectCounters 4 1 4 1
  detach
}

testCache() {
  current=cache
  attach cache --size 64M --real 16M --fill 255 --cache 4 || return
  filled fill 255 1
  local i
  for i in 1 2 3 4 5 6 7 8; do pattern "p$i"; done
  for i in 0 1 2 3 4 5; do writeAt $((40000 + i)) "p$((i + 1))"; done
  for round in 1 2; do  # reading twice: reads must not evict
    readAt 40000 1 got
    expectSame "oldest evicted (round $round)" got fill
    readAt 40001 1 got
    expectSame "second oldest evicted (round $round)" got fill
    for i in 2 3 4 5; do
      readAt $((40000 + i)) 1 got
      expectSame "cached sector $i (round $round)" got "p$((i + 1))"
    done
  done
  writeAt 40002 p7  # rewriting makes it the newest...
  writeAt 40010 p8  # ...so this pushes out 40003
  readAt 40002 1 got
  expectSame "rewritten sector" got p7
  readAt 40003 1 got
  expectSame "evicted after rewrite" got fill
  readAt 40010 1 got
  expectSame "newest" got p8
  expectCounters 15 8 15 8
  # A partial sector through the file itself: the rest of the sector reads as fill.
  head -c 100 "$work/p1" >"$work/part"
  dd if="$work/part" of="$dir/mnt/disk.img" bs=100 count=1 seek=$((16 * M + 10)) \
    oflag=seek_bytes conv=notrunc status=none
  readAt 32768 1 got
  { head -c 10 "$work/fill"; cat "$work/part"; head -c 402 "$work/fill"; } >"$work/want"
  expectSame "partial write into the cache" got want
  detach
}

testCacheOrder() {
  current="cache after one large write"
  attach order --size 64M --real 16M --fill 255 --cache 8 || return
  head -c $((4 * M)) /dev/urandom >"$work/w"
  local round
  for round in 1 2 3 4 5 6; do
    "$attach" reset "$dir"
    dd if="$work/w" of="$dev" bs=4M seek=5 oflag=direct status=none
    # The kernel splits it; the stick must still see the pieces in order.
    if (($(counter writes) > 1)); then pass; else fail "4 MiB reached the stick in one piece"; fi
    readAt $((20 * 2048 + 8184)) 8 got
    tail -c 4096 "$work/w" >"$work/want"
    expectSame "the last 8 sectors are cached (round $round)" got want
    readAt $((20 * 2048 + 8183)) 1 got
    filled fill 255 1
    expectSame "the one before is not (round $round)" got fill
  done
  detach
}

# Caches as small as controllers have them: n + 2 sectors in one request leave the newest n.
testSmallCaches() {
  local n
  filled fill 255 2
  for n in 1 2 8 64 2048; do
    current="limbo behind a cache of $n"
    attach "cache$n" --size 64M --real 16M --fill 255 --cache "$n" || continue
    pattern w $((n + 2))
    writeAt 40000 w
    readAt 40000 $((n + 2)) got
    { cat "$work/fill"; tail -c $((512 * n)) "$work/w"; } >"$work/want"
    expectSame "the newest $n kept" got want
    # Rewriting the first makes it the newest: the oldest one kept goes.
    pattern a
    writeAt 40000 a
    readAt 40000 $((n + 2)) got
    { cat "$work/a" "$work/fill"; tail -c +$((512 * 3 + 1)) "$work/w"; } >"$work/want"
    expectSame "rewritten, one more gone" got want
    detach
  done
}

# Random writes of 1 to 8 sectors into a stretch of limbo, against a model of the cache in
# bash: the newest 64 distinct sectors, by their last write.
testCacheAgainstModel() {
  current="cache against a model"
  attach model --size 64M --real 16M --fill 255 --cache 64 || return
  local -a order=() tag=()
  local first=$((16 * 2048 + 1000)) span=300 i k sector count at x
  RANDOM=7
  for ((i = 0; i < 400; i++)); do
    count=$((RANDOM % 8 + 1))
    at=$((RANDOM % (span - count)))
    : >"$work/w"
    for ((k = 0; k < count; k++)); do
      sector=$((at + k))
      tag[sector]="write $i sector $sector"
      printf '%-512s' "${tag[sector]}" >>"$work/w"
      local -a kept=()
      for x in "${order[@]}"; do ((x == sector)) || kept+=("$x"); done
      order=("${kept[@]}" "$sector")
      ((${#order[@]} > 64)) && order=("${order[@]:1}")
    done
    writeAt $((first + at)) w
    if ((i % 50 == 49)); then
      readAt "$first" "$span" got
      : >"$work/want"
      local -A cached=()
      for x in "${order[@]}"; do cached[$x]=1; done
      for ((k = 0; k < span; k++)); do
        if [[ -n "${cached[$k]:-}" ]]; then
          printf '%-512s' "${tag[k]}" >>"$work/want"
        else
          head -c 512 "$work/fill" >>"$work/want"
        fi
      done
      unset cached
      expectSame "after $((i + 1)) writes" got want
    fi
  done
  detach
}

# Limbo behind 512 MiB of cache: 520 MiB written, the newest 512 MiB read back, and the
# daemon's memory stays small because the cache's data lies in a file.
testLargeCache() {
  current="limbo behind a 512 MiB cache"
  # An AddressSanitizer build would hold on to the freed read buffers.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0" \
    attach large --size 2G --real 16M --cache $((512 * 2048)) || return
  head -c $((520 * M)) /dev/urandom >"$work/large.bin"
  local t0 t1 peak
  t0=$(date +%s%N)
  dd if="$work/large.bin" of="$dev" bs=1M seek=16 oflag=direct status=none
  t1=$(date +%s%N)
  echo "  520 MiB into the cache: $(((t1 - t0) / 1000000)) ms"
  if dd if="$dev" bs=1M skip=24 count=512 iflag=direct status=none |
    cmp -s - <(tail -c $((512 * M)) "$work/large.bin"); then
    pass
  else
    fail "the newest 512 MiB do not read back"
  fi
  if dd if="$dev" bs=1M skip=16 count=8 iflag=direct status=none |
    cmp -s - <(head -c $((8 * M)) /dev/zero); then
    pass
  else
    fail "the oldest 8 MiB are still there"
  fi
  rm -f "$work/large.bin"
  peak=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$(cat "$dir/fakestick.pid")/status")
  echo "  daemon's peak memory: $((peak / 1024)) MiB"
  if ((peak < 64 * 1024)); then pass; else fail "the daemon peaked at $peak kB"; fi
  if (($(stat -c %b "$dir/backing.img") * 512 > M)); then fail "the cache went to the flash"; fi
  detach
}

testFailSector() {
  current="failing sector"
  attach fail --size 64M --fail-sector 100 --fail-sector 5000 || return
  pattern a
  pattern eight 8
  if readAt 100 1 got 2>/dev/null; then fail "read of sector 100 succeeded"; else pass; fi
  if readAt 96 8 got 2>/dev/null; then fail "read across sector 100 succeeded"; else pass; fi
  if readAt 5000 1 got 2>/dev/null; then fail "read of sector 5000 succeeded"; else pass; fi
  if writeAt 100 a 2>/dev/null; then fail "write of sector 100 succeeded"; else pass; fi
  if writeAt 96 eight 2>/dev/null; then fail "write across sector 100 succeeded"; else pass; fi
  writeAt 99 a && readAt 99 1 got && expectSame "sector 99" got a
  writeAt 101 a && readAt 101 1 got && expectSame "sector 101" got a
  expectCounters 5 4 12 11
  detach
}

testLostStretch() {
  current="lost stretch"
  attach lost --size 64M --lost-start 8M --lost-end 16M || return
  filled fill 0 1
  pattern a
  pattern b
  pattern c
  writeAt $((8 * 2048 - 1)) a
  writeAt $((8 * 2048)) b
  writeAt $((16 * 2048)) c
  readAt $((8 * 2048 - 1)) 1 got
  expectSame "sector below the stretch" got a
  readAt $((8 * 2048)) 1 got
  expectSame "sector in the stretch is lost" got fill
  readAt $((16 * 2048)) 1 got
  expectSame "sector past the stretch" got c
  detach
}

testErrorsFrom() {
  current="errors from an address"
  attach errors --size 64M --read-errors-from 16M --write-errors-from 32M || return
  pattern a
  pattern eight 8
  if readAt $((16 * 2048)) 1 got 2>/dev/null; then fail "read at 16M succeeded"; else pass; fi
  if readAt $((16 * 2048 - 4)) 8 got 2>/dev/null; then fail "read across 16M succeeded"; else pass; fi
  readAt $((16 * 2048 - 1)) 1 got || fail "read below 16M"
  writeAt $((16 * 2048)) a || fail "write at 16M"
  if writeAt $((32 * 2048)) a 2>/dev/null; then fail "write at 32M succeeded"; else pass; fi
  if writeAt $((32 * 2048 - 4)) eight 2>/dev/null; then fail "write across 32M succeeded"; else
    pass
  fi
  detach
}

testThroughput() {
  current=throughput
  attach rate --size 64M --read-rate 4M --write-rate 2M || return
  head -c $((M)) /dev/urandom >"$work/mib"
  local t0 t1
  t0=$(date +%s%N)
  writeAt 0 mib
  readAt 0 2048 got
  t1=$(date +%s%N)
  # 1 MiB at 2 MiB/s, then at 4 MiB/s: 750 ms at the least.
  if (((t1 - t0) / 1000000 >= 740)); then pass; else fail "took $(((t1 - t0) / 1000000)) ms"; fi
  expectSame "1 MiB read back" got mib
  detach
}

testReadOnly() {
  current="read-only"
  attach ro --size 64M --ro || return
  expectEq "BLKROGET" "$(blockdev --getro "$dev")" 1
  pattern a
  if writeAt 100 a 2>/dev/null; then fail "write to a read-only stick succeeded"; else pass; fi
  readAt 100 1 got || fail "read"
  expectCounters 1 0 1 0
  detach
}

testPartialSectors() {
  current="partial sectors"
  attach partial --size 64M --wrap 4M || return
  # 1000 bytes straddling the wrap point, written through the file (not sector aligned).
  head -c 1000 /dev/urandom >"$work/odd"
  dd if="$work/odd" of="$dir/mnt/disk.img" bs=1000 count=1 seek=$((4 * M - 300)) \
    oflag=seek_bytes conv=notrunc status=none
  expectCounters 0 1 0 3
  dd if="$dir/mnt/disk.img" of="$work/got" bs=1000 count=1 skip=$((4 * M - 300)) \
    iflag=skip_bytes status=none
  expectSame "read back across the wrap" got odd
  physical $((4 * M - 300)) 300 phys
  head -c 300 "$work/odd" >"$work/want"
  expectSame "head at the end of the flash" phys want
  physical 0 700 phys
  tail -c 700 "$work/odd" >"$work/want"
  expectSame "tail at the start of the flash" phys want
  detach
}

testLatency() {
  current=latency
  attach slow --size 64M --read-latency-us 50000 || return
  local t0 t1
  t0=$(date +%s%N)
  for i in 1 2 3 4; do readAt "$i" 1 got; done
  t1=$(date +%s%N)
  if (((t1 - t0) / 1000000 >= 200)); then pass; else fail "4 reads took $(((t1 - t0) / 1000000)) ms"; fi
  detach
}

mapped() {  # what stats say of the mapping: mapped_units taken_over dropped_sectors
  echo "$(counter mapped_units) $(counter taken_over) $(counter dropped_sectors)"
}

testMapDrop() {
  current="first-write mapping, dropping once full"
  local options=(--size 64M --map-flash 8M --fill 255)  # eight units of 1 MiB
  attach mapdrop "${options[@]}" || return
  expectEq "backing size" "$(stat -c %s "$dir/backing.img")" $((8 * M))
  filled fill 255 1
  pattern a
  writeAt $((40 * 2048 + 3)) a
  readAt $((40 * 2048 + 3)) 1 got
  expectSame "first write" got a
  readAt $((40 * 2048)) 1 got
  expectSame "the rest of its unit reads as erased" got fill
  readAt $((10 * 2048)) 1 got
  expectSame "an address never written" got fill
  physical $((3 * 512)) 512 phys
  expectSame "on the first unit of flash" phys a
  expectEq "mapping" "$(mapped)" "1 0 0"
  local u
  for u in 0 1 2 3 4 5 6; do
    pattern "u$u"
    writeAt $((u * 2048 + 5)) "u$u"
  done
  expectEq "flash used up" "$(mapped)" "8 0 0"
  pattern late
  writeAt $((50 * 2048)) late
  readAt $((50 * 2048)) 1 got
  expectSame "a new unit once full is dropped" got fill
  expectEq "dropped" "$(mapped)" "8 0 1"
  for u in 0 1 2 3 4 5 6; do
    readAt $((u * 2048 + 5)) 1 got
    expectSame "unit $u kept" got "u$u"
  done
  pattern b
  writeAt $((40 * 2048 + 100)) b
  readAt $((40 * 2048 + 100)) 1 got
  expectSame "a mapped unit still takes writes" got b
  pattern two 2
  writeAt $((41 * 2048 - 1)) two
  readAt $((41 * 2048 - 1)) 2 got
  { head -c 512 "$work/two"; cat "$work/fill"; } >"$work/want"
  expectSame "a request across the edge of the mapped unit" got want
  expectEq "dropped" "$(mapped)" "8 0 2"
  # The map is kept with the flash.
  "$attach" down "$dir" || fail "attach.sh down"
  attach mapdrop "${options[@]}" || return
  readAt $((40 * 2048 + 3)) 1 got
  expectSame "after a restart" got a
  expectEq "mapping after a restart" "$(mapped)" "8 0 0"
  writeAt $((51 * 2048)) late
  readAt $((51 * 2048)) 1 got
  expectSame "still full after a restart" got fill
  detach
  if "$attach" up "$dir" --size 64M --map-flash 8M --map-unit 512K 2>/dev/null; then
    fail "a map of another unit size accepted"
  else
    pass
  fi
  detach
}

testMapOldest() {
  current="first-write mapping, taking over the oldest once full"
  attach mapold --size 64M --map-flash 4M --map-full oldest || return
  filled zero 0 1
  local x
  for x in a b c d e f; do pattern "$x"; done
  writeAt $((10 * 2048)) a
  writeAt $((20 * 2048)) b
  writeAt $((30 * 2048)) c
  writeAt $((40 * 2048)) d
  expectEq "flash used up" "$(mapped)" "4 0 0"
  writeAt $((50 * 2048 + 5)) e
  readAt $((50 * 2048 + 5)) 1 got
  expectSame "the new unit" got e
  readAt $((50 * 2048)) 1 got
  expectSame "the rest of the taken unit is erased" got zero
  readAt $((10 * 2048)) 1 got
  expectSame "the oldest unit lost its flash" got zero
  physical $((5 * 512)) 512 phys
  expectSame "on the oldest unit's flash" phys e
  expectEq "one taken over" "$(mapped)" "4 1 0"
  writeAt $((10 * 2048)) f
  readAt $((10 * 2048)) 1 got
  expectSame "written again" got f
  readAt $((20 * 2048)) 1 got
  expectSame "the next oldest went" got zero
  readAt $((30 * 2048)) 1 got
  expectSame "the younger ones stay" got c
  readAt $((40 * 2048)) 1 got
  expectSame "the younger ones stay" got d
  # One write larger than the flash keeps only its newest units.
  pattern six $((6 * 2048))
  writeAt 0 six
  readAt 0 $((6 * 2048)) got
  { head -c $((2 * M)) /dev/zero; tail -c $((4 * M)) "$work/six"; } >"$work/want"
  expectSame "6 MiB on 4 MiB of flash" got want
  readAt $((30 * 2048)) 1 got
  expectSame "and what was there before is gone" got zero
  expectEq "mapping" "$(mapped)" "4 8 0"
  expectEq "backing size" "$(stat -c %s "$dir/backing.img")" $((4 * M))
  detach
}

testPause() {
  current=pause
  attach pause --size 64M || return
  pattern a 2
  echo 4 >"$dir/mnt/pause"
  writeAt 10 a
  writeAt 20 a  # the fourth sector: the count is used up, nothing held yet
  expectEq "not paused before the next request" "$(counter paused)" 0
  writeAt 30 a &
  local held=$! i
  for ((i = 0; i < 100 && $(counter paused) != 1; i++)); do sleep 0.05; done
  expectEq "next write held" "$(counter paused)" 1
  sleep 0.2
  if kill -0 "$held" 2>/dev/null; then pass; else fail "held write finished while paused"; fi
  expectCounters 0 2 0 4  # the held write is not counted yet
  echo >"$dir/mnt/resume"
  if wait "$held"; then pass; else fail "held write failed after resume"; fi
  expectEq "not paused after resume" "$(counter paused)" 0
  readAt 30 2 got
  expectSame "held write done after resume" got a
  writeAt 40 a  # the pause fired once: later requests pass
  expectCounters 1 4 2 8
  if echo nonsense >"$dir/mnt/pause" 2>/dev/null; then fail "pause took 'nonsense'"; else pass; fi
  detach
}

testCrash() {
  current="daemon killed midway"
  attach crash --size 64M || return
  kill -KILL "$(cat "$dir/fakestick.pid")"
  sleep 0.2
  if readAt 0 1 got 2>/dev/null; then fail "read from a dead stick succeeded"; else pass; fi
  detach
  detach  # twice is harmless
}

testBadOptions() {
  current="bad options"
  if "$attach" up "$work/bad" --size 1000 2>/dev/null; then
    fail "size not a multiple of 512 accepted"
  else
    pass
  fi
  dir=$work/bad
  detach
  local bad
  for bad in "--map-flash 3M --map-unit 2M" "--map-flash 8M --real 4M" "--map-flash 8M --map-full last" \
    "--real 4M --cache 16777217"; do
    # shellcheck disable=SC2086
    if "$attach" up "$work/bad" --size 64M $bad 2>/dev/null; then
      fail "accepted: $bad"
    else
      pass
    fi
    detach
  done
}

testSound
testLimbo 0
testLimbo 255
testWrap
testRepeat
testCache
testCacheOrder
testSmallCaches
testCacheAgainstModel
testLargeCache
testFailSector
testLostStretch
testErrorsFrom
testThroughput
testReadOnly
testPartialSectors
testLatency
testMapDrop
testMapOldest
testPause
testCrash
testBadOptions

echo "fakestick: $passed passed, $failed failed"
((failed == 0))
