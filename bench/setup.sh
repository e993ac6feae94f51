#!/bin/sh
# Installs what the benchmarks compare against and the tests do not need:
# enscript and ghostscript (ps2pdf), the yardstick of pdf_bench.
set -e
PKGS="enscript ghostscript"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "bench setup: installing$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q || true
$SUDO apt-get install -y -q $missing
