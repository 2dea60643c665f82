#!/usr/bin/env bash
# Packs the release archives: dist/orlundfey-<version>-windows-x86_64.zip (the two
# programs, the README and the licence as Windows text files) and
# dist/orlundfey-<version>-linux-x86_64.tar.gz (the same for Linux, and the LV2
# instrument bundle orlundfey.lv2, to copy into ~/.lv2). The version is
# the project's, from CMakeLists.txt. Usage: dist.sh <linux-build> <windows-build> <out-dir>
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: dist.sh LINUX_BUILD WINDOWS_BUILD OUT_DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(readlink -f "$1")
windows=$(readlink -f "$2")
mkdir -p "$3"
out=$(readlink -f "$3")
version=$(sed -n 's/^project(orlundfey VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "dist.sh: no version in CMakeLists.txt" >&2; exit 1; }
for f in "$linux/orlundfey" "$linux/tools/orlundfey-songc" "$linux/orlundfey.lv2/orlundfey.so" \
         "$linux/orlundfey.lv2/manifest.ttl" "$windows/orlundfey.exe" "$windows/tools/orlundfey-songc.exe"; do
  [ -f "$f" ] || { echo "dist.sh: $f is missing (run make build windows)" >&2; exit 1; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

name="orlundfey-$version-windows-x86_64"
mkdir "$stage/$name"
cp "$windows/orlundfey.exe" "$windows/tools/orlundfey-songc.exe" "$stage/$name/"
x86_64-w64-mingw32-strip "$stage/$name/"*.exe
# Notepad and friends want CR LF line ends.
sed 's/$/\r/' "$root/README.md" >"$stage/$name/README.txt"
sed 's/$/\r/' "$root/LICENSE" >"$stage/$name/LICENSE.txt"
rm -f "$out/$name.zip"
(cd "$stage" && zip -qr -X "$out/$name.zip" "$name")
echo "Wrote $out/$name.zip"

name="orlundfey-$version-linux-x86_64"
mkdir "$stage/$name"
cp "$linux/orlundfey" "$linux/tools/orlundfey-songc" "$root/README.md" "$root/LICENSE" "$stage/$name/"
mkdir "$stage/$name/orlundfey.lv2"
cp "$linux/orlundfey.lv2/"*.ttl "$linux/orlundfey.lv2/orlundfey.so" "$stage/$name/orlundfey.lv2/"
strip "$stage/$name/orlundfey" "$stage/$name/orlundfey-songc"
strip --strip-unneeded "$stage/$name/orlundfey.lv2/orlundfey.so"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$out/$name.tar.gz" "$name"
echo "Wrote $out/$name.tar.gz"
