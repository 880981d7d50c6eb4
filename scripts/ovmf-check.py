#!/usr/bin/env python3
"""The whole boot in real firmware, checked against the board model.

For every boot of every scenario given, OVMF on QEMU's q35 (6 GiB, software CPU) loads the
board fixture and then the driver from its UEFI shell. The fixture makes the machine the
scenario's board (HOBs, protocols, PCDs, CMOS bytes, stored variables; the board blob comes
from `ovmf-board blob` through fw_cfg) and reports on QEMU's debug console what the driver
did. The boots of one scenario share one pflash VARS file, so a second boot reads what the
first stored in flash. `ovmf-board predict` boots the same image on the model's board; the
two must agree on the driver's COM1 bytes, its page allocations, ReserveMemFlag (as the
firmware reads it back, and the calls that read and wrote it), the attribute and PCD
writes, the debug-mask protocol, SetupCache and the entry status. Where the image stops at
a breakpoint (an assertion of the shipping image), COM1 up to it, the breakpoint's
function and what the fixture saw before it are compared. The shell's memmap and
dmpstore, run after the driver, cross-check the reserved ranges and the variable.

    ovmf-check.py IMAGE.efi --board ovmf-board --fixture BoardFixture.efi --scenario FILE... [--log DIR]
    ovmf-check.py IMAGE.efi ... --damage version|size   (the fixture must refuse the blob)

Exit status: 0 when everything agrees (or, with --damage, when the refusal is reported),
1 when something differs (each difference is printed), 77 when QEMU or OVMF is not
installed (CTest counts that as skipped; under CI=true it is a failure, 1).
"""
import argparse
import importlib
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
ovmf_run = importlib.import_module("ovmf-run")

MEMORY_MIB = 6144
BLOB_NAME = "opt/reservemem/board"
LOAD_ECHO = b"load fs0:\\ReserveMem.efi\r\n"
# The fixture first; the driver only when the fixture accepted its board.
STARTUP = ("load fs0:\\BoardFixture.efi\n"
           "if %lasterror% == 0 then\n"
           "  load fs0:\\ReserveMem.efi\n"
           "  memmap\n"
           "  dmpstore ReserveMemFlag -guid B87AA73F-DCB3-4533-8398-6C1284272840\n"
           "endif\n"
           "reset -s\n")
# What the firmware or the shell prints once the driver's own output is over.
ENDINGS = [
    (b"!!!! X64 Exception Type - 03", "breakpoint"),
    (b"!!!! X64 Exception Type", "exception"),
    (b"Image 'FS0:\\ReserveMem.efi' loaded at", "returned"),
    (b"Image 'FS0:\\ReserveMem.efi' error in StartImage", "start failed"),
    (b"is not an image", "not an image"),
]
# Where the model and OVMF may differ by right, by name; nothing else is tolerated.
EXCLUDED = {
    "AllocateMaxAddress result": "where AllocateMaxAddress puts the pages is the firmware's choice; "
                                 "both must put them at or below the maximum address asked for",
}


def driver_bytes(console):
    """The bytes between the shell's echo of the driver's load command and the first ending."""
    start = console.find(LOAD_ECHO)
    if start < 0:
        return None, "the shell never ran the driver's load command"
    start += len(LOAD_ECHO)
    found = [(console.find(marker, start), name) for marker, name in ENDINGS]
    found = [(at, name) for at, name in found if at >= 0]
    if not found:
        return console[start:], "no ending (time limit)"
    at, name = min(found)
    return console[start:at], name


def words(rest):
    """"type 0x2 pages 0x1 name Foo" as {"type": 2, "pages": 1, "name": "Foo"}."""
    fields = rest.split()
    pairs = {}
    for key, value in zip(fields[0::2], fields[1::2]):
        pairs[key] = int(value, 16) if value.startswith("0x") else ("" if value == "-" else value)
    return pairs


