#!/usr/bin/env python3
"""Boots disk images with our MBR in QEMU and watches what it does.

One case per run: mbr_boot_test.py [options] CASE (or --list). The MBR is
taken from the table in mbr/mbr_template.cpp, the bytes the repair writes,
with the partition entries changed per case. What happened is read from
three places: the isa-debugcon log (the test's partition boot sector and
the chain loader write "@..." lines there; SeaBIOS logs there too), QEMU's
exit status (isa-debug-exit), and the VGA text screen (pmemsave over the
monitor socket).

Exit status 77 means skipped (no QEMU or no nasm).
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
SECTOR = 512
DISK_SECTORS = 8192  # 4 MiB
PARTITION_START = 63
QEMU_TIMEOUT = 20  # seconds, per run

MESSAGE_INVALID = "Ongeldige partitietabel"
MESSAGE_LOAD = "Fout bij laden van het systeem"
MESSAGE_SIGNATURE = "Geen systeem op de partitie"
MESSAGES = (MESSAGE_INVALID, MESSAGE_LOAD, MESSAGE_SIGNATURE)

EXIT_PBR = 0x10 * 2 + 1
EXIT_INT18 = 0x18 * 2 + 1

# Chain loader settings, at fixed places near the end of its sector.
CHAIN_TARGET_DRIVE = 504
CHAIN_TARGET_SECTOR = 505
CHAIN_HIDE_EXTENSIONS = 506
CHAIN_FAIL_READS = 507


class Failure(Exception):
    pass


def check(condition, what, run=None):
    if not condition:
        detail = ""
        if run is not None:
            # From where the firmware hands over; a runaway loop is cut short.
            debug = run.debug.splitlines()
            start = max([i for i, line in enumerate(debug) if line.startswith("Booting from")] +
                        [0])
            debug = debug[start:start + 40]
            detail = "\n--- screen ---\n%s\n--- debugcon ---\n%s" % (run.screen, "\n".join(debug))
        raise Failure(what + detail)


def templateSector(source_dir):
    path = os.path.join(source_dir, "mbr", "mbr_template.cpp")
    with open(path, encoding="ascii") as f:
        lines = re.findall(r'"((?:[0-9A-F]{2} ){15}[0-9A-F]{2})"', f.read())
    if len(lines) != 32:
        raise Failure("%s: expected 32 template lines, found %d" % (path, len(lines)))
    return bytearray(bytes.fromhex(" ".join(lines)))


def entry(status, lba, count, chs=(0x01, 0x01, 0x00), kind=0x0B):
    e = bytearray(16)
    e[0] = status
    e[1:4] = bytes(chs)
    e[4] = kind
    e[5:8] = b"\xFE\xFF\xFF"
    e[8:12] = lba.to_bytes(4, "little")
    e[12:16] = count.to_bytes(4, "little")
    return e


def withEntries(mbr, entries):
    sector = bytearray(mbr)
    table = bytearray(64)
    for i, e in enumerate(entries):
        table[16 * i:16 * i + 16] = e
    sector[446:510] = table
    return sector


def repairedMbr(mbr):
    """The template as the repair writes it: entry 1 with a size."""
    sector = bytearray(mbr)
    sector[458:462] = (DISK_SECTORS - PARTITION_START).to_bytes(4, "little")
    return sector


def assemble(nasm, source, work):
    out = os.path.join(work, os.path.basename(source) + ".bin")
    subprocess.run([nasm, "-f", "bin", "-o", out, source], check=True,
                   cwd=os.path.dirname(source))
    with open(out, "rb") as f:
        data = f.read()
    if len(data) != SECTOR:
        raise Failure("%s assembles to %d bytes" % (source, len(data)))
    return bytearray(data)


def writeDisk(path, sectors):
    """sectors: {lba: bytes}; everything else is zero."""
    with open(path, "wb") as f:
        f.truncate(DISK_SECTORS * SECTOR)
        for lba, data in sectors.items():
            f.seek(lba * SECTOR)
            f.write(data)


class Run:
    def __init__(self):
        self.status = None
        self.debug = ""
        self.screen = ""


def decodeScreen(raw):
    chars = "".join(chr(b) if 32 <= b < 127 else " " for b in raw[0::2])
    return "\n".join(chars[i:i + 80].rstrip() for i in range(0, len(chars), 80)).rstrip()


class Monitor:
    def __init__(self, path):
        self.sock = None
        deadline = time.monotonic() + 5
        while self.sock is None:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                self.sock = s
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(5)
        self.readPrompt()

    def readPrompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise OSError("monitor closed")
            data += chunk
        return data

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        return self.readPrompt()

    def close(self):
        # Wait for QEMU to hang up: closing first may lose the "quit".
        try:
            self.sock.sendall(b"quit\n")
            while self.sock.recv(4096):
                pass
        except OSError:
            pass
        self.sock.close()


def boot(qemu, work, disks, until=None, settle=None, wait=8.0):
    """Boots the first disk. Stops when QEMU exits, when `until(screen)` holds,
    or after `wait` seconds; `settle` keeps watching that long afterwards so
    that anything printed later is seen as well."""
    debug_path = os.path.join(work, "debugcon.txt")
    monitor_path = os.path.join(work, "monitor.sock")
    screen_path = os.path.join(work, "screen.bin")
    for p in (debug_path, monitor_path, screen_path):
        if os.path.exists(p):
            os.remove(p)
    command = ["timeout", str(QEMU_TIMEOUT), qemu, "-nodefaults", "-machine", "pc",
               "-m", "16", "-vga", "std", "-display", "none", "-no-reboot",
               "-boot", "order=c,menu=off",
               "-debugcon", "file:" + debug_path, "-global", "isa-debugcon.iobase=0x402",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
               "-monitor", "unix:%s,server=on,wait=off" % monitor_path]
    for index, disk in enumerate(disks):
        command += ["-drive", "file=%s,format=raw,if=ide,index=%d" % (disk, index)]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    run = Run()
    monitor = None
    try:
        monitor = Monitor(monitor_path)
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.2)
            try:
                # Quoted: the monitor would read a bare "/" as a division.
                reply = monitor.command('pmemsave 0xb8000 4000 "%s"' % screen_path)
                if b"rror" in reply or b"invalid" in reply:
                    raise Failure("monitor: " + reply.decode(errors="replace"))
                with open(screen_path, "rb") as f:
                    run.screen = decodeScreen(f.read())
            except OSError:
                break  # QEMU left while we asked
            if until is not None and until(run.screen):
                if settle:
                    deadline = min(deadline, time.monotonic() + settle)
                    until = None
                else:
                    break
    except OSError:
        pass  # QEMU exited before the monitor answered
    finally:
        if monitor is not None:
            monitor.close()
        try:
            output = process.communicate(timeout=QEMU_TIMEOUT + 5)[0]
        except subprocess.TimeoutExpired:
            process.kill()
            output = process.communicate()[0]
    run.status = process.returncode
    if run.status == 124:
        raise Failure("QEMU ran into the timeout")
    if os.path.exists(debug_path):
        with open(debug_path, encoding="latin-1") as f:
            run.debug = f.read()
    if output and run.status not in (0, EXIT_PBR, EXIT_INT18):
        sys.stdout.write(output.decode(errors="replace"))
    return run


def marks(run, prefix):
    """The "@..." lines our fixtures wrote, without SeaBIOS's log."""
    return [line for line in run.debug.splitlines() if line.startswith(prefix)]


