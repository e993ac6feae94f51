#!/bin/sh
# Installs the Debian packages the build and the tests need, if any is missing;
# given package names, installs those instead (the benchmarks' own step does).
set -e
DEFAULT_PKGS="g++ cmake ninja-build make pkg-config libgtest-dev libgmock-dev libvterm-dev libsqlite3-dev libbenchmark-dev libcsv-dev libcairo2-dev libpaper-dev fonts-dejavu-core poppler-utils bindfs fuse3 libicu-dev python3 chromium libfuse3-dev"
PKGS="${*:-$DEFAULT_PKGS}"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "setup: installing$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q || true
$SUDO apt-get install -y -q $missing