def parse_report(lines):
    """One boot's report lines as a dict of lists (by kind) and single values."""
    report = {"allocate": [], "free": [], "flag-get": [], "flag-set": [], "attribute-write": [], "pcd-write": [],
              "map": [], "setup": [], "setup-cache": ""}
    for line in lines:
        key, _, rest = line.partition(" ")
        if key == "setup-cache":
            offset, data = rest.split(" data ")
            report["setup-cache"] += data.strip()
        elif key in ("allocate", "free", "flag-get", "flag-set", "attribute-write", "pcd-write", "map"):
            entry = words(rest)
            entry.pop("width", None)  # the fixture knows the member called; the model's database does not
            report[key].append(entry)
        elif key in ("status", "debug-mask-protocol"):
            report[key] = int(rest, 16)
        elif key in ("flag", "image", "accepted"):
            report[key] = words(rest)
        elif key in ("com1", "com1-before-breakpoint"):
            report[key] = bytes.fromhex(words(rest).get("data", "") or "")
        elif key == "breakpoint-function":
            report[key] = rest
        elif key == "refused":
            report[key] = rest
        elif key == "end":
            report["end"] = True
        elif key:
            report["setup"].append(line)
    return report


def split_boots(text):
    """ovmf-board predict's output: one list of lines per boot."""
    boots = []
    for line in text.splitlines():
        if line.startswith("boot "):
            boots.append([])
        elif boots:
            boots[-1].append(line)
    return boots


def run_tool(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"ovmf-check: {' '.join(command)} failed:\n{result.stderr}")
    return result.stdout


ALLOCATE_TYPES = {0: "AllocateAnyPages", 1: "AllocateMaxAddress", 2: "AllocateAddress"}
MEMORY_TYPES = ["EfiReservedMemoryType", "EfiLoaderCode", "EfiLoaderData", "EfiBootServicesCode",
                "EfiBootServicesData", "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory"]
STATUS_NAMES = {0: "EFI_SUCCESS", 2: "EFI_INVALID_PARAMETER", 5: "EFI_BUFFER_TOO_SMALL", 9: "EFI_OUT_OF_RESOURCES",
                14: "EFI_NOT_FOUND"}


def status_text(value):
    if not isinstance(value, int):
        return str(value)
    if value >> 63:
        return STATUS_NAMES.get(value & 0xFF, f"{value:#x}") if value & ~(1 << 63) < 0x100 else f"{value:#x}"
    return STATUS_NAMES.get(value, f"{value:#x}")


def allocation_text(entry):
    """"AllocatePages(AllocateAddress, EfiReservedMemoryType, 1, 0x1000000) -> EFI_NOT_FOUND"."""
    kind = ALLOCATE_TYPES.get(entry.get("type"), entry.get("type"))
    memory = entry.get("memory")
    memory = MEMORY_TYPES[memory] if isinstance(memory, int) and memory < len(MEMORY_TYPES) else memory
    result = entry.get("result")
    got = f" at {result:#x}" if isinstance(result, int) and entry.get("status") == 0 else ""
    return (f"AllocatePages({kind}, {memory}, {entry.get('pages')}, {entry.get('address', 0):#x}) -> "
            f"{status_text(entry.get('status'))}{got}")


def list_difference(firmware, model, text):
    """The entries of two lists that differ, one by one, as text."""
    lines = []
    for at in range(max(len(firmware), len(model))):
        ours = text(firmware[at]) if at < len(firmware) else "(none)"
        theirs = text(model[at]) if at < len(model) else "(none)"
        if ours != theirs:
            lines.append(f"#{at + 1} OVMF {ours}, model {theirs}")
    return "; ".join(lines)


def comparable_allocations(allocations):
    """The allocations with AllocateMaxAddress results put aside by name, once checked."""
    kept, problems = [], []
    for entry in allocations:
        entry = dict(entry)
        if entry.get("type") == 1:
            result = entry.pop("result", 0)
            end = result + entry.get("pages", 0) * 4096 - 1
            if entry.get("status") == 0 and end > entry.get("address", 0):
                problems.append(f"AllocateMaxAddress gave {result:#x}, above its maximum {entry['address']:#x}")
            entry["result"] = "(" + "AllocateMaxAddress result" + ")"
        kept.append(entry)
    return kept, problems


