#!/bin/sh
# Installs what the benchmarks compare against and the tests do not need:
# enscript and ghostscript (ps2pdf), the yardstick of pdf_bench.
exec "$(dirname "$0")/../scripts/setup.sh" enscript ghostscript
