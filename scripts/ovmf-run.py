#!/usr/bin/env python3
"""Boots Debian's OVMF under QEMU (q35, software emulation) to its UEFI shell, runs a
start-up script that loads EFI drivers, and captures COM1 and QEMU's debug console (port
0x402, where Debian's OVMF writes nothing, so whatever is there a loaded image wrote).

The shell's start-up script loads the images and then powers off. COM1 is a pipe: the
runner answers the shell's countdown with a space, and ends QEMU by its process id when
the firmware reports an exception (a breakpoint, say) or the time limit passes. An
exception is named by the image's function and offset, from the linker map beside the
image (NAME.map) and the load address the firmware prints.

    ovmf-run.py IMAGE.efi COM1.log [--timeout SECONDS] [--memory MIB]

Exit status: 0 when QEMU ran (the log says how it ended, on its last line), 2 when QEMU or
OVMF is missing, 1 for anything else.
"""
import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
QEMU = "qemu-system-x86_64"
COUNTDOWN = b"any other key to continue"
EXCEPTION = b"!!!! X64 Exception Type"
# After the exception line the firmware prints its register dump; keep that much.
DUMP_GRACE_SECONDS = 1.0
# qemu64 with an Intel vendor reports leaf 1 EAX 0x00060FB1 unless told otherwise.
DEFAULT_CPU = "qemu64,vendor=GenuineIntel"


EXCEPTION_LINE = re.compile(rb"!!!! X64 Exception Type - ([0-9A-Fa-f]+)\(([^)]*)\)")
RIP_LINE = re.compile(rb"RIP\s+-\s+([0-9A-Fa-f]+)")
# The firmware's own lookup of the faulting image, or the shell's report of a load. The
# shell prints only the low 32 bits of the load address: a caller that knows the real one
# (from the loaded-image protocol) passes it instead.
IMAGE_BASE = [re.compile(rb"ImageBase=([0-9A-Fa-f]+)"), re.compile(rb"loaded at ([0-9A-Fa-f]+) - ")]


def undecorated(name):
    """A map name as the source wrote it ("?Foo@?A0x1@@YAXXZ" is "(anonymous namespace)::Foo"),
    as reservemem-sim names it; C names and decorations it does not know stay as they are."""
    end = name.find("@@")
    if len(name) < 2 or name[0] != "?" or name[1] == "?" or end < 0:
        return name
    parts = []
    for part in name[1:end].split("@"):
        if part.startswith("?A0x"):
            part = "(anonymous namespace)"
        elif not part or part[0] == "?" or part[0].isdigit():
            return name
        parts.append(part)
    return "::".join(reversed(parts))


def read_map(path):
    """The linker map's symbols as sorted (RVA, name) pairs."""
    base, symbols = 0, []
    with open(path, encoding="latin-1") as lines:
        for line in lines:
            if "Preferred load address is" in line:
                base = int(line.split()[-1], 16)
                continue
            fields = line.split()
            if len(fields) >= 3 and ":" in fields[0] and len(fields[2]) == 16:
                try:
                    address = int(fields[2], 16)
                except ValueError:
                    continue
                if address >= base:
                    symbols.append((address - base, undecorated(fields[1])))
    symbols.sort()
    return symbols


def symbol_at(symbols, rva):
    """(function, offset) of the symbol that holds rva, or None."""
    best = None
    for start, name in symbols:
        if start > rva:
            break
        best = (name, rva - start)
    return best


def exception_site(console, map_path, image_base=None):
    """What the firmware's exception dump says, with the image's function and offset:
    a dict with type, name, rip, base, function, offset (the last three None when unknown),
    or None without an exception."""
    found = EXCEPTION_LINE.search(console)
    if not found:
        return None
    site = {"type": int(found.group(1), 16), "name": found.group(2).decode(errors="replace"),
            "rip": None, "base": image_base, "function": None, "offset": None}
    rip = RIP_LINE.search(console, found.end())
    if rip:
        site["rip"] = int(rip.group(1), 16)
    for pattern in IMAGE_BASE if image_base is None else []:
        base = pattern.search(console)
        if base:
            site["base"] = int(base.group(1), 16)
            break
    if site["rip"] is None or site["base"] is None or not os.path.exists(map_path):
        return site
    # A breakpoint's RIP is past its int3: the instruction is the byte before.
    at = site["rip"] - site["base"] - (1 if site["type"] == 3 else 0)
    named = symbol_at(read_map(map_path), at) if at >= 0 else None
    if named:
        site["function"], site["offset"] = named
    return site


def site_text(site):
    """"#BP - Breakpoint at CpuBreakpoint+0x0 (RIP 0x1e233f93, image at 0x1e22c000)"."""
    where = f"{site['function']}+{site['offset']:#x}" if site["function"] else "an address outside the map"
    rip = f"RIP {site['rip']:#x}" if site["rip"] is not None else "no RIP"
    base = f"image at {site['base']:#x}" if site["base"] is not None else "load address unknown"
    return f"{site['name']} at {where} ({rip}, {base})"