def comparable_map(report):
    """Map lines keyed like their allocations: a MaxAddress allocation's base is the firmware's."""
    chosen = {entry.get("result") for entry in report["allocate"] if entry.get("type") == 1}
    return [dict(entry, base="(AllocateMaxAddress result)") if entry.get("base") in chosen else entry
            for entry in report["map"]]


def hex_repr(value):
    """A report value with its numbers in hex, as the reports write them."""
    if isinstance(value, bool) or not isinstance(value, (int, dict, list)):
        return repr(value)
    if isinstance(value, int):
        return f"{value:#x}"
    if isinstance(value, dict):
        return "{" + ", ".join(f"{key}: {hex_repr(item)}" for key, item in value.items()) + "}"
    return "[" + ", ".join(hex_repr(item) for item in value) + "]"


def text_difference(firmware, model):
    """Where two consoles first differ: the line in each, with the byte counts."""
    a, b = firmware.split(b"\n"), model.split(b"\n")
    line = next((at for at in range(min(len(a), len(b))) if a[at] != b[at]), min(len(a), len(b)))
    shown = lambda lines: repr(lines[line].rstrip(b"\r")) if line < len(lines) else "(the end)"
    return (f"{len(firmware)} bytes in OVMF, {len(model)} in the model; line {line + 1} is "
            f"{shown(a)} in OVMF, {shown(b)} in the model")


def cache_difference(firmware, model):
    """Where two SetupCache dumps first differ, as text."""
    a, b = bytes.fromhex(firmware), bytes.fromhex(model)
    if len(a) != len(b):
        return f"OVMF dumped {len(a)} bytes, the model {len(b)}"
    differing = [at for at in range(len(a)) if a[at] != b[at]]
    first = differing[0]
    return (f"{len(differing)} bytes differ, the first at cache offset {first} "
            f"(OVMF {a[first:first + 8].hex()}, model {b[first:first + 8].hex()})")


def compare(firmware, model, com1, ending, site):
    """The named differences between one boot's fixture report and the model's prediction."""
    differences = []
    broke = ending == "breakpoint"

    def differ(what, ours, theirs):
        if ours == theirs:
            return
        if isinstance(ours, bytes) and isinstance(theirs, bytes):
            differences.append(f"{what}: {text_difference(ours, theirs)}")
        else:
            differences.append(f"{what}: OVMF {hex_repr(ours)}, model {hex_repr(theirs)}")

    if broke:
        expected = model.get("com1-before-breakpoint", model.get("com1", b""))
        differ("COM1 up to the first breakpoint", com1, expected)
        function = site["function"] if site else None
        differ("the function of the first breakpoint", function, model.get("breakpoint-function"))
    else:
        differ("COM1 from the driver", com1, model.get("com1", b""))
        # The shell reports an entry point's error status as a failed start.
        failed = (model.get("status") or 0) >> 63
        if ending != ("start failed" if failed else "returned"):
            differences.append(f"the driver's boot ended with: {ending}")
    ours, problems = comparable_allocations(firmware["allocate"])
    theirs, _ = comparable_allocations(model["allocate"])
    differences += problems
    if broke:
        theirs = theirs[:len(ours)]
    if ours != theirs:
        differences.append("page allocations: " + list_difference(ours, theirs, allocation_text))
    differ("page frees", firmware["free"], model["free"][:len(firmware["free"])] if broke else model["free"])
    for kind, what in (("flag-get", "GetVariable calls for ReserveMemFlag (status)"),
                       ("flag-set", "SetVariable calls for ReserveMemFlag (attributes, data, status)"),
                       ("attribute-write", "attribute writes (name, flags, data)"),
                       ("pcd-write", "PCD writes (token space, token, value)")):
        expected = model[kind][:len(firmware[kind])] if broke else model[kind]
        differ(what, firmware[kind], expected)
    if broke:
        return differences
    if not firmware.get("end"):
        differences.append("the fixture's report after the entry point is missing")
        return differences
    differ("entry status", firmware.get("status"), model.get("status"))
    differ("memory map over the pages held (base, pages, type, covered)", comparable_map(firmware),
           comparable_map(model))
    differ("ReserveMemFlag read back by the firmware (status, attributes, data)", firmware.get("flag"),
           model.get("flag"))
    differ("debug-mask protocol installed", firmware.get("debug-mask-protocol"), model.get("debug-mask-protocol"))
    if firmware["setup-cache"] != model["setup-cache"]:
        differences.append("SetupCache: " + cache_difference(firmware["setup-cache"], model["setup-cache"]))
    return differences


