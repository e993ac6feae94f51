#!/usr/bin/env python3
"""The pocket catalogue in a real browser (headless Chromium over the DevTools
pipe): the shared query table (and queries_extra.json, over the same
catalogue) run against the page's script, hostile stored
text that must stay text, the page's refusal of every request, notes on a tap
and the window of results.

  pocket_test.py --voxtool BUILD/voxtool --fixtures tests/fixtures/find

Exits 77 (skipped) when Chromium cannot start, 1 when a check fails.
"""
import argparse
import csv
import io
import json
import os
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

SKIPPED = 77
# More queries over the shared fixture catalogue, in the shared table's form:
# the fold's harder characters and the syntax's corners.
EXTRA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "queries_extra.json")
COLUMNS = "number,type,artist,recording,order_number,year,reorder,notes"

# Sets the query as typed and reads back what the page shows.
ASK = """(q) => {
  const box = document.getElementById('query');
  box.value = q;
  box.dispatchEvent(new Event('input'));
  const status = document.getElementById('status');
  return {
    error: status.className === 'error',
    status: status.textContent,
    rows: [...document.querySelectorAll('#results > li.rec')].map(
        li => [Number(li.querySelector('.num').textContent), li.classList.contains('near')]),
  };
}"""


class Check:
    def __init__(self):
        self.failures = []

    def equal(self, got, want, what):
        if got != want:
            self.failures.append(f"{what}: got {got!r}, want {want!r}")

    def true(self, cond, what):
        if not cond:
            self.failures.append(what)


def make_page(voxtool, work, name, csv_text):
    """A catalogue imported from csv_text, exported as a page; the page's path."""
    folder = os.path.join(work, name)
    os.mkdir(folder)
    source = os.path.join(work, name + ".csv")
    with open(source, "w", encoding="utf-8", newline="") as f:
        f.write(csv_text)
    r = subprocess.run([voxtool, "-C", folder, "import", source], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"import of {name} failed: {r.stdout}{r.stderr}")
    page = os.path.join(work, name + ".html")
    r = subprocess.run([voxtool, "-C", folder, "export", "--html", page], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"export --html of {name} failed: {r.stderr}")
    return page


def ask_all(browser, queries):
    return browser.eval(f"({json.dumps(queries)}).map({ASK})")


def type_all(browser, queries):
    """Each query typed a character at a time after an empty box; what the page
    shows at its end. The page narrows its last answer as the query grows."""
    return browser.eval(f"""({json.dumps(queries)}).map(q => {{
        const ask = {ASK};
        ask('');
        let got;
        for (let i = 1; i <= q.length; i++) got = ask(q.slice(0, i));
        return got || ask(q);
    }})""")


def shared_table(browser, check, voxtool, work, fixtures):
    with open(os.path.join(fixtures, "catalogue.csv"), encoding="utf-8") as f:
        page = make_page(voxtool, work, "table", f.read())
    cases = []
    for table in (os.path.join(fixtures, "queries.json"), EXTRA):
        with open(table, encoding="utf-8") as f:
            cases += json.load(f)
    browser.open("file://" + page)
    queries = [c["query"] for c in cases]
    answers = [(a, "") for a in ask_all(browser, queries)] + [(a, " typed") for a in type_all(browser, queries)]
    for case, (got, how) in zip(cases + cases, answers):
        what = f"query {case['query']!r}{how}"
        if "error" in case:
            check.true(got["error"] and case["error"].lower() in got["status"].lower(),
                       f"{what}: want an error naming {case['error']!r}, page says {got['status']!r}")
            check.equal(got["rows"], [], what + " rows shown with an error")
            continue
        check.true(not got["error"], f"{what}: unexpected error {got['status']!r}")
        check.equal([n for n, near in got["rows"] if not near], case["exact"], what + " exact")
        check.equal([n for n, near in got["rows"] if near], case["near"], what + " near")
        if case["exact"]:
            check.true(f"{len(case['exact'])} " in got["status"], f"{what}: count missing from {got['status']!r}")

    # As a user: keys typed one by one, and a query given in the address.
    browser.eval("document.getElementById('query').value = ''; document.getElementById('query').focus()")
    browser.type_text("Dvořák sym")
    rows = browser.eval(f"({ASK})(document.getElementById('query').value).rows")
    shown = browser.eval("[...document.querySelectorAll('#results .num')].map(e => e.textContent)")
    check.equal(shown, ["1"], "typed Dvořák sym")
    check.equal(rows, [[1, False]], "typed Dvořák sym, read again")
    browser.open("file://" + page + "#q=" + "artist%3Apink%20year%3A1970-1974")
    shown = browser.eval("[...document.querySelectorAll('#results .num')].map(e => e.textContent)")
    check.equal(shown, ["8"], "query from the address")


# Stored text that must stay text: (artist, recording, order number, notes),
# each short enough to be stored whole (30, 30, 12, lines of 40).
HOSTILE = [
    ("</script><script>pwned=1//", "<img src=x onerror=pwned=2>", "<b>bold</b>",
     "<!-- a comment\n]]> <![CDATA[ x"),
    ("\"><svg onload=pwned=3>", "javascript:pwned=4", "'; pwned=5",
     "<a href=\"javascript:pwned=6\">tap</a>"),
    ("{{script}} {{data}}", "{{csp}}", "&amp; &lt;", "\\u003c/script\\u003e \\\" \\\\"),
    ("☺♪◙ ▲↕‼", "line◙break", "⌂ ·", "bytes that are controls: ☺♪◙→←"),
    ("<style>*{display:none}</style>", "<meta http-equiv=refresh>", "%3Cscript",
     "<iframe srcdoc=\"<script>parent.pwned=7\n</script>\">"),
]
FILLER = 240  # plain recordings after the hostile ones: enough for several windows