def int13Calls(run):
    return [line[4:] for line in run.debug.splitlines() if line.startswith("@13:")]


def expectPbr(run, drive, entry_address, status=0x80):
    want = "@PBR DL=%02X SI=%04X ST=%02X" % (drive, entry_address, status)
    check(run.status == EXIT_PBR, "partition boot sector did not run (exit %s)" % run.status, run)
    check(marks(run, "@PBR") == [want], "expected %r, got %r" % (want, marks(run, "@PBR")), run)


def expectMessage(run, message):
    check(message in run.screen, "message %r not on the screen" % message, run)
    for other in MESSAGES:
        if other != message:
            check(other not in run.screen, "unexpected message %r" % other, run)
    check(not marks(run, "@PBR"), "partition boot sector ran", run)
    check(run.status != EXIT_PBR, "partition boot sector left QEMU", run)


def showsMessage(screen):
    return any(m in screen for m in MESSAGES)


class Case:
    def __init__(self, qemu, nasm, source_dir, work):
        self.qemu = qemu
        self.work = work
        fixtures = os.path.join(source_dir, "tests", "mbr_fixtures")
        self.mbr = templateSector(source_dir)
        self.pbr = assemble(nasm, os.path.join(fixtures, "pbr.asm"), work)
        self.chain = assemble(nasm, os.path.join(fixtures, "chain.asm"), work)
        self.disk = os.path.join(work, "disk.img")

    def bootMbr(self, mbr, sectors=None, **kwargs):
        layout = {0: mbr}
        layout.update(sectors or {})
        writeDisk(self.disk, layout)
        return boot(self.qemu, self.work, [self.disk], **kwargs)

    def bootChained(self, mbr, sectors=None, hide_extensions=False, fail_reads=0, **kwargs):
        """Chain loader in sector 0, the MBR under test in sector 1."""
        chain = bytearray(self.chain)
        chain[CHAIN_HIDE_EXTENSIONS] = 1 if hide_extensions else 0
        chain[CHAIN_FAIL_READS] = fail_reads
        layout = {0: chain, 1: mbr}
        layout.update(sectors or {})
        writeDisk(self.disk, layout)
        return boot(self.qemu, self.work, [self.disk], **kwargs)

    def brokenTable(self, entries, message):
        run = self.bootMbr(withEntries(self.mbr, entries), {PARTITION_START: self.pbr},
                           until=showsMessage, settle=1.0)
        expectMessage(run, message)
        check(not marks(run, "@INT18"), "INT 18h", run)

    # --- the cases ---

    def test_starts_active_partition(self):
        run = self.bootMbr(repairedMbr(self.mbr), {PARTITION_START: self.pbr})
        expectPbr(run, 0x80, 0x7BE)

    def test_starts_active_entry_four(self):
        lba = 2048
        entries = [entry(0x00, PARTITION_START, 100), entry(0x00, 200, 100), entry(0x00, 400, 100),
                   entry(0x80, lba, 1000)]
        run = self.bootMbr(withEntries(self.mbr, entries), {lba: self.pbr})
        expectPbr(run, 0x80, 0x7EE)

    def test_two_active_entries(self):
        self.brokenTable([entry(0x80, PARTITION_START, 100), entry(0x80, 1000, 100)],
                         MESSAGE_INVALID)

    def test_bad_status_byte(self):
        self.brokenTable([entry(0x80, PARTITION_START, 100), entry(0x00, 1000, 100),
                          entry(0x01, 2000, 100)], MESSAGE_INVALID)

    def test_missing_signature(self):
        pbr = bytearray(self.pbr)
        pbr[510:512] = b"\x00\x00"
        run = self.bootMbr(repairedMbr(self.mbr), {PARTITION_START: pbr},
                           until=showsMessage, settle=1.0)
        expectMessage(run, MESSAGE_SIGNATURE)

    def test_partition_beyond_disk(self):
        entries = [entry(0x80, 0x00FFFFFF, 100)]
        run = self.bootMbr(withEntries(self.mbr, entries), until=showsMessage, settle=1.0)
        expectMessage(run, MESSAGE_LOAD)

    def test_no_active_entry_firmware(self):
        # SeaBIOS has nothing else to boot here and says so on the screen.
        entries = [entry(0x00, PARTITION_START, 100)]
        run = self.bootMbr(withEntries(self.mbr, entries), {PARTITION_START: self.pbr},
                           until=lambda s: "No bootable device" in s, settle=1.0)
        check("No bootable device" in run.screen, "SeaBIOS did not get control back", run)
        check(not showsMessage(run.screen), "our message on the screen", run)
        check(not marks(run, "@PBR"), "partition boot sector ran", run)

    def test_no_active_entry_int18(self):
        entries = [entry(0x00, PARTITION_START, 100)]
        run = self.bootChained(withEntries(self.mbr, entries), {PARTITION_START: self.pbr})
        check(run.status == EXIT_INT18, "INT 18h not called (exit %s)" % run.status, run)
        check(marks(run, "@INT18") == ["@INT18"], "INT 18h not logged", run)
        check(int13Calls(run) == [], "disk calls before INT 18h: %r" % int13Calls(run), run)

    def test_extension_read(self):
        run = self.bootChained(repairedMbr(self.mbr), {PARTITION_START: self.pbr})
        expectPbr(run, 0x80, 0x7BE)
        check(int13Calls(run) == ["41 80", "42 80"], "calls %r" % int13Calls(run), run)

    def test_chs_fallback(self):
        # Without extensions the CHS start (head 1, sector 1 = sector 63)
        # counts; the LBA field points at a zero sector and must be ignored.
        entries = [entry(0x80, 1000, 100, chs=(0x01, 0x01, 0x00))]
        run = self.bootChained(withEntries(self.mbr, entries), {PARTITION_START: self.pbr},
                               hide_extensions=True)
        expectPbr(run, 0x80, 0x7BE)
        check(int13Calls(run) == ["41 80", "02 80"], "calls %r" % int13Calls(run), run)

    def test_read_retried_after_reset(self):
        run = self.bootChained(repairedMbr(self.mbr), {PARTITION_START: self.pbr}, fail_reads=2)
        expectPbr(run, 0x80, 0x7BE)
        want = ["41 80", "42 80", "00 80", "41 80", "42 80", "00 80", "41 80", "42 80"]
        check(int13Calls(run) == want, "calls %r" % int13Calls(run), run)

    def test_read_keeps_failing(self):
        run = self.bootChained(repairedMbr(self.mbr), {PARTITION_START: self.pbr},
                               fail_reads=0xFF, until=showsMessage, settle=1.0)
        expectMessage(run, MESSAGE_LOAD)
        calls = int13Calls(run)
        check(calls.count("42 80") >= 2 and calls.count("00 80") == calls.count("42 80"),
              "expected several reads with a reset after each: %r" % calls, run)

    def test_boot_drive_passed_on(self):
        # The chain loader starts our MBR from the second disk with DL=81;
        # the MBR must read from and hand over that drive, not assume 80.
        chain = bytearray(self.chain)
        chain[CHAIN_TARGET_DRIVE] = 0x81
        chain[CHAIN_TARGET_SECTOR] = 1
        first = os.path.join(self.work, "first.img")
        writeDisk(first, {0: chain})
        writeDisk(self.disk, {0: repairedMbr(self.mbr), PARTITION_START: self.pbr})
        run = boot(self.qemu, self.work, [first, self.disk])
        expectPbr(run, 0x81, 0x7BE)
        check(int13Calls(run) == ["41 81", "42 81"], "calls %r" % int13Calls(run), run)


def caseNames():
    return [name[len("test_"):] for name in dir(Case) if name.startswith("test_")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--qemu", default="qemu-system-i386")
    parser.add_argument("--nasm", default="nasm")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(caseNames()))
        return 0
    if args.case not in caseNames():
        parser.error("unknown case %r; --list shows them" % args.case)
    for tool, package in ((args.qemu, "qemu-system-x86"), (args.nasm, "nasm"),
                          ("timeout", "coreutils")):
        if not tool or shutil.which(tool) is None:
            print("SKIP: %s not found (Debian package %s)" % (tool, package))
            return SKIP
    with tempfile.TemporaryDirectory(prefix="mbr-boot-") as work:
        try:
            case = Case(args.qemu, args.nasm, os.path.abspath(args.source_dir), work)
            getattr(case, "test_" + args.case)()
        except Failure as failure:
            print("FAIL %s: %s" % (args.case, failure))
            return 1
    print("PASS %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
