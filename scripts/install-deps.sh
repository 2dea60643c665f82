#!/usr/bin/env bash
# Installs the Debian packages that a make command needs, by set:
#
#   build   compiler, CMake, the libraries the program and its tests link, the font,
#           the LV2 headers of the plugin (make build, make run, make plugin)
#   test    the tools the end-to-end tests drive: Xvfb and a window manager, xdotool,
#           ImageMagick, ffmpeg, sox, python3, a PulseAudio server, and for the plugin
#           lilv, sord_validate, jalv and a JACK server (make test)
#   windows the MinGW-w64 cross compiler, GoogleTest's sources and zip (make windows,
#           make dist)
#   fuzz    clang and its sanitizer and libFuzzer runtime and the MIDI files of the
#           fuzz corpora (make fuzz)
#   web     clang 14, lld 14 and the C and C++ libraries for wasm32-wasi (make web)
#
# The test set also brings Chromium and Node.js (with npm) for the web page's tests.
#
# Usage: install-deps.sh [--print] [SET...]   (no set means build)
# --print lists the packages the sets select, one a line, and installs nothing.
# Idempotent: prints nothing and touches nothing when all packages are present.
#
# ORL_DEPS_AVAILABLE=FILE answers the questions about the archive from FILE
# instead of apt: one package a line, optionally followed by the packages it
# depends on ("clang clang-19"). The tests use it to check the choices against
# the package names of each Debian release.
set -euo pipefail

# One list per set. A set may also name a chooser (a function below) for a package
# whose name depends on the release.
set_build=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  libsdl2-dev libsdl2-ttf-dev libx11-dev libxi-dev fonts-dejavu-core libsamplerate0-dev
  lv2-dev
)
set_test=(
  xvfb openbox xdotool x11-utils imagemagick
  ffmpeg sox python3 python3-numpy python3-matplotlib
  pulseaudio pulseaudio-utils
  openttd-openmsx mma pianobooster python3-mido
  fluidsynth fluid-soundfont-gm
  freedink-data simutrans-data planetblupi-music-midi
  wine wine64
  liblilv-dev lilv-utils sordi jalv jackd2
  chromium nodejs @npm_client
)
set_windows=(
  g++-mingw-w64-x86-64-posix googletest zip
)
set_fuzz=(
  clang @clang_runtime
  mma openttd-openmsx pianobooster freedink-data
)
set_web=(
  @wasm_toolchain wasi-libc python3
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
  [ "$updated" -eq 1 ] && return
  "${sudo_cmd[@]}" apt-get update -qq
  updated=1
}

installed() {
  [ -z "${ORL_DEPS_AVAILABLE:-}" ] &&
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Questions to the archive. apt-cache builds its cache anew on every call where none
# is kept on disk (a second or more), so the choosers ask only when the installed
# packages do not already answer.
available() {
  if [ -n "${ORL_DEPS_AVAILABLE:-}" ]; then
    grep -q "^$1\( \|$\)" "$ORL_DEPS_AVAILABLE"
  else
    apt-cache show --no-all-versions "$1" >/dev/null 2>&1
  fi
}

depends() {
  if [ -n "${ORL_DEPS_AVAILABLE:-}" ]; then
    grep "^$1 " "$ORL_DEPS_AVAILABLE" | cut -d' ' -f2- | tr ' ' '\n'
  else
    apt-cache depends "$1" 2>/dev/null | awk '/Depends:/ {print $2}'
  fi
}

# The version NN of the clang-NN that `clang` stands for, installed or in the archive.
default_clang_version() {
  local deps
  if installed clang; then
    deps=$(dpkg-query -W -f='${Depends}' clang | tr ',' '\n' | awk '{print $1}')
  else
    deps=$(depends clang)
  fi
  sed -n 's/^clang-\([0-9][0-9]*\)$/\1/p' <<<"$deps" | head -n1
}

# libFuzzer and the sanitizers of the clang that `clang` runs. Releases that have it
# offer the unversioned libclang-rt-dev, which follows the default clang; some have
# only the versioned one (libclang-rt-NN-dev, NN the default clang's version); older
# ones ship the runtime inside clang's own dependencies and need nothing more.
clang_runtime() {
  local version
  version=$(default_clang_version)
  if installed libclang-rt-dev; then
    echo libclang-rt-dev
    return
  fi
  if [ -n "$version" ] && installed "libclang-rt-$version-dev"; then
    echo "libclang-rt-$version-dev"
    return
  fi
  # A machine that has never fetched the package lists knows no names at all.
  if [ -z "${ORL_DEPS_AVAILABLE:-}" ] && [ "$print_only" -eq 0 ] && ! available clang; then
    apt_update
    version=$(default_clang_version)
  fi
  if available libclang-rt-dev; then
    echo libclang-rt-dev
  elif [ -n "$version" ] && available "libclang-rt-$version-dev"; then
    echo "libclang-rt-$version-dev"
  fi
}

# npm: Debian's package, unless the installed Node.js brings its own (as some
# distributions of Node.js do, which then conflict with Debian's npm).
npm_client() {
  if [ -z "${ORL_DEPS_AVAILABLE:-}" ] && command -v npm >/dev/null 2>&1 && ! installed npm; then
    return
  fi
  echo npm
}

# The default clang's version of clang, lld and the C++ and runtime libraries for
# wasm32 (clang-14 ... libclang-rt-14-dev-wasm32 on Debian 12). cmake/wasm32-wasi.cmake
# finds the LLVM that has the wasm32 runtime.
wasm_toolchain() {
  local version
  version=$(default_clang_version)
  if [ -z "$version" ] && [ -z "${ORL_DEPS_AVAILABLE:-}" ] && [ "$print_only" -eq 0 ]; then
    apt_update
    version=$(default_clang_version)
  fi
  [ -n "$version" ] || return 0
  printf '%s\n' "clang-$version" "lld-$version" "libc++-$version-dev-wasm32" "libc++abi-$version-dev-wasm32" \
    "libclang-rt-$version-dev-wasm32"
}

print_only=0
sets=()
for arg in "$@"; do
  case "$arg" in
    --print) print_only=1 ;;
    build | test | windows | fuzz | web) sets+=("$arg") ;;
    *)
      echo "install-deps.sh: unknown set '$arg' (sets: build test windows fuzz web)" >&2
      exit 2
      ;;
  esac
done
[ ${#sets[@]} -eq 0 ] && sets=(build)

packages=()
for s in "${sets[@]}"; do
  declare -n list="set_$s"
  for entry in "${list[@]}"; do
    if [[ $entry == @* ]]; then
      while IFS= read -r chosen; do
        [ -n "$chosen" ] && packages+=("$chosen")
      done < <("${entry#@}")
    else
      packages+=("$entry")
    fi
  done
  unset -n list
done

if [ "$print_only" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# One question to dpkg for all of them.
mapfile -t present < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '/ install ok installed$/ {print $1}')
missing=()
for p in "${packages[@]}"; do
  [[ " ${present[*]} " == *" $p "* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
apt_update
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
