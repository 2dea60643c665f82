#!/usr/bin/env bash
# orlundfey play through a real PulseAudio server: a private server with a null sink,
# started here in its own runtime directory, and the sink's monitor recorded with
# parec. Each run plays the first 20 s of the song while a render loads the other
# core; the recording must hold the offline render converted as the sound output
# converts (x 32768, ties to even, clamped to +-32600) sample for sample after the
# start-up latency, with no run of silence inserted. Five runs in a row.
# Exits 77 (skipped) only when the server cannot be started.
set -u
bin=$(readlink -f "$1")
for tool in pulseaudio parec pactl python3; do
  command -v "$tool" >/dev/null || { echo "play-pulse test: missing $tool (run scripts/install-deps.sh test)"; exit 1; }
done

work=$(mktemp -d)
server_pid=
load_pid=
player=
cleanup() {
  [ -n "$player" ] && kill "$player" 2>/dev/null
  [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null
  if [ -n "${ORL_KEEP_WORK:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "play-pulse test: $*"; exit 1; }

readonly kRuns=5 kSeconds=20 kSeed=7

# A server of our own: nothing from the user's session, no autospawned second one.
mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" PULSE_RUNTIME_PATH="$work/runtime/pulse" HOME="$work/home"
export PULSE_STATE_PATH="$work/runtime/state" PULSE_SERVER="unix:$work/runtime/native"
printf 'autospawn = no\n' >"$work/client.conf"
export PULSE_CLIENTCONFIG="$work/client.conf"
unset PULSE_SINK PULSE_SOURCE PULSE_LATENCY_MSEC PULSE_PROP

# The server and the recorder stand for a desktop's real-time sound server: they run
# at a real-time priority where the system allows it, so that what is measured is
# the player and not a test fixture held off by the render beside it.
realtime=()
chrt -r 20 true 2>/dev/null && realtime=(chrt -r 20)
"${realtime[@]}" pulseaudio --daemonize=no --system=false --exit-idle-time=30 -n --use-pid-file=false --log-target=stderr \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$work/runtime/native" \
  --load="module-null-sink sink_name=orl rate=44100 format=s16le channels=2" >"$work/server.log" 2>&1 &
server_pid=$!
ready=0
for _ in $(seq 100); do
  if pactl info >/dev/null 2>&1; then ready=1; break; fi
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" -ne 1 ]; then
  echo "play-pulse test: skipped, the PulseAudio server did not start:"
  tail -n 5 "$work/server.log"
  exit 77
fi
pactl set-default-sink orl

# The other core is kept busy by renders; the first of them is the reference.
(
  cd "$work"
  "$bin" render -o ref.wav --float ref.raw --seed "$kSeed" >/dev/null 2>&1 && touch ref.done
  while true; do "$bin" render -o load.wav >/dev/null 2>&1; done
) &
load_pid=$!

# The recording frame of the first sound, once there is one.
first_sound() {
  python3 - "$1" <<'EOF'
import array, sys
rec = array.array('h')
with open(sys.argv[1], 'rb') as f:
    data = f.read()
rec.frombytes(data[:len(data) // 4 * 4])
print(next((i // 2 for i, v in enumerate(rec) if v), ''))
EOF
}

# Each run is stopped with Ctrl-C once the recording holds the first kSeconds of the
# song and a little more, however long the start took.
for run in $(seq "$kRuns"); do
  rec="$work/rec$run.raw"
  "${realtime[@]}" parec -d orl.monitor --format=s16le --rate=44100 --channels=2 --raw >"$rec" 2>"$work/parec.err" &
  recorder=$!
  SDL_AUDIODRIVER=pulseaudio "$bin" play --seed "$kSeed" >"$work/play.out" 2>"$work/play.err" &
  player=$!
  heard=
  for _ in $(seq 1200); do
    kill -0 "$player" 2>/dev/null || break
    [ -z "$heard" ] && [ -s "$rec" ] && heard=$(first_sound "$rec")
    if [ -n "$heard" ] && [ "$(stat -c %s "$rec")" -ge $((4 * (heard + (kSeconds + 1) * 44100))) ]; then break; fi
    sleep 0.1
  done
  kill -INT "$player" 2>/dev/null
  wait "$player"
  rc=$?
  player=
  kill -INT "$recorder" 2>/dev/null
  wait "$recorder" 2>/dev/null
  [[ $rc == 130 ]] || fail "run $run: play exited $rc: $(cat "$work/play.err")"
  grep -q "Stopped." "$work/play.out" || fail "run $run: no 'Stopped.': $(cat "$work/play.out")"
done

for _ in $(seq 600); do [ -f "$work/ref.done" ] && break; sleep 0.5; done
[ -f "$work/ref.done" ] || fail "the reference render did not finish"

python3 - "$work/ref.raw" "$kSeconds" "$kRuns" "$work"/rec*.raw <<'EOF'
import array, sys

ref_path, seconds, runs, recs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
rate = 44100
frames = seconds * rate

ref = array.array('f')
with open(ref_path, 'rb') as f:
    ref.frombytes(f.read(8 * frames))
if len(ref) < 2 * frames:
    sys.exit(f"the reference has only {len(ref) // 2} frames")
# As the sound output converts: x * 32768 rounded to nearest, ties to even, clamped.
expected = array.array('h', (max(-32600, min(32600, round(x * 32768.0))) for x in ref))

def first_sound(samples):
    for i, v in enumerate(samples):
        if v:
            return i // 2
    return None

start = first_sound(expected)
failures = []
for path in sorted(recs):
    rec = array.array('h')
    with open(path, 'rb') as f:
        rec.frombytes(f.read())
    name = path.rsplit('/', 1)[-1]
    heard = first_sound(rec)
    if heard is None:
        failures.append(f"{name}: silence only ({len(rec) // 2} frames recorded)")
        continue
    offset = heard - start  # recording frame of song frame 0
    dropouts, mismatch = [], None
    i = 0
    block = 4096
    while i < frames:
        n = min(block, frames - i)
        a, b = 2 * i, 2 * (i + offset)
        if b + 2 * n > len(rec):
            mismatch = f"recording ends at song frame {i} ({i / rate:.3f} s)"
            break
        if rec[b:b + 2 * n] == expected[a:a + 2 * n]:
            i += n
            continue
        # Find the first differing frame. A dropout is a break after which the recording
        # goes on with the song, delayed (silence inserted) or advanced (samples lost),
        # usually after a run of silence: find where the frames after it are in the song.
        while rec[b] == expected[a] and rec[b + 1] == expected[a + 1]:
            i, a, b = i + 1, a + 2, b + 2
        gap = 0
        while b + 2 * gap + 1 < len(rec) and rec[b + 2 * gap] == 0 and rec[b + 2 * gap + 1] == 0:
            gap += 1
        c = b + 2 * gap
        found = -1
        if c + 2 * 64 <= len(rec):
            pattern = rec[c:c + 2 * 64].tobytes()
            lo, hi = max(0, i - rate), min(frames, i + gap + 2 * rate)
            window = expected[2 * lo:2 * hi].tobytes()
            at = window.find(pattern)
            while at >= 0 and at % 4:
                at = window.find(pattern, at + 1)
            if at >= 0:
                found = lo + at // 4
        if found >= 0:
            lost = found - i
            dropouts.append((i / rate, gap / rate * 1000, lost / rate * 1000))
            offset = c // 2 - found
            i = found
            continue
        mismatch = (f"song frame {i} ({i / rate:.3f} s): recorded {rec[b]},{rec[b + 1]}, "
                    f"expected {expected[a]},{expected[a + 1]}")
        break
    report = f"{name}: song frame 0 at recording frame {heard - start}, {len(dropouts)} dropouts"
    if dropouts:
        report += " (" + ", ".join(f"{ms:.1f} ms of silence at {t:.2f} s, {lost:.1f} ms of song lost"
                                   for t, ms, lost in dropouts) + ")"
    if mismatch:
        report += f"; differs at {mismatch}"
    print(report)
    if dropouts or mismatch:
        failures.append(report)
if failures:
    sys.exit(f"{len(failures)} of {runs} runs were not the render sample for sample")
EOF
[[ $? == 0 ]] || fail "the played sound is not the render (see above)"
echo "play-pulse test: passed"