MEMMAP_LINE = re.compile(r"^(\S+)\s+([0-9A-F]{16})-([0-9A-F]{16}) ", re.M)
DMPSTORE_LINE = re.compile(r"^Variable (\S+) '[0-9A-F-]+:ReserveMemFlag' DataSize = 0x([0-9A-F]+)\n((?:  [0-9A-F]{8}: .*\n)*)",
                           re.M | re.I)
ESCAPES = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")


def shell_cross_check(console, firmware):
    """What the shell's memmap and dmpstore print after the driver, against the fixture's
    report: each reserved range the driver holds, and ReserveMemFlag."""
    text = ESCAPES.sub("", console.decode("latin-1")).replace("\r", "")
    problems = []
    ranges = [(kind, int(start, 16), int(end, 16)) for kind, start, end in MEMMAP_LINE.findall(text)]
    for held in firmware["map"]:
        if held.get("type") != 0:
            continue
        base, end = held["base"], held["base"] + held["pages"] * 4096 - 1
        if not any(kind == "Reserved" and start <= base and end <= last for kind, start, last in ranges):
            problems.append(f"memmap shows no Reserved range over {base:#x}-{end:#x}")
    flag = firmware.get("flag") or {}
    found = DMPSTORE_LINE.search(text)
    if flag.get("status") == 0:
        if not found:
            problems.append("dmpstore shows no ReserveMemFlag")
        else:
            attributes = sum({"NV": 1, "BS": 2, "RT": 4}.get(word, 0) for word in found.group(1).split("+"))
            data = "".join(line.split(":", 1)[1][:48].replace(" ", "") for line in found.group(3).splitlines())
            if attributes != flag.get("attributes") or data.lower() != flag.get("data"):
                problems.append(f"dmpstore shows ReserveMemFlag {found.group(1)} {data.lower()}, the fixture read "
                                f"{flag.get('attributes'):#x} {flag.get('data')}")
    elif found:
        problems.append("dmpstore shows a ReserveMemFlag that the fixture could not read")
    return problems


def damaged(blob, damage):
    """A blob the fixture must refuse: another version, or a file shorter than it says."""
    if damage == "version":
        return blob[:8] + (int.from_bytes(blob[8:12], "little") + 1).to_bytes(4, "little") + blob[12:]
    return blob[:-8]


