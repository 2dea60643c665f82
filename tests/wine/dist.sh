#!/usr/bin/env bash
# The release archives stand alone: every file the README links to or shows is in
# both archives at the same relative path, the song compiler's --help names a guide
# that is shipped, the Linux archive has a manual page per program and lists the
# Debian packages the program needs at run time.
# Called as `dist.sh <orlundfey.exe> <source-dir>` with ORL_HOST_BUILD naming the
# native build tree.
set -u
exe=$(readlink -f "$1")
src=$(readlink -f "$2")
host=${ORL_HOST_BUILD:?ORL_HOST_BUILD must name the native build tree}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$src/scripts/dist.sh" "$host" "$(dirname "$exe")" "$work/dist" >"$work/out" 2>&1 || fail "dist.sh failed: $(cat "$work/out")"
mkdir "$work/linux" "$work/windows"
tar -C "$work/linux" -xzf "$work"/dist/*.tar.gz || fail "the tarball does not unpack"
(cd "$work/windows" && unzip -q "$work"/dist/*.zip) || fail "the zip does not unpack"
linux=$(echo "$work"/linux/*)
windows=$(echo "$work"/windows/*)

# Relative links and images of the shipped guides, without anchors.
links() {  # guide -> the relative paths it links to, one a line
  grep -oE '\]\([^)#:]+|src="[^"]+' "$1" | sed -E 's/^\]\(//; s/^src="//' | sort -u
}
for guide in README.md tools/README.md song/README.md; do
  for tree in "$linux" "$windows"; do
    [ -f "$tree/$guide" ] || fail "$(basename "$tree") lacks $guide"
    dir=$(dirname "$tree/$guide")
    for link in $(links "$src/$guide"); do
      [ -e "$dir/$link" ] || fail "$(basename "$tree"): $guide links to $link, which is not shipped"
    done
  done
done

"$host/tools/orlundfey-songc" --help | grep -q "tools/README.md" || fail "songc --help names no shipped guide"
for page in orlundfey orlundfey-songc; do
  [ -f "$linux/man/man1/$page.1" ] || fail "no manual page for $page"
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$linux/man/man1/$page.1" 2>"$work/err" | grep -q "NAME" || fail "man $page: $(cat "$work/err")"
  fi
done
for package in libsdl2-2.0-0 libsdl2-ttf-2.0-0 libx11-6 libxi6 libsamplerate0; do
  grep -qx "$package" "$linux/DEPENDS.txt" || fail "DEPENDS.txt does not list $package: $(cat "$linux/DEPENDS.txt")"
done
grep -q $'\r$' "$windows/README.md" || fail "the Windows guides do not have CR LF line ends"
echo "dist: ok"
