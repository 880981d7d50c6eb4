#!/usr/bin/env python3
"""The boot report page in a real browser: headless Chromium opens the page of a scenario.

reservemem-sim writes the page (--html), its report (--json) and its timeline (--timeline)
for the same scenario; Chromium takes a screenshot and dumps the DOM it built. The DOM
must hold one memory-map element per range of each boot's map, at least 2 px wide and in
address order, the timeline's spans (one element each, or folded ones that say how many
they hold), the library constructors on rows of their own, each sink's console text as the
report has it, the scenario's description, every variable after each boot with its
attributes and data, the attribute writes with their counts, every other field of the
boot's report, the code sites as the report names them, a row for every byte of every read
that returned bytes, and nothing that fetches or runs anything. The screenshot must show
the map's colours. With --hostile, the scenario's file name, its description and one
attribute's value are markup: the page must show them as text. With --reads N, the
scenario makes N reads more, enough for the page to fold what follows its first reads.

Exit status: 0 passed, 1 failed, 77 skipped because Chromium is not installed (never under
CI=true, where a missing browser fails the test).
"""
import argparse
import html.parser
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import zlib

# Calls from the board after the first ones are folded on the page (kPageCallsInFull).
FOLDED_AFTER = 100
HOSTILE = "</td></pre><script>document.title='owned'</script><img src=x onerror=alert(1)>&amp;\u0007"
WINDOW = (1024, 1400)


def fail(message):
    print("check-in-browser: " + message, file=sys.stderr)
    sys.exit(1)


def run(command, timeout=120):
    """Runs a command in its own process group, which is ended whole on a timeout."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        fail(f"{command[0]} did not finish in {timeout} s")
    return process.returncode, out, err


def chromium(browser, profile, *arguments):
    # As root Chromium runs only without its sandbox; its own profile keeps parallel runs apart.
    command = [browser, "--headless", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
               f"--user-data-dir={profile}", f"--window-size={WINDOW[0]},{WINDOW[1]}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    status, out, err = run(command + list(arguments))
    if status != 0:
        fail(f"chromium {' '.join(arguments)} failed with status {status}:\n{err.decode(errors='replace')}")
    return out


def png_pixels(path):
    """Width, height and rows of RGB(A) tuples of an 8-bit, non-interlaced PNG."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        fail(f"{path}: a PNG of depth {depth}, colour type {colour}, interlace {interlace} is not read here")
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(line)
        previous = line
    return width, height, [[tuple(row[x:x + 3]) for x in range(0, stride, channels)] for row in rows]


