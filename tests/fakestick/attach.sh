#!/usr/bin/env bash
# Puts a fake stick on a real loop device, and takes it away again.
#
#   attach.sh up DIR [--ro] [fakestick options...]   prints the loop device, e.g. /dev/loop3
#   attach.sh down DIR                               detach, unmount, stop the daemon
#   attach.sh stats DIR                              print the request counters
#   attach.sh reset DIR                              zero the request counters
#   attach.sh pause DIR N                            hold the disk requests that come once N
#                                                    more sectors have been written
#   attach.sh resume DIR                             let held requests go on
#
# "up" mounts fakestick on DIR/mnt, attaches DIR/mnt/disk.img with direct I/O (so every
# request reaches the daemon, none is answered from a page cache) and zeroes the counters.
# Without --backing the flash is DIR/backing.img (sparse; byte N is physical address N); it is
# kept after "down" so a test can inspect it, with DIR/backing.img.map for the mapping fakes. Log: DIR/fakestick.log. --ro attaches read-only.
# "up" on a DIR that is still up takes the old stick down first; "down" may be called any
# number of times, also after a crash, and leaves nothing mounted or attached.
#
# The fakestick binary is $FAKESTICK, else fakestick on PATH, else build/tests/fakestick in
# this source tree. Needs root, /dev/fuse, losetup and fusermount3.
#
# Some fakes (fakestick --help has every option):
#   --size 32G --real 4G                     limbo: writes past 4 GiB are lost
#   --size 32G --real 4G --cache 1048576     the same behind a write cache of 512 MiB
#   --size 31G --map-flash 8G                8 GiB of flash handed out in units of 1 MiB
#                                            (--map-unit) on the first write to each unit;
#                                            writes to new units are dropped once it is used up
#   --size 31G --map-flash 8G --map-full oldest
#                                            the same, but a new unit then takes the flash of
#                                            the unit mapped longest ago, which reads as
#                                            never written from then on
#
# From bash:    dev=$(tests/fakestick/attach.sh up "$d" --size 64M --real 16M)
#               trap 'tests/fakestick/attach.sh down "$d"' EXIT
# From Python:  dev = subprocess.run([attach, "up", d, "--size", "64M"], check=True,
#                                    capture_output=True, text=True).stdout.strip()
set -euo pipefail

say() { echo "attach.sh: $*" >&2; }
die() {
  say "$*"
  exit 1
}

findBinary() {
  if [[ -n "${FAKESTICK:-}" ]]; then
    [[ -x "$FAKESTICK" ]] || die "FAKESTICK=$FAKESTICK is not an executable"
    echo "$FAKESTICK"
    return
  fi
  if command -v fakestick >/dev/null 2>&1; then
    command -v fakestick
    return
  fi
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  if [[ -x "$here/../../build/tests/fakestick" ]]; then
    echo "$here/../../build/tests/fakestick"
    return
  fi
  die "fakestick binary not found: set FAKESTICK=/path/to/fakestick"
}

# /proc/mounts rather than stat: a dead FUSE mount cannot be stat'ed.
isMounted() { awk -v m="$1" '$2 == m { found = 1 } END { exit !found }' /proc/mounts; }