def check_scenario(args, scenario, work, log):
    """Boots one scenario in OVMF, boot by boot, and compares; returns (rows, failed)."""
    machine = dict(line.split(" ", 1) for line in run_tool([args.board, "machine", scenario]).splitlines())
    boots, cpu = int(machine["boots"]), machine["cpu"]
    model = [parse_report(lines) for lines in
             split_boots(run_tool([args.board, "predict", scenario, "--efi-image", args.image]))]
    variables = os.path.join(work, "OVMF_VARS.fd")
    ovmf_run.fresh_variables(variables)
    name = os.path.splitext(os.path.basename(scenario))[0]
    image_map = ovmf_run.map_path_of(args.image)
    rows, failed = [], False
    for boot in range(boots):
        blob_path = os.path.join(work, f"board-{boot}.blob")
        run_tool([args.board, "blob", scenario, "--boot", str(boot), "--map", image_map, "-o", blob_path])
        if args.damage:
            with open(blob_path, "rb") as file:
                blob = file.read()
            with open(blob_path, "wb") as file:
                file.write(damaged(blob, args.damage))
        started = time.monotonic()
        console, debugcon, ended = ovmf_run.boot(
            {"BoardFixture.efi": args.fixture, "ReserveMem.efi": args.image}, STARTUP, variables, args.timeout,
            MEMORY_MIB, cpu, [(BLOB_NAME, blob_path)])
        seconds = time.monotonic() - started
        if log:
            for suffix, data in (("com1", console), ("debugcon", debugcon)):
                image = os.path.splitext(os.path.basename(args.image))[0]
                with open(os.path.join(log, f"{name}.{image}.boot{boot + 1}.{suffix}"), "wb") as file:
                    file.write(data)
        firmware = parse_report(debugcon.decode(errors="replace").splitlines())
        if "refused" in firmware:
            message = f"the fixture refused the board blob: {firmware['refused']}"
            on_com1 = b"BoardFixture: refused the board blob" in console
            print(f"{name} boot {boot + 1}: {message}" + ("" if on_com1 else " (but COM1 does not say so)"))
            rows.append((name, boot + 1, "the board blob", "refused: " + firmware["refused"]))
            return rows, not (args.damage and on_com1 and LOAD_ECHO not in console)
        if args.damage:
            print(f"{name} boot {boot + 1}: the fixture accepted a damaged blob ({args.damage})")
            return rows, True
        com1, ending = driver_bytes(console)
        base = firmware.get("image", {}).get("base")
        site = ovmf_run.exception_site(console, image_map, base)
        if boot >= len(model):
            print(f"{name} boot {boot + 1}: the model made no such boot")
            return rows, True
        if com1 is None or "image" not in firmware:
            differences = [ending if com1 is None else "the fixture never saw the driver start",
                           *[line for line in firmware["setup"] if "status 0x0" not in line]]
        else:
            differences = compare(firmware, model[boot], com1, ending, site)
            if ending != "breakpoint" and firmware.get("end"):
                differences += ["the shell's cross-check: " + problem for problem in shell_cross_check(console, firmware)]
        compared = ("COM1 and what came before the breakpoint" if ending == "breakpoint" else
                    "COM1, allocations, map, flag, flag calls, attribute and PCD writes, debug mask, SetupCache, status")
        where = f" ({ovmf_run.site_text(site)})" if site else ""
        print(f"{name} boot {boot + 1}: QEMU {ended} in {seconds:.1f} s, the driver's output ended with {ending}{where}")
        for difference in differences:
            print(f"  differs: {difference}")
        rows.append((name, boot + 1, compared, "equal" if not differences else "; ".join(differences)))
        failed = failed or bool(differences)
    return rows, failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image")
    parser.add_argument("--board", required=True, help="the ovmf-board tool")
    parser.add_argument("--fixture", required=True, help="BoardFixture.efi")
    parser.add_argument("--scenario", action="append", required=True)
    parser.add_argument("--log", default=None, help="keep each boot's COM1 and debug console here")
    parser.add_argument("--timeout", type=float, default=180, help="seconds a boot may take")
    parser.add_argument("--damage", choices=("version", "size"), help="damage the blob; pass only when it is refused")
    args = parser.parse_args()
    absent = ovmf_run.missing()
    if absent:
        print("ovmf-check: skipped, not installed: " + ", ".join(absent) +
              " (scripts/ensure-packages.sh installs qemu-system-x86 and ovmf)")
        return 1 if os.environ.get("CI") == "true" else 77
    if args.log:
        os.makedirs(args.log, exist_ok=True)
    rows, failed = [], False
    for scenario in args.scenario:
        with tempfile.TemporaryDirectory(prefix="ovmf-check-") as work:
            scenario_rows, scenario_failed = check_scenario(args, scenario, work, args.log)
        rows += scenario_rows
        failed = failed or scenario_failed
    print("\n| scenario | boot | compared | result |\n|---|---|---|---|")
    for name, boot, compared, result in rows:
        print(f"| {name} | {boot} | {compared} | {result} |")
    if args.damage:
        print("ovmf-check: " + ("the fixture did not refuse the damaged blob as it must" if failed else
                                "the fixture refused the damaged blob, and the driver did not run"))
    else:
        print("ovmf-check: " + ("differences found" if failed else "OVMF and the model agree"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
