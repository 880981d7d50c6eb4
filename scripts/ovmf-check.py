#!/usr/bin/env python3
"""Loads an EFI build of the driver in OVMF on QEMU's q35 and requires that the bytes the
driver itself wrote to COM1 equal what the board model predicts for the same machine
(reservemem-sim --image efi on its q35 scenario), up to the image's first breakpoint; and
that the firmware's breakpoint lies in the function the model's first breakpoint went
through (named from the linker map beside the image).

    ovmf-check.py IMAGE.efi --sim reservemem-sim --scenario ovmf-q35.json [--log DIR]

Exit status: 0 when the bytes agree, 1 when they do not (both are printed), 77 when QEMU
or OVMF is not installed (CTest counts that as skipped).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import importlib

ovmf_run = importlib.import_module("ovmf-run")

LOAD_ECHO = b"load fs0:\\ReserveMem.efi\r\n"
# What the firmware or the shell prints once the driver's own output is over.
ENDINGS = [
    (b"!!!! X64 Exception Type - 03", "breakpoint"),
    (b"!!!! X64 Exception Type", "exception"),
    (b"Image 'FS0:\\ReserveMem.efi' loaded at", "returned"),
    (b"error in StartImage", "start failed"),
    (b"is not an image", "not an image"),
]


def driver_bytes(console):
    """The bytes between the shell's echo of the load command and the first ending."""
    start = console.find(LOAD_ECHO)
    if start < 0:
        return None, "the shell never ran the load command"
    start += len(LOAD_ECHO)
    found = [(console.find(marker, start), name) for marker, name in ENDINGS]
    found = [(at, name) for at, name in found if at >= 0]
    if not found:
        return console[start:], "no ending (time limit)"
    at, name = min(found)
    return console[start:at], name


def predicted_bytes(sim, image, scenario):
    """COM1 as the model saw it, the part written before the first breakpoint, and the
    report."""
    with tempfile.TemporaryDirectory() as scratch:
        trace_path = os.path.join(scratch, "trace.jsonl")
        result = subprocess.run([sim, scenario, "--image", "efi", "--efi-image", image, "--json",
                                 "--trace", trace_path, "--trace-filter", "kind=io,kind=breakpoint"],
                                check=True, capture_output=True)
        with open(trace_path) as trace:
            events = [json.loads(line) for line in trace]
    report = json.loads(result.stdout)
    whole = report["boots"][0]["console"]["com1"].encode("latin-1")
    # Bytes written to the transmit register (divisor latch closed) before the first
    # breakpoint, from the trace of every port access.
    before = bytearray()
    latch = False
    broke = False
    for event in events:
        kind = event["kind"]
        if kind == "breakpoint":
            broke = True
            break
        if kind != "io.write":
            continue
        port, value = int(event["port"], 16), int(event["value"], 16)
        if port == 0x3FB:
            latch = (value & 0x80) != 0
        elif port == 0x3F8 and not latch:
            before.append(value & 0xFF)
    if not whole.startswith(bytes(before)):
        raise SystemExit("ovmf-check: the trace's COM1 bytes are not the report's COM1")
    return whole, bytes(before) if broke else whole, report


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image")
    parser.add_argument("--sim", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--log", default=None, help="keep QEMU's COM1 here")
    parser.add_argument("--timeout", type=float, default=180)
    parser.add_argument("--expect-mismatch", action="store_true",
                        help="pass only when the bytes differ (shows that the check can fail)")
    args = parser.parse_args()
    absent = ovmf_run.missing()
    if absent:
        print("ovmf-check: skipped, not installed: " + ", ".join(absent) +
              " (scripts/ensure-packages.sh installs qemu-system-x86 and ovmf)")
        return 77

    console, ended = ovmf_run.run(args.image, args.timeout)
    if args.log:
        os.makedirs(args.log, exist_ok=True)
        with open(os.path.join(args.log, os.path.basename(args.image) + ".com1"), "wb") as log:
            log.write(console)
    driver, ending = driver_bytes(console)
    whole, before_break, report = predicted_bytes(args.sim, args.image, args.scenario)
    site = ovmf_run.exception_site(console, ovmf_run.map_path_of(args.image))
    if site:
        print("OVMF: " + ovmf_run.site_text(site))
    print(f"QEMU: {ended}; the driver's output ended with: {ending}; "
          f"{len(driver or b'')} bytes from the driver, model predicts {len(before_break)} before its first breakpoint "
          f"({len(whole)} in all)")
    if driver is None:
        print("ovmf-check: " + ending)
        return 1
    if ending == "breakpoint":
        expected = before_break
        sites = report["boots"][0].get("breakpointSites", [])
        model = (sites[0].get("via") or sites[0]["function"]) if sites else None
        if site is None or site["function"] != model:
            print(f"ovmf-check: OVMF broke in {site and site['function']}, the model's first breakpoint "
                  f"went through {model}")
            return 0 if args.expect_mismatch else 1
    elif ending == "returned":
        expected = whole
    else:
        # Stopped somewhere the model does not: what it got so far must be the model's.
        expected = whole[:len(driver)]
        print(f"ovmf-check: the image stopped early ({ending}); comparing the {len(driver)} bytes it wrote")
    if driver != expected:
        print("ovmf-check: COM1 differs from the model's prediction")
        print("QEMU:  " + repr(driver))
        print("model: " + repr(expected))
        return 0 if args.expect_mismatch else 1
    print("ovmf-check: the driver's COM1 bytes equal the model's")
    return 1 if args.expect_mismatch else 0


if __name__ == "__main__":
    sys.exit(main())