# HTML elements without an end tag.
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class Dom(html.parser.HTMLParser):
    """The elements the checks look at, from Chromium's serialized DOM."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []  # (tag, attributes)
        self.maps = {}  # boot -> [rect attributes]
        self.spans = {}  # boot -> count of timeline spans (a folded element counts those it holds)
        self.folded = 0  # elements that hold several spans
        self.startup = {}  # boot -> [(name, rect attributes)] of the constructors' zoomed rows
        self.startup_names = {}  # boot -> [row labels]
        self.variables = {}  # section id -> {name: row text}
        self.variable_writes = {}  # section id -> the count the page gives
        self.attribute_writes = {}  # section id -> [(row text, times)]
        self.counts = {}  # section id -> {field: value text}
        self.steps = set()  # read article ids that list every step of their replay
        self.row = None  # (kind, key) of the row whose text is gathered
        self.row_text = ""
        self.consoles = {}  # (section id, sink) -> text
        self.rows = {}  # read article id -> [(offset, count)]
        self.tags = set()
        self.fetching = []  # elements that name something to load or a place outside the page
        self.meta_csp = None
        self.title = ""
        self.text = []
        self.sections = {}  # section id -> its text
        self.unfinished = 0  # timeline spans drawn as cut short by a halt
        self.section = None
        self.article = None
        self.console = None

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        self.tags.add(tag)
        classes = attributes.get("class", "").split()
        for name in ("src", "srcset", "data", "action", "formaction", "poster", "background"):
            if name in attributes:
                self.fetching.append((tag, name, attributes[name]))
        href = attributes.get("href") or attributes.get("xlink:href")
        if href is not None and not href.startswith("#"):
            self.fetching.append((tag, "href", href))
        if tag == "meta" and attributes.get("http-equiv", "").lower() == "content-security-policy":
            self.meta_csp = attributes.get("content")
        if tag == "section":
            self.section = attributes.get("id")
        if tag == "article":
            self.article = attributes.get("id")
            self.rows[self.article] = []
        svg = next((a for t, a in reversed(self.stack) if t == "svg"), None)
        if tag == "rect" and svg is not None and "range" in classes and "memory-map" in svg.get("class", ""):
            self.maps.setdefault(int(svg["data-boot"]), []).append(attributes)
        if tag == "rect" and svg is not None and "span" in classes and "timeline" in svg.get("class", ""):
            held = int(attributes.get("data-spans", "1"))
            self.spans[int(svg["data-boot"])] = self.spans.get(int(svg["data-boot"]), 0) + held
            self.folded += held > 1
            self.unfinished += "unfinished" in classes
        if tag == "rect" and svg is not None and "startup" in svg.get("class", ""):
            self.startup.setdefault(int(svg["data-boot"]), []).append(attributes)
        if tag == "text" and svg is not None and "startup" in svg.get("class", "") and "track" in classes:
            self.row = ("startup", int(svg["data-boot"]))
            self.row_text = ""
        if tag == "tr" and "variable" in classes:
            self.row = ("variable", attributes["data-name"])
            self.row_text = ""
        if tag == "tr" and "attribute-write" in classes:
            self.row = ("attribute-write", int(attributes["data-times"]))
            self.row_text = ""
        if tag == "div" and "count" in classes:
            self.row = ("count", attributes["data-field"])
            self.row_text = ""
        if tag == "p" and "variable-writes" in classes:
            self.variable_writes[self.section] = int(attributes["data-writes"])
        if tag == "ol" and "steps" in classes and self.article is not None:
            self.steps.add(self.article)
        if tag == "pre" and "console" in classes:
            self.console = (self.section, attributes["data-sink"])
            self.consoles[self.console] = ""
        if tag == "tr" and "byte" in classes and self.article is not None:
            self.rows[self.article].append((int(attributes["data-offset"]), int(attributes["data-count"])))
        if tag not in VOID:
            self.stack.append((tag, attributes))

    def handle_endtag(self, tag):
        if all(top != tag for top, _ in self.stack):
            return
        while self.stack:
            top, _ = self.stack.pop()
            if top == tag:
                break
        if tag == "pre":
            self.console = None
        if tag == "article":
            self.article = None
        if self.row is not None and tag in ("text", "tr", "div"):
            kind, key = self.row
            text = " ".join(self.row_text.split())
            if kind == "startup":
                self.startup_names.setdefault(key, []).append(text)
            elif kind == "variable":
                self.variables.setdefault(self.section, {})[key] = text
            elif kind == "attribute-write":
                self.attribute_writes.setdefault(self.section, []).append((text, key))
            elif kind == "count":
                self.counts.setdefault(self.section, {})[key] = text
            self.row = None

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if self.stack and self.stack[-1][0] == tag:
            self.stack.pop()

    def handle_data(self, data):
        if self.row is not None:
            self.row_text += data
        if self.console is not None:
            self.consoles[self.console] += data
        if self.stack and self.stack[-1][0] == "title" and len(self.stack) >= 2 and self.stack[-2][0] == "head":
            self.title += data
        self.text.append(data)
        if self.section is not None:
            self.sections[self.section] = self.sections.get(self.section, "") + data


def shown(text):
    """A sink's text as the page shows it: plain lines, control characters as their symbols."""
    out = []
    for c in text.replace("\r", "").replace("\0", ""):
        if c in "\n\t":
            out.append(c)
        elif ord(c) < 0x20:
            out.append(chr(0x2400 + ord(c)))
        elif ord(c) == 0x7F:
            out.append("\u2421")
        else:
            out.append(c)
    return "".join(out)