# Loop devices whose backing file is $1, also when the daemon behind it is gone.
loopsBackedBy() {
  local f back
  for f in /sys/block/loop*/loop/backing_file; do
    [[ -r "$f" ]] || continue
    back=$(cat "$f" 2>/dev/null) || continue
    if [[ "$back" == "$1" || "$back" == "$1 (deleted)" ]]; then
      f=${f#/sys/block/}
      echo "/dev/${f%%/*}"
    fi
  done
}

daemonPid() {
  local pid
  pid=$(cat "$1/fakestick.pid" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  # Only our own daemon: the pid may have been reused since.
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "fakestick $1/mnt " || return 1
  echo "$pid"
}

# Detaches DEV if its backing file is still $2. DEV is held open meanwhile: a
# bound loop device cannot be cleared, and so cannot go to someone else, while
# anyone has it open, so the check still holds when losetup -d runs (the
# detach then completes as we let go). A number that was freed since may
# already be another test's device.
detachIfBackedBy() {
  local dev=$1 back fd
  exec {fd}<"$dev" || return 0
  back=$(cat "/sys/block/${dev#/dev/}/loop/backing_file" 2>/dev/null) || back=""
  if [[ "$back" == "$2" || "$back" == "$2 (deleted)" ]]; then
    losetup -d "$dev" 2>/dev/null || true
  fi
  exec {fd}<&-
}

down() {
  local dir=$1 mnt=$1/mnt img=$1/mnt/disk.img dev pid i
  local -a devs=()
  # A held request would keep the device busy for ever.
  if isMounted "$mnt" && [[ -e "$mnt/resume" ]]; then
    echo >"$mnt/resume" 2>/dev/null || true
  fi
  [[ -r "$dir/loopdev" ]] && devs+=("$(cat "$dir/loopdev")")
  while read -r dev; do
    devs+=("$dev")
  done < <(loopsBackedBy "$img")

  # Each device once: a second losetup -d of a number just freed would take
  # away whatever another test has attached there meanwhile.
  while read -r dev; do
    [[ -n "$dev" ]] && detachIfBackedBy "$dev" "$img" 2>/dev/null
  done < <(printf '%s\n' "${devs[@]}" | sort -u)
  # Detaching is deferred while someone still has the device open.
  for ((i = 0; i < 50; i++)); do
    [[ -z "$(loopsBackedBy "$img")" ]] && break
    sleep 0.1
  done
  local busy=0
  if [[ -n "$(loopsBackedBy "$img")" ]]; then
    busy=1
    say "warning: $(loopsBackedBy "$img" | tr '\n' ' ')still open by someone; detach is deferred"
  fi

  if isMounted "$mnt"; then
    # A plain unmount cannot succeed while a loop device holds disk.img.
    for ((i = 0; i < 20 && !busy; i++)); do
      fusermount3 -u "$mnt" 2>/dev/null && break
      isMounted "$mnt" || break
      sleep 0.1
    done
    if isMounted "$mnt"; then
      fusermount3 -u -z "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
    fi
  fi

  if pid=$(daemonPid "$dir"); then
    # It leaves by itself once unmounted, unless the lazy unmount still has users.
    for ((i = 0; i < 30 && !busy; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for ((i = 0; i < 20; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  # The kill may have left a dead mount behind.
  if isMounted "$mnt"; then
    umount -l "$mnt" 2>/dev/null || true
  fi
  rm -f "$dir/fakestick.pid" "$dir/loopdev"
  if isMounted "$mnt"; then
    die "$mnt is still mounted"
  fi
}

up() {
  local dir=$1
  shift
  local bin ro=0 hasBacking=0 arg dev name i pid
  local -a opts=()
  for arg in "$@"; do
    case "$arg" in
      --ro) ro=1 ;;
      --backing | --backing=*) hasBacking=1 && opts+=("$arg") ;;
      *) opts+=("$arg") ;;
    esac
  done
  ((hasBacking)) || opts+=(--backing "$dir/backing.img")
  bin=$(findBinary)
  [[ -e /dev/fuse ]] || die "/dev/fuse is missing"

  mkdir -p "$dir/mnt"
  down "$dir"
  # Whatever fails from here on, leave nothing behind.
  trap 'down "$dir" || true' EXIT

  "$bin" "$dir/mnt" -f "${opts[@]}" </dev/null >"$dir/fakestick.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/fakestick.pid"
  for ((i = 0; i < 100; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      cat "$dir/fakestick.log" >&2
      die "fakestick exited before mounting"
    fi
    isMounted "$dir/mnt" && [[ -e "$dir/mnt/disk.img" ]] && break
    sleep 0.1
  done
  [[ -e "$dir/mnt/disk.img" ]] || die "fakestick did not mount $dir/mnt within 10 s"

  local -a lo=(-f --show --direct-io=on)
  ((ro)) && lo+=(-r)
  dev=$(losetup "${lo[@]}" "$dir/mnt/disk.img") || die "losetup failed"
  echo "$dev" >"$dir/loopdev"
  name=${dev#/dev/}
  # A read-only flag set on this loop device by an earlier user survives
  # detach and attach: clear it unless read-only is asked for.
  ((ro)) || blockdev --setrw "$dev"
  if [[ "$(cat "/sys/block/$name/loop/dio" 2>/dev/null)" != 1 ]]; then
    die "$dev does not do direct I/O (/sys/block/$name/loop/dio is not 1): reads could be" \
      "answered from the page cache instead of the fake stick"
  fi
  if ((ro)) && [[ "$(cat "/sys/block/$name/ro")" != 1 ]]; then
    die "$dev is not read-only"
  fi
  if [[ -S /run/udev/control ]] && command -v udevadm >/dev/null 2>&1; then
    udevadm settle -t 10 2>/dev/null || true  # let its probing reads pass before the reset
  fi
  echo reset >"$dir/mnt/reset"
  trap - EXIT
  echo "$dev"
}

[[ $# -ge 2 ]] || die "usage: attach.sh up|down|stats|reset|pause|resume DIR [--ro] [options...]"
cmd=$1
dir=$(realpath -m -- "$2")
shift 2
case "$cmd" in
  up) up "$dir" "$@" ;;
  down) down "$dir" ;;
  stats) cat "$dir/mnt/stats" ;;
  reset) echo reset >"$dir/mnt/reset" ;;
  pause) echo "${1:?pause needs a number of sectors}" >"$dir/mnt/pause" ;;
  resume) echo >"$dir/mnt/resume" ;;
  *) die "unknown command '$cmd' (up, down, stats, reset, pause, resume)" ;;
esac
