# Sourced by the plugin's test scripts, called as `script <orlundfey> <source-dir>
# <bundle> <host>`: sets bin, songc, src, bundle, host and a scratch folder work (removed
# on exit), and puts only this bundle and the system's LV2 schemas on LV2_PATH.
set -euo pipefail
bin=$(readlink -f "$1")
src=$(readlink -f "$2")
bundle=$(readlink -f "$3")
host=$4
songc="$(dirname "$bin")/tools/orlundfey-songc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$(basename "$0" .sh): $*" >&2; exit 1; }
skip() { echo "$(basename "$0" .sh): skipped: $*" >&2; exit 77; }

[ -f "$bundle/orlundfey.so" ] || fail "no bundle at $bundle (make plugin)"
mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/orlundfey.lv2"
export LV2_PATH="$work/lv2:/usr/lib/lv2"

need_host() {
  [ -x "$host" ] || skip "the lilv test host was not built (liblilv-dev missing: scripts/install-deps.sh test)"
}

# A short Standard MIDI File: three melodic channels with program changes and controllers,
# drums on channel 10, chords and a pedal note, about four seconds.
make_midi() {
  python3 - "$1" <<'PY'
import struct, sys
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)
events = []  # (tick, bytes)
events.append((0, bytes([0xC0, 0])))
events.append((0, bytes([0xC1, 33])))
events.append((0, bytes([0xC2, 48])))
events.append((0, bytes([0xB2, 7, 90])))
events.append((0, bytes([0xB1, 10, 30])))
for bar in range(4):
    t = bar * 384
    for k, key in enumerate([60, 64, 67, 72]):
        events.append((t + k * 96, bytes([0x90, key, 70 + 10 * k])))
        events.append((t + k * 96 + 80, bytes([0x80, key, 0])))
    events.append((t, bytes([0x91, 36 + bar * 2, 100])))
    events.append((t + 360, bytes([0x81, 36 + bar * 2, 0])))
    events.append((t, bytes([0x92, 60, 80])))
    events.append((t, bytes([0x92, 63 + (bar % 2), 80])))
    events.append((t + 380, bytes([0x82, 60, 0])))
    events.append((t + 380, bytes([0x82, 63 + (bar % 2), 0])))
    events.append((t + 192, bytes([0xB0, 1, 40 * (bar % 3)])))
    for k in range(4):
        events.append((t + k * 96, bytes([0x99, 36 if k % 2 == 0 else 38, 110])))
        events.append((t + k * 96 + 48, bytes([0x99, 42, 70])))
events.sort(key=lambda e: e[0])
track = bytearray(b'\x00\xFF\x51\x03\x07\xA1\x20')  # 120 bpm
last = 0
for t, b in events:
    track += vlq(t - last) + b
    last = t
track += vlq(0) + b'\xFF\x2F\x00'
data = b'MThd' + struct.pack('>IHHH', 6, 0, 1, 192) + b'MTrk' + struct.pack('>I', len(track)) + track
open(sys.argv[1], 'wb').write(data)
PY
}
