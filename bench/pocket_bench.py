#!/usr/bin/env python3
"""The pocket catalogue at the largest catalogue: 32,767 recordings, every one
with notes, imported from a generated CSV file (a fixed seed), then

- the size of `voxtool export --html` against `voxtool export` (CSV);
- in headless Chromium: the time from opening the page to a usable search box
  (the end of DOMContentLoaded, after the page's script has read every
  recording and drawn the first results), and the time of each key typed, from
  the key event to the results laid out (a listener of the benchmark's own runs
  after the page's and forces the layout), over queries typed a key at a time,
  misspellings with near misses among them.

Each figure is the median of RUNS runs (default 3); each run starts a fresh
Chromium. Prints markdown for docs/performance.md.

  bench/pocket_bench.py [--voxtool build-bench/voxtool] [--runs 3] [--folder DIR]
"""
import argparse
import csv
import datetime
import os
import platform
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "pocket"))
import cdp  # noqa: E402

COUNT = 32767
# Typed one key at a time, the box emptied before each.
QUERIES = ["pink floyd", "dvorak symph", "year:1970-1979 type:r", "kraftwerc", "notes:shelf 12",
           "\"dark side\"", "beatels abbey", "zzzzzz", "sören", "order:ab-1"]

SYLLABLES = ["ka", "ra", "ft", "wer", "pin", "flo", "yd", "dvo", "rak", "bjo", "rk", "ae", "sop",
             "mot", "ley", "cru", "ee", "bea", "tles", "son", "ic", "the", "un", "der", "lo", "ve",
             "ñan", "dú", "är", "zte", "ßen", "ö", "é", "ux"]
WORDS = ["dark", "side", "moon", "live", "at", "leeds", "symphony", "no.", "9", "new", "world",
         "shelf", "box", "first", "pressing", "signed", "sleeve", "mono", "stereo", "import",
         "bootleg", "fair", "lent", "to", "price", "tag", "side", "a", "b", "remaster", "2nd"]


def name(rng, words):
    return " ".join("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 3))).capitalize()
                    for _ in range(words))


def line(rng, most):
    words = []
    while True:
        w = rng.choice(WORDS)
        if len(" ".join(words + [w])) > most:
            return " ".join(words)
        words.append(w)


def catalogue_csv(path):
    rng = random.Random(1975)
    with open(path, "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, lineterminator="\r\n")
        w.writerow("number type artist recording order_number year reorder notes".split())
        for n in range(1, COUNT + 1):
            notes = "\n".join(line(rng, 40) for _ in range(rng.randint(1, 4)))
            w.writerow([n, rng.choice("RTCV"), name(rng, rng.randint(1, 3))[:30], name(rng, rng.randint(1, 4))[:30],
                        f"{rng.choice(['AB', 'CD', 'EMI', 'PCS'])}-{rng.randint(1, 99999)}", rng.randint(1950, 2025),
                        rng.choice("NNNY"), notes])


def run(cmd):
    r = subprocess.run(cmd, capture_output=True)
    if r.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}: {r.stderr.decode(errors='replace')[-500:]}")
    return r.stdout


MEASURE = """(() => {
  window.keyTimes = [];
  document.getElementById('query').addEventListener('input', e => {
    void document.body.offsetHeight;
    window.keyTimes.push(performance.now() - e.timeStamp);
  });
})()"""


def one_run(page):
    with cdp.Browser(width=360, height=800) as b:
        b.open("file://" + page)
        ready = b.eval("""(() => {
            const nav = performance.getEntriesByType('navigation')[0];
            return document.getElementById('query').disabled ? -1 : nav.domContentLoadedEventEnd;
        })()""")
        shown = b.eval("document.getElementById('status').textContent")
        if shown != f"All {COUNT:,} recordings":
            sys.exit(f"the page says {shown!r}")
        b.eval(MEASURE)
        b.eval("document.getElementById('query').focus()")
        for q in QUERIES:
            b.eval("document.getElementById('query').value = ''")
            b.type_text(q)
        times = b.eval("window.keyTimes")
    times.sort()
    return ready, times[int(0.95 * (len(times) - 1))], times[len(times) // 2], times[-1], len(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--voxtool", default=os.path.join(HERE, "..", "build-bench", "voxtool"))
    parser.add_argument("--runs", type=int, default=int(os.environ.get("RUNS", 3)))
    parser.add_argument("--folder")
    args = parser.parse_args()
    voxtool = os.path.abspath(args.voxtool)
    with tempfile.TemporaryDirectory(prefix="voxpocket-bench-", dir=args.folder) as work:
        source = os.path.join(work, "in.csv")
        catalogue_csv(source)
        folder = os.path.join(work, "catalogue")
        os.mkdir(folder)
        run([voxtool, "-C", folder, "import", source])
        csv_bytes = len(run([voxtool, "-C", folder, "export"]))
        page = os.path.join(work, "pocket.html")
        export_ms = []
        for _ in range(args.runs):
            t0 = time.monotonic()
            run([voxtool, "-C", folder, "export", "--html", page])
            export_ms.append((time.monotonic() - t0) * 1000)
        html_bytes = os.path.getsize(page)
        runs = [one_run(page) for _ in range(args.runs)]

    med = lambda i: statistics.median(r[i] for r in runs)  # noqa: E731
    print(f"### Pocket catalogue (voxtool export --html) at {COUNT:,} recordings with notes")
    print()
    print(f"- Machine: {platform.machine()}, {os.cpu_count()} CPUs, {platform.platform()}; "
          f"{subprocess.run(['chromium', '--version'], capture_output=True, text=True).stdout.strip()} headless")
    print(f"- Date: {datetime.date.today().isoformat()}; load average while it ran: "
          f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    print(f"- Command: bench/pocket_bench.py --runs {args.runs} (voxtool from {os.path.relpath(voxtool)}); "
          f"each figure the median of {args.runs} runs, each run a fresh Chromium")
    print()
    print("| figure | value | goal |")
    print("|---|---|---|")
    print(f"| page size | {html_bytes:,} bytes | |")
    print(f"| CSV export size | {csv_bytes:,} bytes | |")
    print(f"| page / CSV | {html_bytes / csv_bytes:.2f}x | < 1.5x |")
    print(f"| voxtool export --html | {statistics.median(export_ms):.0f} ms | |")
    print(f"| opening to a usable search box (360x800) | {med(0):.0f} ms | |")
    print(f"| per key typed, 95th percentile ({runs[0][4]} keys) | {med(1):.1f} ms | within 16 ms |")
    print(f"| per key typed, median | {med(2):.1f} ms | |")
    print(f"| per key typed, slowest | {med(3):.1f} ms | |")


if __name__ == "__main__":
    main()