def hostile_values(browser, check, voxtool, work):
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\r\n")
    out.write(COLUMNS + "\r\n")
    for i, (artist, title, order, notes) in enumerate(HOSTILE, start=1):
        w.writerow([i, "R", artist, title, order, 1990, "N", notes])
    for i in range(len(HOSTILE) + 1, len(HOSTILE) + FILLER + 1):
        w.writerow([i, "C", f"Zz filler {i:03d}", f"Filler {i}", "", 2000, "N",
                    f"note of {i}" if i % 2 else ""])
    page = make_page(voxtool, work, "hostile", out.getvalue())
    browser.events.clear()
    browser.open("file://" + page)
    total = len(HOSTILE) + FILLER
    check.equal(browser.eval("document.getElementById('status').textContent"), f"All {total} recordings",
                "hostile page loads and runs")
    check.equal(browser.eval("typeof window.pwned"), "undefined", "no stored text ran as script")
    check.equal(browser.eval("[document.scripts.length, document.querySelectorAll('style').length]"),
                [2, 1], "the page's own script and style elements")
    check.equal(browser.eval("document.querySelectorAll("
                             "'#results :is(img,svg,b,a,iframe,style,meta,script)').length"),
                0, "elements made from stored text")
    check.equal(browser.eval("getComputedStyle(document.body).display"), "block", "stored style applied")
    for value, number in (("<img", 1), ("pwned=3", 2), ("{{csp}}", 3), ("◙break", 4), ("%3cscript", 5)):
        got = browser.eval(f"({ASK})({json.dumps(value)}).rows")
        check.equal(got, [[number, False]], f"search for {value!r}")
    dialogs = [e for e in browser.events if e["method"] == "Page.javascriptDialogOpening"]
    check.equal(dialogs, [], "dialogs opened")

    # The window of results: fifty, then fifty more on each press.
    browser.eval(f"({ASK})('')")
    counts = [browser.eval("document.querySelectorAll('#results > li.rec').length")]
    while browser.eval("!document.getElementById('more').hidden") and len(counts) < 10:
        browser.eval("document.getElementById('more').click()")
        counts.append(browser.eval("document.querySelectorAll('#results > li.rec').length"))
    check.equal(counts, [50, 100, 150, 200, total], "results drawn a window at a time")
    numbers = browser.eval("[...document.querySelectorAll('#results .num')].map(e => Number(e.textContent))")
    check.equal(len(set(numbers)), total, "each recording drawn once")

    shown = browser.eval("""[...document.querySelectorAll('#results > li.rec')].filter(
        li => Number(li.querySelector('.num').textContent) <= %d).map(li => [
        li.querySelector('.artist').textContent, li.querySelector('.title').textContent,
        (li.querySelector('.order') || {}).textContent || '',
        (li.querySelector('.notes') || {}).textContent || ''])""" % len(HOSTILE))
    check.equal(sorted(map(tuple, shown)), sorted(HOSTILE), "hostile values shown as stored")

    # Notes on a tap: hidden until the recording is tapped.
    state = browser.eval("""(() => {
        const row = [...document.querySelectorAll('#results > li.rec')].find(
            li => li.querySelector('.artist').textContent === 'Zz filler 007');
        const notes = row.querySelector('.notes');
        const before = notes.checkVisibility();
        row.querySelector('summary').click();
        return [before, notes.checkVisibility(), notes.textContent];
    })()""")
    check.equal(state, [False, True, "note of 7"], "notes shown on a tap")
    return page


def no_requests(browser, check, page):
    """The page asks for nothing but itself, and its policy refuses the rest."""
    browser.events.clear()
    browser.open("file://" + page + "#q=zz")
    browser.eval(f"({ASK})('filler 1')")
    browser.eval("document.querySelector('#results summary').click()")
    urls = [e["params"]["request"]["url"] for e in browser.events
            if e["method"] == "Network.requestWillBeSent"]
    check.equal(urls, ["file://" + page], "requests made by the page")
    refused = browser.eval("""new Promise(done => {
        const seen = [];
        document.addEventListener('securitypolicyviolation', e => seen.push(e.effectiveDirective));
        fetch('https://example.invalid/x').catch(() => {});
        const s = document.createElement('script');
        s.textContent = 'window.injected = 1';
        document.body.append(s);
        const i = document.createElement('img');
        i.src = 'https://example.invalid/y.png';
        document.body.append(i);
        setTimeout(() => done([seen.sort(), typeof window.injected]), 300);
    })""")
    check.equal(refused, [["connect-src", "img-src", "script-src-elem"], "undefined"],
                "the page's policy refuses requests and scripts not its own")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--voxtool", required=True)
    parser.add_argument("--fixtures", required=True)
    args = parser.parse_args()
    try:
        browser = cdp.Browser()
    except (cdp.BrowserError, OSError) as e:
        print(f"SKIPPED: chromium cannot start here: {e}")
        return SKIPPED
    check = Check()
    with browser, tempfile.TemporaryDirectory(prefix="voxpocket-") as work:
        for name, run in (("shared query table", lambda: shared_table(browser, check, args.voxtool, work, args.fixtures)),
                          ("hostile values and requests", lambda: no_requests(
                              browser, check, hostile_values(browser, check, args.voxtool, work)))):
            try:
                run()
            except Exception:
                check.failures.append(f"{name}: {traceback.format_exc()}")
    for f in check.failures:
        print("FAIL:", f)
    print(f"{len(check.failures)} failure(s)" if check.failures else "pocket catalogue: all checks passed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