def site_text(site):
    """A code site as the page names it: function+0xOFFSET."""
    return site["function"] + (f"+{site['offset']:#x}" if site.get("offset") is not None else "")


def constructor_spans(events, pid):
    """The names of a boot's library constructors, in order, from the timeline file."""
    depth, names = 0, []
    for event in events:
        if event.get("pid") != pid or event.get("tid") != 1:
            continue
        if event["ph"] == "B":
            if depth == 0 and event["cat"] == "constructor":
                names.append(event["name"])
            depth += 1
        elif event["ph"] == "E":
            depth -= 1
    return names


def check(sim, sim_arguments, scenario, browser, keep, hostile, reads):
    work = keep or tempfile.mkdtemp(prefix="report-page-")
    os.makedirs(work, exist_ok=True)
    with open(scenario) as file:
        board = json.load(file)
    if hostile or reads:
        if hostile:
            board.setdefault("attributes", {})["CpuPaLimit"] = HOSTILE
            board["description"] = HOSTILE + " " + board.get("description", "")
        for index in range(reads):
            board.setdefault("reads", []).append({"namespace": "Setup", "offset": (index * 7) % 900, "size": 1})
        scenario = os.path.join(work, "<i>hostile<i>'&.json" if hostile else "many-reads.json")
        with open(scenario, "w") as file:
            json.dump(board, file)
    page = os.path.join(work, "report.html")
    timeline = os.path.join(work, "timeline.json")
    status, out, err = run([sim, scenario, "--json", "--html", page, "--timeline", timeline] + sim_arguments)
    if status != 0:
        fail(f"reservemem-sim failed with status {status}: {err.decode(errors='replace')}")
    report = json.loads(out)
    with open(timeline) as file:
        events = json.load(file)["traceEvents"]

    profile = tempfile.mkdtemp(prefix="chromium-", dir=work)
    screenshot = os.path.join(work, "report.png")
    url = "file://" + os.path.abspath(page)
    chromium(browser, profile, f"--screenshot={screenshot}", url)
    dom = Dom()
    dom.feed(chromium(browser, profile, "--dump-dom", url).decode("utf-8"))
    shutil.rmtree(profile, ignore_errors=True)

    problems = []
    # Nothing fetched, nothing run, whatever the board holds.
    if "script" in dom.tags or "img" in dom.tags or "iframe" in dom.tags or "object" in dom.tags:
        problems.append(f"the DOM has active elements: {sorted(dom.tags & {'script', 'img', 'iframe', 'object'})}")
    if dom.fetching:
        problems.append(f"elements that load or lead outside the page: {dom.fetching[:5]}")
    if not dom.meta_csp or "default-src 'none'" not in dom.meta_csp:
        problems.append(f"no Content-Security-Policy that forbids loading: {dom.meta_csp!r}")
    if "owned" in dom.title:
        problems.append("a script from the board ran")
    text = "".join(dom.text)
    if hostile:
        if os.path.basename(scenario) not in text:
            problems.append("the scenario's file name is not shown as text")
        if HOSTILE.replace("\u0007", "\u2407") not in text:
            problems.append("the attribute's value is not shown as text")
    if "description" in board and board["description"].replace("\u0007", "\u2407") not in text:
        problems.append("the scenario's description is not on the page")
    for event in events:
        name = event.get("name", "")
        if event["ph"] != "M" and (any(ord(c) < 0x20 or ord(c) == 0x7F for c in name) or name != name.strip()):
            problems.append(f"the timeline names a span {name!r}")
            break

    for index, boot in enumerate(report["boots"], start=1):
        ranges = dom.maps.get(index, [])
        memory_map = boot["memoryMap"]
        if len(ranges) != len(memory_map):
            problems.append(f"boot {index}: {len(ranges)} memory-map elements for {len(memory_map)} ranges")
        else:
            edge = -1.0
            for rect, entry in zip(ranges, sorted(memory_map, key=lambda e: int(e["base"], 16))):
                x, width = float(rect["x"]), float(rect["width"])
                if rect["data-base"] != entry["base"] or int(rect["data-pages"]) != entry["pages"]:
                    problems.append(f"boot {index}: element for {rect['data-base']} where the map has {entry['base']}")
                if width < 2 - 1e-6:
                    problems.append(f"boot {index}: range {entry['base']} is {width} px wide")
                if x < edge - 1e-6:
                    problems.append(f"boot {index}: range {entry['base']} overlaps the one before it")
                if ("image" in rect["class"].split()) != entry["image"]:
                    problems.append(f"boot {index}: range {entry['base']} is drawn as {rect['class']}")
                edge = x + width
        spans = sum(1 for e in events if e.get("pid") == index and e["ph"] in ("B", "X"))
        if dom.spans.get(index, 0) != spans:
            problems.append(f"boot {index}: timeline elements holding {dom.spans.get(index, 0)} spans for {spans}")
        # The library constructors, each on a row of its own, wide enough to see.
        constructors = constructor_spans(events, index)
        if dom.startup_names.get(index, []) != constructors:
            problems.append(f"boot {index}: the start-up rows are {dom.startup_names.get(index, [])}, "
                            f"not the constructors {constructors}")
        narrow = [r for r in dom.startup.get(index, []) if float(r["width"]) < 2 - 1e-6]
        if len(dom.startup.get(index, [])) != len(constructors) or narrow:
            problems.append(f"boot {index}: {len(dom.startup.get(index, []))} start-up bars for {len(constructors)} "
                            f"constructors, {len(narrow)} narrower than 2 px")
        # The variables, with their attributes and data, and the writes.
        section_id = f"boot-{index}"
        rows = dom.variables.get(section_id, {})
        for variable in boot["variables"]:
            row = rows.get(variable["name"])
            if row is None or variable["data"] not in row or f"({variable['attributes']:#x})" not in row:
                problems.append(f"boot {index}: variable {variable['name']} is not on the page as {row!r}")
        if dom.variable_writes.get(section_id) != boot["variableWrites"]:
            problems.append(f"boot {index}: {dom.variable_writes.get(section_id)} variable writes, "
                            f"not {boot['variableWrites']}")
        writes = dom.attribute_writes.get(section_id, [])
        if sum(times for _, times in writes) != len(boot.get("attributeWrites", [])):
            problems.append(f"boot {index}: attribute writes counted {sum(t for _, t in writes)} times, "
                            f"not {len(boot.get('attributeWrites', []))}")
        for write in boot.get("attributeWrites", []):
            if not any(row.startswith(write["name"]) for row, _ in writes):
                problems.append(f"boot {index}: the write of {write['name']} is not on the page")
        # Every other field, lists by their length.
        counts = dom.counts.get(section_id, {})
        for field, value in boot.items():
            if isinstance(value, (int, bool)) or (isinstance(value, list) and field not in ("memoryMap",)):
                given = counts.get(field, "")
                wanted = str(len(value)) if isinstance(value, list) else json.dumps(value)
                if not any(given == f"{field} {wanted}{unit}" for unit in ("", " entry", " entries")):
                    problems.append(f"boot {index}: {field} is {given!r} on the page, not {wanted}")
        # Assertions, breakpoints and halts, with the functions they happened in.
        section = dom.sections.get(f"boot-{index}", "")
        wanted = [a["expression"] for a in boot.get("assertions", []) if a["expression"]]
        wanted += [site_text(site) for site in boot.get("breakpointSites", []) if site.get("function")]
        if boot["halted"]:
            wanted.append(boot.get("haltReason", "dead loop"))
            if boot.get("haltSite", {}).get("function"):
                wanted.append(site_text(boot["haltSite"]))
        for text in wanted:
            if text not in section:
                problems.append(f"boot {index}: {text!r} is not on the page")
        for sink, text in boot["console"].items():
            if not text:
                continue
            got = dom.consoles.get((f"boot-{index}", sink))
            if got != shown(text):
                problems.append(f"boot {index}: {sink}'s console on the page is not the report's "
                                f"({len(got or '')} characters against {len(text)})")
    halted = any(boot["halted"] for boot in report["boots"])
    if halted and dom.unfinished == 0 and any(e.get("args", {}).get("unfinished") for e in events):
        problems.append("the timeline shows no span cut short by the halt")
    for index, read in enumerate(report["reads"]):
        rows = dom.rows.get(f"read-{index}")
        if rows is None:
            problems.append(f"reads[{index}] is not on the page")
            continue
        if read["status"] is None or read["status"]["name"] != "EFI_SUCCESS":
            continue
        covered = [offset + n for offset, count in rows for n in range(count)]
        wanted = list(range(read["offset"], read["offset"] + read["size"]))
        if covered != wanted:
            problems.append(f"reads[{index}]: provenance rows cover bytes {covered[:8]}..., not {wanted[:8]}...")
        # Every step of the replay for the first reads; the bytes' deciding steps for all.
        if (f"read-{index}" in dom.steps) != (index < FOLDED_AFTER):
            problems.append(f"reads[{index}]: the steps of its replay are {'' if index < FOLDED_AFTER else 'not '}"
                            "left out")
    if len(report["reads"]) > FOLDED_AFTER and dom.folded == 0:
        problems.append(f"{len(report['reads'])} reads, and the timeline folds none of them")

    # The screenshot shows the page drawn: the map's free RAM and the image's allocations.
    width, height, pixels = png_pixels(screenshot)
    if (width, height) != WINDOW:
        problems.append(f"the screenshot is {width}x{height}, not {WINDOW[0]}x{WINDOW[1]}")
    colours = {colour for row in pixels[::2] for colour in row[::2]}
    for name, colour in (("free", (0x8F, 0xD1, 0x9E)), ("allocated by the image", (0xF7, 0x67, 0x07))):
        if colour not in colours:
            problems.append(f"the screenshot shows no {name} range (#{bytes(colour).hex()})")

    for problem in problems:
        print("check-in-browser: " + problem, file=sys.stderr)
    if problems:
        print(f"check-in-browser: the page and screenshot are in {work}", file=sys.stderr)
        return 1
    print(f"check-in-browser: {os.path.basename(scenario)}: {sum(len(r) for r in dom.maps.values())} ranges, "
          f"{sum(dom.spans.values())} spans ({dom.folded} folded elements), {len(dom.consoles)} consoles, "
          f"{len(report['reads'])} reads; "
          f"screenshot {screenshot}")
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True, help="reservemem-sim")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--sim-arg", action="append", default=[], help="a further argument for reservemem-sim")
    parser.add_argument("--hostile", action="store_true",
                        help="markup in the scenario's name, its description and an attribute")
    parser.add_argument("--reads", type=int, default=0, help="this many reads more, one byte of Setup each")
    parser.add_argument("--keep", help="write the page, report and screenshot into this directory and keep them")
    args = parser.parse_args()
    browser = shutil.which("chromium")
    if browser is None:
        if os.environ.get("CI"):
            fail("chromium is not installed, and CI must run this test (scripts/ensure-packages.sh test installs it)")
        print("check-in-browser: skipped: chromium is not installed (scripts/ensure-packages.sh test installs it)")
        return 77
    return check(args.sim, args.sim_arg, args.scenario, browser, args.keep, args.hostile, args.reads)


if __name__ == "__main__":
    sys.exit(main())
