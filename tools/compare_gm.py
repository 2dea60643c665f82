"""Side-by-side measurement of the General MIDI import against a reference renderer.

Run by tools/compare-gm.sh (which checks the tools and says how to install them):

    compare_gm.py ORLUNDFEY WORKDIR

Three parts, each a table with PASS/FAIL per row (rows marked "-" are shown for
information only):

1. Melodic programs: one note at A3, A5 and (pitched programs) A6 per program,
   rendered dry by us (`render --dry`) and by fluidsynth with reverb and chorus off. Per note: the
   harmonic f0 against the written note, the loudest component below f0, the spectral
   centroid ratio (us / reference), attack to -6 dB and release to -40 dB. A note
   passes when f0 is within 1 % of the written note and nothing below it comes within
   20 dB of the loudest component (bells: their loudest partial sits on the written
   note or an octave of it), and, for the families that do not sustain on their own,
   when it is 40 dB down within 0.6 s of note-off.
2. Drum keys 27-87 on channel 10: spectral flatness (noise or tone), centroid, decay
   to -20 dB. A key the reference plays as noise must be noise with us too (flatness
   at least half the reference's) with its centroid within an octave of the reference.
3. Real files from Debian packages: the largest distance of any event tick from its
   exact time in the file's tempo map (`orlundfey events`, at most 1 ms), the chroma
   match with the reference's render (mean cosine of 12-bin pitch class profiles),
   integrated loudness (-15 +- 1 LUFS) and true peak (at most -1 dBTP), by ffmpeg.

Exit status: 0 all rows pass, 1 some row fails.
"""

import json
import os
import re
import subprocess
import sys

import mido
import numpy as np

RATE = 44100
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
NOTES = (57, 81, 93)  # A3 (220 Hz), A5 (880 Hz) and A6 (1760 Hz)
NOTE_NAMES = {57: "A3", 81: "A5", 93: "A6"}
SLOT = 3.5  # seconds per note: the slowest releases die before the next
HELD = 1.0  # seconds from note-on to note-off
LEAD = 0.1  # the program change comes this long before the note
DRUM_SLOT = 1.5

BELLS = {8, 9, 10, 11, 12, 13, 14, 98, 108, 112, 114}
NO_PITCH = {113, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127}  # unpitched: centroid only
# The families that do not sustain by themselves: piano, chromatic percussion, guitar,
# bass, pizzicato, harp and timpani, orchestra hit, plucked ethnic, percussive.
NON_SUSTAINING = (set(range(0, 16)) | set(range(24, 40)) | {45, 46, 47, 55} | set(range(104, 109)) |
                  set(range(112, 119)))

REAL_FILES = [
    "/usr/share/games/dink/dink/Sound/104.mid",
    "/usr/share/games/dink/dink/Sound/105.mid",
    "/usr/share/games/simutrans/music/09-Simupolitan-Swing.mid",
    "/usr/share/games/simutrans/music/11-Stucked-Convoi.mid",
    "/usr/share/games/simutrans/music/48-Techno-movement.mid",
    "/usr/share/planetblupi/music/music004.mid",
]

GM_NAMES = [
    "Acoustic Grand", "Bright Piano", "Electric Grand", "Honky-tonk", "E.Piano 1", "E.Piano 2", "Harpsichord",
    "Clavinet", "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells",
    "Dulcimer", "Drawbar Organ", "Perc. Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion",
    "Harmonica", "Tango Accordion", "Nylon Guitar", "Steel Guitar", "Jazz Guitar", "Clean Guitar", "Muted Guitar",
    "Overdrive Guitar", "Distortion Guitar", "Guitar Harmonics", "Acoustic Bass", "Finger Bass", "Pick Bass",
    "Fretless Bass", "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2", "Violin", "Viola", "Cello",
    "Contrabass", "Tremolo Strings", "Pizzicato", "Harp", "Timpani", "Strings 1", "Strings 2", "Synth Strings 1",
    "Synth Strings 2", "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit", "Trumpet", "Trombone", "Tuba",
    "Muted Trumpet", "French Horn", "Brass Section", "Synth Brass 1", "Synth Brass 2", "Soprano Sax", "Alto Sax",
    "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet", "Piccolo", "Flute", "Recorder",
    "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina", "Square Lead", "Saw Lead", "Calliope",
    "Chiff Lead", "Charang", "Voice Lead", "Fifths Lead", "Bass+Lead", "New Age Pad", "Warm Pad", "Polysynth",
    "Choir Pad", "Bowed Pad", "Metallic Pad", "Halo Pad", "Sweep Pad", "Rain", "Soundtrack", "Crystal",
    "Atmosphere", "Brightness", "Goblins", "Echoes", "Sci-fi", "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba",
    "Bagpipe", "Fiddle", "Shanai", "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko", "Melodic Tom",
    "Synth Drum", "Reverse Cymbal", "Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone",
    "Helicopter", "Applause", "Gunshot",
]


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        sys.stderr.write("compare-gm: %s failed:\n%s\n" % (" ".join(cmd), r.stderr.decode(errors="replace")[-2000:]))
        sys.exit(2)
    return r.stdout.decode(errors="replace")


