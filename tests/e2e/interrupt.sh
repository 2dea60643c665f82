#!/usr/bin/env bash
# An interrupted render leaves nothing behind: SIGINT, SIGTERM and SIGHUP in the middle
# of `orlundfey render` remove the temporary file, leave an existing target as it was,
# and end the program by that signal (130, 143, 129 in the shell). play stops on each
# with its own status too.
set -u
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Background jobs here start with SIGINT ignored, as a script's do; an interrupt still
# ends the render and cleans up.

# Waits until the render has created its temporary file (so it is mid-render), up to 20 s.
wait_for_temporary() {
  local dir=$1 pid=$2
  for _ in $(seq 200); do
    compgen -G "$dir/.*.wav.*" >/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

for case in "INT 130" "TERM 143" "HUP 129"; do
  read -r sig status <<<"$case"
  for target in existing new; do
    dir="$work/$sig-$target"
    mkdir "$dir"
    [[ $target == existing ]] && echo "the old file" >"$dir/out.wav"
    "$bin" render --seed 1 -o "$dir/out.wav" >/dev/null 2>"$dir.err" &
    pid=$!
    wait_for_temporary "$dir" "$pid" || fail "$sig/$target: no temporary file appeared: $(cat "$dir.err")"
    kill -"$sig" "$pid"
    wait "$pid"
    rc=$?
    [[ $rc == "$status" ]] || fail "$sig/$target: exit status $rc, expected $status"
    if [[ $target == existing ]]; then
      [[ $(ls -A "$dir") == out.wav ]] || fail "$sig/$target: left behind: $(ls -A "$dir")"
      [[ $(cat "$dir/out.wav") == "the old file" ]] || fail "$sig/$target: the existing file was changed"
    else
      [[ -z $(ls -A "$dir") ]] || fail "$sig/$target: left behind: $(ls -A "$dir")"
    fi
  done
done

# A signal the caller told the program to ignore (nohup) stays ignored: the render
# goes on, and a later SIGTERM still cleans up.
dir="$work/ignored"
mkdir "$dir"
bash -c 'trap "" HUP; exec "$0" render --seed 1 -o "$1"' "$bin" "$dir/out.wav" >/dev/null 2>"$dir.err" &
pid=$!
wait_for_temporary "$dir" "$pid" || fail "ignored: no temporary file appeared: $(cat "$dir.err")"
kill -HUP "$pid"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "ignored: SIGHUP ended a render that was told to ignore it"
kill -TERM "$pid"
wait "$pid"
rc=$?
[[ $rc == 143 ]] || fail "ignored: SIGTERM after an ignored SIGHUP gave status $rc"
[[ -z $(ls -A "$dir") ]] || fail "ignored: left behind: $(ls -A "$dir")"
# play fades out and reports each signal by its own status as well.
for case in "TERM 143" "HUP 129"; do
  read -r sig status <<<"$case"
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/play-$sig.raw" "$bin" play >"$work/play.out" 2>"$work/play.err" &
  pid=$!
  for _ in $(seq 100); do
    [[ $(stat -c %s "$work/play-$sig.raw" 2>/dev/null || echo 0) -gt 100000 ]] && break
    sleep 0.05
  done
  kill -"$sig" "$pid"
  wait "$pid"
  rc=$?
  [[ $rc == "$status" ]] || fail "play: SIG$sig gave status $rc, expected $status: $(cat "$work/play.err")"
  grep -q "Stopped." "$work/play.out" || fail "play: no 'Stopped.' after SIG$sig"
done
echo "interrupt: ok"
