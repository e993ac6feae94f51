#!/bin/sh
# Installs what the benchmarks need and the tests do not: enscript and
# ghostscript (ps2pdf), the yardstick of pdf_bench; strace, with which
# bench/run.sh counts the system calls of each phase of store_bench.
exec "$(dirname "$0")/../scripts/setup.sh" enscript ghostscript strace
