#!/usr/bin/env python3
"""Records the border boxes a browser gives the layout corpus.

Every "*.cases" file beside this script holds cases of the form

    === name [text]
    style sheet text
    ---
    markup

Each case becomes an isolated tree (its own shadow root) inside one page per file. The page
lays the case's markup out in a 400 x 300 root, and its script writes the border box of every
element below the root (getBoundingClientRect relative to the root, in document order) as JSON.
The boxes are written to "<file>.json" beside the case file; the engine's corpus test compares
its own boxes with them. "screenshot.css" and "screenshot.markup" make one page of coloured
boxes whose screenshot, "screenshot.png", the corpus test compares with the engine's drawing.

    make_reference.py            regenerate every reference file
    make_reference.py --check    regenerate into memory and compare with the committed files
                                 within the corpus test's tolerances (exit 1 on a difference,
                                 77 when no browser is installed)
"""
import argparse
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BROWSERS = ("chromium", "chromium-browser")

# Only the browser needs these: the engine's scrollbars are styled by its own sheet to the same
# thickness.
BROWSER_ONLY_CSS = "::-webkit-scrollbar { width: 12px; height: 12px; }\n"

SCRIPT = r"""
<script>
const out = {};
for (const host of document.querySelectorAll('.case')) {
  const root = host.shadowRoot.querySelector('root');
  const r0 = root.getBoundingClientRect();
  const boxes = [];
  for (const e of root.querySelectorAll('*')) {
    if (e.getClientRects().length === 0) { boxes.push([e.localName, null]); continue; }
    const r = e.getBoundingClientRect();
    const q = v => Math.round(v * 64) / 64;
    boxes.push([e.localName, [q(r.left - r0.left), q(r.top - r0.top), q(r.width), q(r.height)]]);
  }
  out[host.dataset.name] = boxes;
}
document.getElementById('out').textContent = JSON.stringify(out);
</script>
"""


def parse_cases(path):
    """Returns [(name, flags, css, markup)] of a case file."""
    cases = []
    current = None
    part = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("=== "):
                words = line[4:].split()
                if not words:
                    raise SystemExit(f"{path}: case without a name")
                current = [words[0], words[1:], [], []]
                cases.append(current)
                part = 2
            elif current is None:
                continue  # header comments
            elif line.rstrip("\n") == "---":
                part = 3
            else:
                current[part].append(line)
    names = [c[0] for c in cases]
    if len(set(names)) != len(names):
        raise SystemExit(f"{path}: duplicate case names")
    return [(n, fl, "".join(c), "".join(m)) for n, fl, c, m in cases]


def page(common_css, cases):
    hosts = []
    templates = []
    for i, (name, _flags, css, markup) in enumerate(cases):
        hosts.append(f'<div class="case" data-name="{html.escape(name)}" data-i="{i}"></div>')
        templates.append(
            f'<template id="t{i}"><style>{BROWSER_ONLY_CSS}{common_css}{css}</style>'
            f'<root>{markup}</root></template>')
    attach = ("<script>for (const h of document.querySelectorAll('.case')) {"
              "h.attachShadow({mode: 'open'}).appendChild("
              "document.getElementById('t' + h.dataset.i).content.cloneNode(true)); }</script>")
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
            "html, body { margin: 0; padding: 0; } .case { width: 400px; height: 300px; margin: 0 0 20px 0; }"
            "</style></head><body>" + "".join(templates) + "".join(hosts) + attach +
            '<pre id="out"></pre>' + SCRIPT + "</body></html>")


def find_browser():
    for b in BROWSERS:
        p = shutil.which(b)
        if p:
            return p
    return None


def run_browser(browser, html_text):
    with tempfile.TemporaryDirectory(prefix="uie-corpus-") as tmp:
        path = os.path.join(tmp, "page.html")
        with open(path, "w", encoding="utf-8") as f:
            f.write(html_text)
        profile = os.path.join(tmp, "profile")
        args = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--window-size=1200,1000", "--force-device-scale-factor=1",
                "--dump-dom", "file://" + path]
        r = subprocess.run(args, capture_output=True, text=True, timeout=120)
        m = re.search(r'<pre id="out">(.*?)</pre>', r.stdout, re.S)
        if r.returncode != 0 or not m or not m.group(1):
            raise SystemExit(f"browser failed ({r.returncode}): {r.stderr[-2000:]}")
        return json.loads(html.unescape(m.group(1)))


