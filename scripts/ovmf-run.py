#!/usr/bin/env python3
"""Loads an EFI driver in Debian's OVMF under QEMU (q35, 512 MiB, software emulation) from
the UEFI shell and captures COM1.

The shell's start-up script loads the image and then powers off. COM1 is a pipe: the
runner answers the shell's countdown with a space, and ends QEMU by its process id when
the firmware reports an exception (a breakpoint, say) or the time limit passes.

    ovmf-run.py IMAGE.efi COM1.log [--timeout SECONDS]

Exit status: 0 when QEMU ran (the log says how it ended, on its last line), 2 when QEMU or
OVMF is missing, 1 for anything else.
"""
import argparse
import os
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


def missing():
    absent = [path for path in (OVMF_CODE, OVMF_VARS) if not os.path.exists(path)]
    if shutil.which(QEMU) is None:
        absent.append(QEMU)
    return absent


def run(image, timeout):
    """Boots to the shell, loads the image; returns (COM1 bytes, how it ended)."""
    with tempfile.TemporaryDirectory(prefix="ovmf-run-") as work:
        volume = os.path.join(work, "volume")
        os.mkdir(volume)
        shutil.copyfile(image, os.path.join(volume, "ReserveMem.efi"))
        with open(os.path.join(volume, "startup.nsh"), "w", newline="\r\n") as script:
            script.write("load fs0:\\ReserveMem.efi\nreset -s\n")
        variables = os.path.join(work, "OVMF_VARS.fd")
        shutil.copyfile(OVMF_VARS, variables)
        pipe = os.path.join(work, "com1")
        os.mkfifo(pipe + ".in")
        os.mkfifo(pipe + ".out")
        command = [
            QEMU, "-machine", "q35", "-m", "512", "-cpu", "qemu64,vendor=GenuineIntel",
            "-display", "none", "-nodefaults", "-no-user-config", "-net", "none",
            "-drive", f"if=pflash,format=raw,readonly=on,file={OVMF_CODE}",
            "-drive", f"if=pflash,format=raw,file={variables}",
            "-drive", f"format=raw,file=fat:rw:{volume}",
            "-chardev", f"pipe,id=com1,path={pipe}", "-serial", "chardev:com1",
        ]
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
                    chunk = os.read(reader, 65536)
                    captured.extend(chunk)
                if not answered and COUNTDOWN in captured:
                    writer.write(b" ")
                    answered = True
                if exception_at is None and EXCEPTION in captured:
                    exception_at = time.monotonic()
        finally:
            if qemu.poll() is None:
                os.kill(qemu.pid, signal.SIGKILL)
                qemu.wait()
            # Whatever was still in the pipe.
            try:
                while True:
                    chunk = os.read(reader, 65536)
                    if not chunk:
                        break
                    captured.extend(chunk)
            except BlockingIOError:
                pass
            os.close(reader)
            writer.close()
        if ended.startswith("exit") and qemu.returncode != 0:
            sys.stderr.write(qemu.stderr.read().decode(errors="replace"))
        return bytes(captured), ended


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image")
    parser.add_argument("log")
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_args()
    absent = missing()
    if absent:
        print("ovmf-run: not installed: " + ", ".join(absent), file=sys.stderr)
        return 2
    captured, ended = run(args.image, args.timeout)
    with open(args.log, "wb") as log:
        log.write(captured)
        log.write(f"\n[ovmf-run: {ended}]\n".encode())
    print(f"ovmf-run: {ended}, {len(captured)} bytes on COM1")
    return 0


if __name__ == "__main__":
    sys.exit(main())
