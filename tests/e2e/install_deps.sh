#!/usr/bin/env bash
# scripts/install-deps.sh and the make commands that call it: each command installs
# its own set; the clang runtime is chosen by what the release offers; every chosen
# name exists in Debian 12 and 13 (fixture lists in deps/) and, through a dry run of
# apt-get, on this machine. `make test` runs every phase and fails if any failed.
set -u
src=$(readlink -f "$2")
script="$src/scripts/install-deps.sh"
fixtures="$src/tests/e2e/deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install-deps test: $*" >&2; exit 1; }

select_from() {  # fixture sets... -> the packages chosen, one a line
  local fixture=$1
  shift
  ORL_DEPS_AVAILABLE=$fixture bash "$script" --print "$@"
}

# The clang runtime by release. The last two stand for releases that offer only the
# versioned package, and for those that keep the runtime inside clang's dependencies.
cat >"$work/versioned-only.list" <<'EOF'
clang clang-15
libclang-rt-14-dev
libclang-rt-15-dev
libclang-rt-16-dev
EOF
cat >"$work/runtime-in-clang.list" <<'EOF'
clang clang-11
libclang-common-11-dev
EOF
cases=(
  "$fixtures/debian-12.list|libclang-rt-dev"
  "$fixtures/debian-13.list|libclang-rt-dev"
  "$work/versioned-only.list|libclang-rt-15-dev"
  "$work/runtime-in-clang.list|"
)
for c in "${cases[@]}"; do
  fixture=${c%%|*}
  expected=${c#*|}
  got=$(select_from "$fixture" fuzz | grep -E '^(clang|libclang)') || fail "fuzz selection failed for $(basename "$fixture")"
  want=$(printf 'clang\n%s' "$expected" | sed '/^$/d')
  [[ $got == "$want" ]] || fail "$(basename "$fixture"): fuzz chose [$(echo $got)], expected [$(echo $want)]"
done

# Every name chosen for every set exists in both releases.
for release in 12 13; do
  fixture="$fixtures/debian-$release.list"
  chosen=$(select_from "$fixture" build test windows fuzz web) || fail "selection failed for Debian $release"
  for p in $chosen; do
    grep -q "^$p\( \|$\)" "$fixture" || fail "Debian $release has no package '$p'"
  done
done

# Each command gets its own set: running the program needs no test or fuzz tools.
build=$(select_from "$fixtures/debian-12.list" build)
[[ $build == "$(select_from "$fixtures/debian-12.list")" ]] || fail "no set is not the build set"
for tool in clang libclang-rt-dev xvfb openbox xdotool imagemagick ffmpeg sox pulseaudio jalv jackd2 liblilv-dev; do
  grep -qx "$tool" <<<"$build" && fail "the build set installs $tool"
done
for need in cmake ninja-build libsdl2-dev libsdl2-ttf-dev libx11-dev fonts-dejavu-core libgtest-dev lv2-dev; do
  grep -qx "$need" <<<"$build" || fail "the build set lacks $need"
done
test_set=$(select_from "$fixtures/debian-12.list" test)
for need in xvfb openbox xdotool x11-utils imagemagick python3 pulseaudio pulseaudio-utils liblilv-dev lilv-utils sordi jalv jackd2; do
  grep -qx "$need" <<<"$test_set" || fail "the test set lacks $need"
done
grep -qx clang <<<"$test_set" && fail "the test set installs clang"
windows_set=$(select_from "$fixtures/debian-12.list" windows)
for need in g++-mingw-w64-x86-64-posix googletest zip; do
  grep -qx "$need" <<<"$windows_set" || fail "the windows set lacks $need"
done
ORL_DEPS_AVAILABLE="$fixtures/debian-12.list" bash "$script" --print bogus >/dev/null 2>"$work/err"
[[ $? == 2 ]] || fail "an unknown set was accepted"
grep -q "unknown set 'bogus'" "$work/err" || fail "no message for an unknown set: $(cat "$work/err")"

# The make commands ask for their sets.
commands_of() { make -C "$src" -n "$1" BUILD="$work/b" BUILD_ASAN="$work/a" BUILD_FUZZ="$work/f" 2>/dev/null | grep 'install-deps.sh'; }
[[ $(commands_of run) == *"install-deps.sh build" ]] || fail "make run installs: $(commands_of run)"
[[ $(commands_of test | head -n1) == *"install-deps.sh build test windows" ]] || fail "make test installs: $(commands_of test)"
[[ $(commands_of windows | head -n1) == *"install-deps.sh build windows" ]] || fail "make windows installs: $(commands_of windows)"

# make windows from a clean clone: the native song compiler is built before the Windows
# tree is configured (its configuration checks for it), in that order.
plan=$(make -C "$src" -n windows BUILD="$work/b" BUILD_WIN="$work/w" 2>/dev/null)
songc_at=$(grep -n -- "--build $work/b .*--target orlundfey-songc" <<<"$plan" | head -n1 | cut -d: -f1)
configure_at=$(grep -n -- "-B $work/w " <<<"$plan" | head -n1 | cut -d: -f1)
[[ -n $songc_at && -n $configure_at ]] && (( songc_at < configure_at )) ||
  fail "make windows does not build the native song compiler before configuring the Windows tree: $plan"
[[ $(commands_of fuzz) == *"install-deps.sh build fuzz" ]] || fail "make fuzz installs: $(commands_of fuzz)"

# make test runs every phase, and fails if one failed.
cat >"$work/phases.mk" <<EOF
phase-fails:
	@echo fails >>$work/phases.log; false
phase-passes:
	@echo passes >>$work/phases.log
EOF
MAKEFILES="$work/phases.mk" make -C "$src" -s -o deps-test test TEST_PHASES="phase-fails phase-passes" \
  >"$work/make.out" 2>&1
rc=$?
[[ $rc != 0 ]] || fail "make test passed although a phase failed"
[[ $(cat "$work/phases.log") == $'fails\npasses' ]] || fail "make test did not run every phase: $(cat "$work/phases.log")"
grep -q "failed: phase-fails" "$work/make.out" || fail "make test does not name the failed phase: $(cat "$work/make.out")"
rm -f "$work/phases.log"
MAKEFILES="$work/phases.mk" make -C "$src" -s -o deps-test test TEST_PHASES="phase-passes phase-passes" \
  >"$work/make.out" 2>&1 || fail "make test failed with passing phases: $(cat "$work/make.out")"

# This machine's archive: a dry run of apt-get resolves every chosen name.
if apt-cache show --no-all-versions cmake >/dev/null 2>&1; then
  chosen=$(bash "$script" --print build test windows fuzz) || fail "selection failed on this machine"
  apt-get -s -qq install --no-install-recommends $chosen >"$work/apt.out" 2>&1 ||
    fail "apt-get cannot install the chosen packages here: $(grep -E '^E:' "$work/apt.out" | head -n 5)"
else
  echo "install-deps test: apt has no package lists here; the dry run against this machine is left out"
fi
echo "install-deps test: passed"