def take_screenshot(browser, target):
    with open(os.path.join(HERE, "screenshot.css"), encoding="utf-8") as f:
        css = f.read()
    with open(os.path.join(HERE, "screenshot.markup"), encoding="utf-8") as f:
        markup = f.read()
    page_text = ("<!DOCTYPE html><html><head><style>html, body { margin: 0; background: #000; }" + css +
                 "</style></head><body><root>" + markup + "</root></body></html>")
    with tempfile.TemporaryDirectory(prefix="uie-shot-") as tmp:
        path = os.path.join(tmp, "page.html")
        with open(path, "w", encoding="utf-8") as f:
            f.write(page_text)
        args = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + os.path.join(tmp, "profile"), "--window-size=400,300",
                "--force-device-scale-factor=1", "--screenshot=" + target, "file://" + path]
        r = subprocess.run(args, capture_output=True, text=True, timeout=120)
        if r.returncode != 0 or not os.path.exists(target):
            raise SystemExit(f"browser screenshot failed ({r.returncode}): {r.stderr[-2000:]}")


def reference_for(browser, common_css, path):
    cases = parse_cases(path)
    boxes = run_browser(browser, page(common_css, cases))
    # One box a line, so that a change shows as a small diff.
    parts = []
    for name, flags, _css, _markup in cases:
        lines = ",\n".join("   " + json.dumps(b) for b in boxes[name])
        parts.append(f' {{"name": {json.dumps(name)}, "flags": {json.dumps(flags)}, "boxes": [\n{lines}]}}')
    return '{"cases": [\n' + ",\n".join(parts) + "\n]}\n"


TOLERANCE, TEXT_TOLERANCE = 0.5, 4.0  # as the engine's corpus test compares


def differences(committed, fresh):
    """The cases whose boxes moved by more than the tolerance between two reference texts."""
    try:
        old = {c["name"]: c for c in json.loads(committed)["cases"]}
    except (ValueError, KeyError):
        return ["(no committed reference)"]
    out = []
    for case in json.loads(fresh)["cases"]:
        before = old.get(case["name"])
        tolerance = TEXT_TOLERANCE if "text" in case["flags"] else TOLERANCE
        if before is None or len(before["boxes"]) != len(case["boxes"]):
            out.append(case["name"])
            continue
        for (tag_a, a), (tag_b, b) in zip(before["boxes"], case["boxes"]):
            if tag_a != tag_b or (a is None) != (b is None) or (
                    a is not None and any(abs(x - y) > tolerance for x, y in zip(a, b))):
                out.append(case["name"])
                break
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    browser = find_browser()
    if not browser:
        print("no browser installed (Debian package chromium)", file=sys.stderr)
        return 77 if args.check else 1
    with open(os.path.join(HERE, "common.css"), encoding="utf-8") as f:
        common_css = f.read()
    failed = False
    for name in sorted(os.listdir(HERE)):
        if not name.endswith(".cases"):
            continue
        path = os.path.join(HERE, name)
        text = reference_for(browser, common_css, path)
        target = path[: -len(".cases")] + ".json"
        if args.check:
            try:
                with open(target, encoding="utf-8") as f:
                    committed = f.read()
            except FileNotFoundError:
                committed = ""
            moved = differences(committed, text)
            if moved:
                print(f"{os.path.basename(target)}: the browser's boxes differ from the committed reference in "
                      + ", ".join(moved))
                failed = True
            else:
                print(f"{os.path.basename(target)}: up to date")
        else:
            with open(target, "w", encoding="utf-8") as f:
                f.write(text)
            print(f"wrote {os.path.basename(target)}")
    if not args.check:
        take_screenshot(browser, os.path.join(HERE, "screenshot.png"))
        print("wrote screenshot.png")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