def map_path_of(image):
    root, extension = os.path.splitext(image)
    return (root if extension == ".efi" else image) + ".map"


def missing():
    absent = [path for path in (OVMF_CODE, OVMF_VARS) if not os.path.exists(path)]
    if shutil.which(QEMU) is None:
        absent.append(QEMU)
    return absent


def fresh_variables(path):
    """A new copy of OVMF's empty variable store at path: the board's flash, kept by the
    caller from boot to boot."""
    shutil.copyfile(OVMF_VARS, path)


def drain(reader, captured):
    try:
        while True:
            chunk = os.read(reader, 65536)
            if not chunk:
                return
            captured.extend(chunk)
    except BlockingIOError:
        return


def boot(files, script, variables, timeout, memory_mib=512, cpu=DEFAULT_CPU, fw_cfg=()):
    """One QEMU run: files ({name on fs0: -> host path}) on the shell's first file system,
    script as its startup.nsh, variables the pflash VARS file (changed in place), fw_cfg
    files as (name, host path) pairs. Returns (COM1 bytes, debug console bytes, how it
    ended)."""
    with tempfile.TemporaryDirectory(prefix="ovmf-run-") as work:
        volume = os.path.join(work, "volume")
        os.mkdir(volume)
        for name, path in files.items():
            shutil.copyfile(path, os.path.join(volume, name))
        with open(os.path.join(volume, "startup.nsh"), "w", newline="\r\n") as startup:
            startup.write(script)
        debugcon = os.path.join(work, "debugcon")
        pipe = os.path.join(work, "com1")
        os.mkfifo(pipe + ".in")
        os.mkfifo(pipe + ".out")
        command = [
            QEMU, "-machine", "q35", "-m", str(memory_mib), "-cpu", cpu,
            "-display", "none", "-nodefaults", "-no-user-config", "-net", "none",
            "-drive", f"if=pflash,format=raw,readonly=on,file={OVMF_CODE}",
            "-drive", f"if=pflash,format=raw,file={variables}",
            "-drive", f"format=raw,file=fat:rw:{volume}",
            "-chardev", f"pipe,id=com1,path={pipe}", "-serial", "chardev:com1",
            "-chardev", f"file,id=debugcon,path={debugcon}", "-device", "isa-debugcon,iobase=0x402,chardev=debugcon",
        ]
        for name, path in fw_cfg:
            command += ["-fw_cfg", f"name={name},file={path}"]
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        # Opening the pipes blocks until QEMU has opened its ends.
        reader = os.open(pipe + ".out", os.O_RDONLY | os.O_NONBLOCK)
        writer = open(pipe + ".in", "wb", buffering=0)
        captured = bytearray()
        answered = False
        ended = None
        deadline = time.monotonic() + timeout
        exception_at = None
        try:
            while ended is None:
                now = time.monotonic()
                if exception_at is not None and now - exception_at >= DUMP_GRACE_SECONDS:
                    ended = "exception"
                    break
                if now >= deadline:
                    ended = "timeout"
                    break
                if qemu.poll() is not None:
                    ended = f"exit {qemu.returncode}"
                    break
                ready, _, _ = select.select([reader], [], [], 0.1)
                if ready:
                    drain(reader, captured)
                if not answered and COUNTDOWN in captured:
                    writer.write(b" ")
                    answered = True
                if exception_at is None and EXCEPTION in captured:
                    exception_at = time.monotonic()
        finally:
            if qemu.poll() is None:
                os.kill(qemu.pid, signal.SIGKILL)
                qemu.wait()
            drain(reader, captured)
            os.close(reader)
            writer.close()
        if ended.startswith("exit") and qemu.returncode != 0:
            sys.stderr.write(qemu.stderr.read().decode(errors="replace"))
        console = b""
        if os.path.exists(debugcon):
            with open(debugcon, "rb") as written:
                console = written.read()
        return bytes(captured), console, ended


def run(image, timeout, memory_mib=512):
    """Boots to the shell, loads the image alone; returns (COM1 bytes, how it ended)."""
    with tempfile.TemporaryDirectory(prefix="ovmf-vars-") as work:
        variables = os.path.join(work, "OVMF_VARS.fd")
        fresh_variables(variables)
        com1, _, ended = boot({"ReserveMem.efi": image}, "load fs0:\\ReserveMem.efi\nreset -s\n", variables,
                              timeout, memory_mib)
        return com1, ended


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image")
    parser.add_argument("log")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--memory", type=int, default=512, help="guest RAM in MiB")
    args = parser.parse_args()
    absent = missing()
    if absent:
        print("ovmf-run: not installed: " + ", ".join(absent), file=sys.stderr)
        return 2
    captured, ended = run(args.image, args.timeout, args.memory)
    site = exception_site(captured, map_path_of(args.image))
    if site:
        ended += ": " + site_text(site)
    with open(args.log, "wb") as log:
        log.write(captured)
        log.write(f"\n[ovmf-run: {ended}]\n".encode())
    print(f"ovmf-run: {ended}, {len(captured)} bytes on COM1")
    return 0


if __name__ == "__main__":
    sys.exit(main())