def write_midi(path, events, division=480):
    """events: (seconds, message) at 120 bpm."""
    f = mido.MidiFile(type=0, ticks_per_beat=division)
    t = mido.MidiTrack()
    f.tracks.append(t)
    t.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    last = 0
    for sec, msg in sorted(events, key=lambda e: e[0]):
        tick = int(round(sec * 2 * division))
        t.append(msg.copy(time=tick - last))
        last = tick
    f.save(path)


def read_wav(path):
    data = open(path, "rb").read()
    pos = data.find(b"data") + 8
    pcm = np.frombuffer(data[pos:pos + (len(data) - pos) // 4 * 4], dtype="<i2").astype(np.float64) / 32768.0
    return pcm.reshape(-1, 2)


def reuse(wav):
    """COMPARE_GM_REUSE=1 (or =ref) measures the renders (the reference's) that a kept work
    folder (COMPARE_GM_KEEP) already holds."""
    how = os.environ.get("COMPARE_GM_REUSE")  # 1: every render; ref: the reference's only
    return os.path.exists(wav) and (how == "1" or (how == "ref" and wav.endswith("-ref.wav")))


def render_ours(orl, mid, wav, dry):
    if reuse(wav):
        return read_wav(wav)
    cmd = [orl, "render", mid, "-o", wav, "--seed", "1", "--tail", "2"]
    if dry:
        cmd.append("--dry")
    run(cmd)
    return read_wav(wav)


def render_reference(mid, wav, dry):
    if reuse(wav):
        return read_wav(wav)
    cmd = ["fluidsynth", "-ni", "-q", "-r", str(RATE), "-g", "0.5", "-F", wav]
    if dry:
        cmd += ["-R", "0", "-C", "0"]
    run(cmd + [SOUNDFONT, mid])
    return read_wav(wav)


def envelope(x, hop=0.005):
    n = int(hop * RATE)
    frames = len(x) // n
    return np.sqrt(np.mean(x[:frames * n].reshape(frames, n) ** 2, axis=1) + 1e-20), hop


def spectrum(x):
    w = np.hanning(len(x))
    size = 1 << 17
    mag = np.abs(np.fft.rfft(x * w, size))
    freqs = np.fft.rfftfreq(size, 1.0 / RATE)
    return freqs, mag


def peaks(freqs, mag, floor_db=-40.0, low=20.0, high=12000.0):
    db = 20 * np.log10(mag + 1e-12)
    band = (freqs >= low) & (freqs <= high)
    top = db[band].max()
    out = []
    idx = np.where(band[1:-1] & (db[1:-1] > db[:-2]) & (db[1:-1] >= db[2:]) & (db[1:-1] > top + floor_db))[0] + 1
    for i in idx:
        a, b, c = db[i - 1], db[i], db[i + 1]
        d = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
        out.append((freqs[i] + d * (freqs[1] - freqs[0]), b - top))
    return out


def harmonic_f0(pk):
    """The highest f such that the components within 20 dB of the loudest lie, by 90 % of
    their energy, near harmonics of it; None for an inharmonic sound."""
    strong = [(f, 10 ** (l / 10)) for f, l in pk if l >= -20]
    if not strong:
        return None
    total = sum(e for _, e in strong)
    loudest = max(strong, key=lambda s: s[1])[0]
    best = None
    for k in range(1, 9):
        f = loudest / k
        if f < 20:
            break
        fit = sum(e for p, e in strong if abs(p - round(p / f) * f) <= 0.03 * f)
        if fit >= 0.9 * total:
            best = f
            break
    if best is None:
        return None
    # Refined by the components on its harmonics, weighted by their energy.
    fits = [(p / round(p / best), e) for p, e in strong if round(p / best) >= 1 and abs(p - round(p / best) * best) <= 0.03 * best]
    return sum(f * e for f, e in fits) / sum(e for _, e in fits)


def centroid(x, low=20.0, high=16000.0):
    freqs, mag = spectrum(x)
    band = (freqs >= low) & (freqs <= high)
    p = mag[band] ** 2
    return float((freqs[band] * p).sum() / max(p.sum(), 1e-30))


def note_measures(x, written):
    mono = x.mean(axis=1)
    on = int(LEAD * RATE)
    off = on + int(HELD * RATE)
    env, hop = envelope(mono[on:])
    if env.max() < 1e-5:
        return None
    top = env.max()
    attack = float(np.argmax(env >= top * 0.5) * hop)
    loud = np.where(env >= top * 0.01)[0]
    release = max(0.0, float((loud[-1] + 1) * hop - HELD)) if len(loud) else 0.0
    seg = mono[on + int(0.1 * RATE):off]
    if np.sqrt(np.mean(seg ** 2)) < top * 0.03:  # a short sound: measure it where it sounds
        seg = mono[on:on + int(0.4 * RATE)]
    freqs, mag = spectrum(seg)
    pk = peaks(freqs, mag)
    f0 = harmonic_f0(pk)
    loudest = max(pk, key=lambda p: p[1])[0] if pk else 0.0
    ref_f = f0 if f0 else written
    lower = max([l for f, l in pk if f < 0.97 * ref_f], default=-99.0)
    return {"f0": f0, "loudest": loudest, "lower": lower, "centroid": centroid(seg), "attack": attack,
            "release": release}


def octave_of(f, written):
    if not f:
        return False
    k = round(np.log2(f / written))
    return k in (0, 1, 2) and abs(f / (written * 2 ** k) - 1) <= 0.01


def melodic_notes():
    """Every program at A3 and A5; the pitched ones at A6 too, where octave errors, a
    component below the note and aliasing show. (At A6 the reference's unpitched
    programs stop following the key, so their centroid says nothing there.)"""
    return [(prog, note) for prog in range(128) for note in NOTES if note != 93 or prog not in NO_PITCH]


def melodic(orl, work):
    events = []
    slot = 0
    for prog, note in melodic_notes():
        t = slot * SLOT
        events.append((t, mido.Message("program_change", program=prog, channel=0)))
        events.append((t + 0.001, mido.Message("control_change", control=91, value=0, channel=0)))
        events.append((t + 0.002, mido.Message("control_change", control=93, value=0, channel=0)))
        events.append((t + LEAD, mido.Message("note_on", note=note, velocity=100, channel=0)))
        events.append((t + LEAD + HELD, mido.Message("note_off", note=note, velocity=0, channel=0)))
        slot += 1
    mid = os.path.join(work, "programs.mid")
    write_midi(mid, events)
    ours = render_ours(orl, mid, os.path.join(work, "programs-ours.wav"), True)
    ref = render_reference(mid, os.path.join(work, "programs-ref.wav"), True)
    rows = []
    slot = 0
    n = int(SLOT * RATE)
    for prog, note in melodic_notes():
        written = 440.0 * 2 ** ((note - 69) / 12)
        a = note_measures(ours[slot * n:(slot + 1) * n], written)
        b = note_measures(ref[slot * n:(slot + 1) * n], written)
        slot += 1
        rows.append((prog, note, written, a, b))
    print("\n== Melodic programs: one note dry, us against the reference (f0 Hz; lower = loudest component "
          "below f0, dB; centroid ratio us/ref; attack to -6 dB and release to -40 dB in s)")
    print("%-3s %-18s %-3s %8s %8s %6s %6s %6s %11s %11s  %s" %
          ("prg", "name", "key", "f0", "ref f0", "lower", "refLow", "cRatio", "attack", "release", "result"))
    passed = 0
    for prog, note, written, a, b in rows:
        if a is None:
            print("%-3d %-18s %-3s silent  FAIL" % (prog, GM_NAMES[prog][:18], NOTE_NAMES[note]))
            continue
        if prog in NO_PITCH:
            ratio = a["centroid"] / b["centroid"] if b else 1.0
            ok_pitch = b is None or 0.5 <= ratio <= 2.0
        elif prog in BELLS:  # the strike tone: a harmonic f0 or the loudest partial on the note
            ok_pitch = ((a["f0"] is not None and abs(a["f0"] / written - 1) <= 0.01) or
                        octave_of(a["loudest"], written)) and a["lower"] < -20
        else:
            ok_pitch = a["f0"] is not None and abs(a["f0"] / written - 1) <= 0.01 and a["lower"] < -20
        ok_release = prog not in NON_SUSTAINING or a["release"] <= 0.6
        ok = ok_pitch and ok_release
        passed += ok
        ratio = a["centroid"] / b["centroid"] if b else float("nan")
        fmt = lambda v: "%8.1f" % v if v else "     inh"
        print("%-3d %-18s %-3s %s %s %6.1f %6.1f %6.2f %5.2f/%5.2f %5.2f/%5.2f  %s%s" % (
            prog, GM_NAMES[prog][:18], NOTE_NAMES[note], fmt(a["f0"] or a["loudest"] if prog in BELLS else a["f0"]),
            fmt((b["f0"] or b["loudest"] if prog in BELLS else b["f0"]) if b else 0), a["lower"], b["lower"] if b else 0,
            ratio, a["attack"], b["attack"] if b else 0, a["release"], b["release"] if b else 0,
            "PASS" if ok else "FAIL", "" if ok_release else " (release)"))
    return passed, len(rows)


def drum_measures(x):
    mono = x.mean(axis=1)
    env, hop = envelope(mono)
    if env.max() < 1e-5:
        return None
    top_i = int(np.argmax(env))
    below = np.where(env[top_i:] <= env[top_i] * 0.1)[0]
    decay = float(below[0] * hop) if len(below) else float("inf")
    seg = mono[max(0, top_i * int(hop * RATE) - 64):][:int(0.25 * RATE)]
    frames = [seg[i:i + 2048] * np.hanning(2048) for i in range(0, len(seg) - 2048, 512)]
    power = np.mean([np.abs(np.fft.rfft(f)) ** 2 for f in frames], axis=0) + 1e-20
    freqs = np.fft.rfftfreq(2048, 1.0 / RATE)
    band = (freqs >= 200) & (freqs <= 16000)
    p = power[band]
    flatness = float(np.exp(np.mean(np.log(p))) / np.mean(p))
    cen = float((freqs[band] * p).sum() / p.sum())
    return {"flatness": flatness, "centroid": cen, "decay": decay, "top": float(env.max())}


def drums(orl, work):
    events = []
    keys = list(range(27, 88))
    for i, key in enumerate(keys):
        t = i * DRUM_SLOT
        events.append((t + 0.05, mido.Message("note_on", note=key, velocity=100, channel=9)))
        events.append((t + 0.3, mido.Message("note_off", note=key, velocity=0, channel=9)))
    mid = os.path.join(work, "drums.mid")
    write_midi(mid, events)
    ours = render_ours(orl, mid, os.path.join(work, "drums-ours.wav"), True)
    ref = render_reference(mid, os.path.join(work, "drums-ref.wav"), True)
    n = int(DRUM_SLOT * RATE)
    print("\n== Drum keys on channel 10 (flatness: 1 white noise, near 0 a tone; centroid Hz; decay to -20 dB in s)")
    print("%-4s %8s %8s %8s %8s %6s %6s  %s" % ("key", "flat", "refFlat", "cen", "refCen", "decay", "ref", "result"))
    passed = 0
    hi_ours, hi_ref = [], []
    for i, key in enumerate(keys):
        a = drum_measures(ours[i * n:(i + 1) * n])
        b = drum_measures(ref[i * n:(i + 1) * n])
        if a is None or b is None:
            print("%-4d %s" % (key, "silent (us)  FAIL" if a is None else "silent (reference)  -"))
            continue
        noise = b["flatness"] >= 0.15
        octave = 0.5 <= a["centroid"] / b["centroid"] <= 2.0
        if noise:
            ok = a["flatness"] >= 0.5 * b["flatness"] and octave
            passed += ok
            verdict = "PASS" if ok else "FAIL"
        else:
            verdict = "-" if octave else "- (centroid)"
        print("%-4d %8.3f %8.3f %8.0f %8.0f %6.2f %6.2f  %s%s" % (key, a["flatness"], b["flatness"], a["centroid"],
              b["centroid"], a["decay"], b["decay"], verdict, " noise" if noise else ""))
    # Energy above 5 kHz over the whole kit, against the reference.
    def high_share(x):
        mono = x.mean(axis=1)
        freqs, mag = np.fft.rfftfreq(len(mono), 1.0 / RATE), np.abs(np.fft.rfft(mono)) ** 2
        return mag[freqs >= 5000].sum() / mag.sum()
    diff = 10 * np.log10(high_share(ours) / high_share(ref))
    print("kit energy above 5 kHz, us against the reference: %+.1f dB %s" % (diff, "PASS" if abs(diff) <= 3 else "FAIL"))
    noise_rows = sum(1 for i, key in enumerate(keys)
                     if (drum_measures(ref[i * n:(i + 1) * n]) or {"flatness": 0})["flatness"] >= 0.15)
    return passed + (abs(diff) <= 3), noise_rows + 1


def tempo_map(path):
    m = mido.MidiFile(path)
    tempos = []
    for track in m.tracks:
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == "set_tempo":
                tempos.append((tick, msg.tempo))
    tempos.sort(key=lambda t: t[0])
    return m.ticks_per_beat, tempos


def exact_samples(division, tempos, ticks):
    out = np.empty(len(ticks))
    points = [(0, 500000)] + tempos
    # Seconds at each tempo change.
    starts = []
    sec, last_tick, us = 0.0, 0, 500000
    for tick, t_us in points:
        sec += (tick - last_tick) * us / division / 1e6
        starts.append((tick, sec, t_us))
        last_tick, us = tick, t_us
    start_ticks = np.array([s[0] for s in starts])
    for i, tick in enumerate(ticks):
        j = np.searchsorted(start_ticks, tick, side="right") - 1
        t0, s0, u = starts[j]
        out[i] = (s0 + (tick - t0) * u / division / 1e6) * RATE
    return out


def drift_ms(orl, path):
    out = run([orl, "events", path])
    ticks, samples, pos = [], [], 0
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or not parts[0].isdigit():
            continue
        ticks.append(int(parts[0]))
        samples.append(pos)
        if parts[1] != "end":
            pos += int(parts[1])
    division, tempos = tempo_map(path)
    exact = exact_samples(division, tempos, ticks)
    return float(np.max(np.abs(np.array(samples) - exact)) / RATE * 1000)


def chroma(x):
    mono = x.mean(axis=1)
    size, hop = 8192, 4096
    freqs = np.fft.rfftfreq(size, 1.0 / RATE)
    band = (freqs >= 55) & (freqs <= 4000)
    pc = (np.round(12 * np.log2(freqs[band] / 440.0)).astype(int)) % 12
    w = np.hanning(size)
    frames = []
    energies = []
    for i in range(0, len(mono) - size, hop):
        p = np.abs(np.fft.rfft(mono[i:i + size] * w))[band] ** 2
        c = np.bincount(pc, weights=p, minlength=12)
        frames.append(c)
        energies.append(p.sum())
    return np.array(frames), np.array(energies)


def chroma_match(a, b):
    ca, ea = chroma(a)
    cb, eb = chroma(b)
    n = min(len(ca), len(cb))
    if n == 0:  # the reference wrote no audio for this file (it does for some)
        return float("nan")
    ca, cb, ea, eb = ca[:n], cb[:n], ea[:n], eb[:n]
    keep = (ea > ea.max() * 1e-4) & (eb > eb.max() * 1e-4)
    num = (ca * cb).sum(axis=1)
    den = np.linalg.norm(ca, axis=1) * np.linalg.norm(cb, axis=1) + 1e-30
    return float(np.mean((num / den)[keep]))


def loudness(wav):
    r = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", wav, "-af", "ebur128=peak=true", "-f", "null", "-"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    text = r.stderr.decode(errors="replace")
    summary = text[text.rfind("Summary:"):]
    lufs = float(re.search(r"I:\s+(-?[\d.]+|-inf) LUFS", summary).group(1))
    peak = float(re.search(r"Peak:\s+(-?[\d.]+|-inf) dBFS", summary).group(1))
    return lufs, peak


def rhythm_channels(path):
    """The channels besides 10 that the file makes drum channels with a Roland GS "use for
    rhythm part" message (F0 41 dev 42 12 40 1x 15 vv ...), which fluidsynth ignores."""
    out = set()
    for track in mido.MidiFile(path, clip=True).tracks:
        for m in track:
            d = list(m.data) if m.type == "sysex" else []
            if len(d) >= 8 and d[0] == 0x41 and d[2:5] == [0x42, 0x12, 0x40] and d[5] & 0xF0 == 0x10 and d[6] == 0x15:
                part = d[5] & 0x0F
                ch = 9 if part == 0 else part - 1 if part <= 9 else part
                (out.add if d[7] else out.discard)(ch)
    out.discard(9)
    return out


def reference_copy(path, work):
    """The file as the reference can hear what it means: the notes of GS rhythm channels
    moved to channel 10 (the kit the file asks for), everything else as it is."""
    drums = rhythm_channels(path)
    if not drums:
        return path
    f = mido.MidiFile(path, clip=True)
    for track in f.tracks:
        for i, m in enumerate(track):
            if m.type in ("note_on", "note_off") and m.channel in drums:
                track[i] = m.copy(channel=9)
    copy = os.path.join(work, os.path.basename(path) + ".ref.mid")
    f.save(copy)
    return copy


def real_files(orl, work):
    print("\n== Real files (drift: largest distance of an event tick from the exact tempo map; chroma: mean "
          "cosine against the reference's render)")
    print("%-30s %7s %8s %7s %7s %7s %7s  %s" % ("file", "secs", "drift ms", "chroma", "LUFS", "TP dB", "ref TP",
                                                 "result"))
    passed = 0
    for path in REAL_FILES:
        stem = os.path.splitext(os.path.basename(path))[0]
        ours = render_ours(orl, path, os.path.join(work, stem + "-ours.wav"), False)
        ref = render_reference(reference_copy(path, work), os.path.join(work, stem + "-ref.wav"), False)
        drift = drift_ms(orl, path)
        match = chroma_match(ours, ref)
        lufs, tp = loudness(os.path.join(work, stem + "-ours.wav"))
        ref_tp = loudness(os.path.join(work, stem + "-ref.wav"))[1] if len(ref) > RATE else float("nan")
        ok = drift <= 1.0 and (match != match or match >= 0.75) and abs(lufs + 15) <= 1 and tp <= -1.0
        passed += ok
        print("%-30s %7.1f %8.2f %7.3f %7.1f %7.1f %7.1f  %s" % (stem[:30], len(ours) / RATE, drift, match, lufs, tp,
                                                                ref_tp, "PASS" if ok else "FAIL"))
    return passed, len(REAL_FILES)


def main():
    orl, work = sys.argv[1], sys.argv[2]
    parts = sys.argv[3:] or ["melodic", "drums", "files"]
    total_pass = total = 0
    summary = []
    for name, fn in (("melodic", melodic), ("drums", drums), ("files", real_files)):
        if name not in parts:
            continue
        p, n = fn(orl, work)
        summary.append("%s %d/%d" % (name, p, n))
        total_pass += p
        total += n
    print("\ncompare-gm: %s; %d of %d rows pass" % (", ".join(summary), total_pass, total))
    return 0 if total_pass == total else 1


if __name__ == "__main__":
    sys.exit(main())
