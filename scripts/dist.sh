#!/usr/bin/env bash
# Packs the release archives: dist/orlundfey-<version>-windows-x86_64.zip and
# dist/orlundfey-<version>-linux-x86_64.tar.gz. Each stands alone: the two programs,
# the licence, and the guides the README links to at the same relative paths
# (README.md, tools/README.md, song/README.md, the library example, docs/*.png, song/*.png), as Windows text files in
# the zip. The Linux archive adds the manual pages (man/man1), DEPENDS.txt, the
# Debian packages the program needs at run time, read from the binary's libraries,
# and the LV2 instrument bundle orlundfey.lv2, to copy into ~/.lv2.
# The version is the project's, from CMakeLists.txt.
# Usage: dist.sh <linux-build> <windows-build> <out-dir>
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

guides=(README.md tools/README.md song/README.md examples/render_wav.cpp)
# The guides, with line ends by $2 ("crlf" for Windows), and the images they show.
stage_guides() {  # directory, line ends
  local g
  for g in "${guides[@]}"; do
    mkdir -p "$1/$(dirname "$g")"
    if [ "$2" = crlf ]; then sed 's/$/\r/' "$root/$g" >"$1/$g"; else cp "$root/$g" "$1/$g"; fi
  done
  mkdir -p "$1/docs"
  cp "$root"/docs/*.png "$1/docs/"
  cp "$root"/song/*.png "$1/song/"
}

name="orlundfey-$version-windows-x86_64"
mkdir "$stage/$name"
cp "$windows/orlundfey.exe" "$windows/tools/orlundfey-songc.exe" "$stage/$name/"
x86_64-w64-mingw32-strip "$stage/$name/"*.exe
# Notepad and friends want CR LF line ends; README.txt opens with a double-click.
stage_guides "$stage/$name" crlf
sed 's/$/\r/' "$root/README.md" >"$stage/$name/README.txt"
sed 's/$/\r/' "$root/LICENSE" >"$stage/$name/LICENSE.txt"
rm -f "$out/$name.zip"
(cd "$stage" && zip -qr -X "$out/$name.zip" "$name")
echo "Wrote $out/$name.zip"

name="orlundfey-$version-linux-x86_64"
mkdir "$stage/$name"
cp "$linux/orlundfey" "$linux/tools/orlundfey-songc" "$root/LICENSE" "$stage/$name/"
strip "$stage/$name/orlundfey" "$stage/$name/orlundfey-songc"
mkdir "$stage/$name/orlundfey.lv2"
cp "$linux/orlundfey.lv2/"*.ttl "$linux/orlundfey.lv2/orlundfey.so" "$stage/$name/orlundfey.lv2/"
strip --strip-unneeded "$stage/$name/orlundfey.lv2/orlundfey.so"
stage_guides "$stage/$name" lf
mkdir -p "$stage/$name/man/man1"
cp "$root"/docs/man/*.1 "$stage/$name/man/man1/"
{
  echo "orlundfey needs these Debian packages at run time (apt-get install them; they bring the rest):"
  # The libraries the programs name themselves, found where the loader finds them: those
  # mapped at start (NEEDED) and those the window and the sound output open when first
  # used; the binary holds both kinds' sonames as strings.
  for bin in orlundfey orlundfey-songc; do
    strings -a "$stage/$name/$bin" | grep -E '^lib[A-Za-z0-9_.+-]*\.so\.[0-9]+$' || true
  done | sort -u |
    while read -r soname; do ldconfig -p | awk -v l="$soname" '$1 == l && /x86-64/ {print $NF}'; done |
    while read -r lib; do dpkg -S "$(readlink -f "$lib")" 2>/dev/null || dpkg -S "$lib" 2>/dev/null; done |
    cut -d: -f1 | sort -u
} >"$stage/$name/DEPENDS.txt"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$out/$name.tar.gz" "$name"
echo "Wrote $out/$name.tar.gz"
