"""The measurements behind tools/measure-song.sh, as a producer would take them.

Reads the renders measure-song.sh leaves in its work folder (mix.wav, mix.f32 and, for a
song with section marks, voice.f32 and backing.f32, each with ffmpeg's ebur128 log) and
the song text, and prints the section table, a second table of the arrangement figures
and one line per target with PASS or FAIL. Exit status 1 when any target fails.

Usage: measure-song.py WORK [SONG_TEXT] [PNG]

Figures (all per section of the order list's `section` marks):
- mix, voice (channel 16 alone) and backing (channel 16 muted): BS.1770 integrated
  loudness of the section's 400 ms blocks (ffmpeg's momentary loudness, gated).
- lose: the share of 400 ms blocks, among those in which the voice sings, where the
  backing is louder than the voice.
- 2-5k: voice minus backing power in the 2-5 kHz band (100 ms frames in which a note of
  channel 16 sounds), where the ear takes the words from.
- S/M: side (L-R)/2 against mid (L+R)/2 power of the mix, in dB: the width of the image.
- Chords: every order-list row's harmony is read from the name of its bass pattern
  (channel 5, else the pad on channel 6): `bass_Dm9_Bbma7` holds Dm9 then Bbma7. The pair
  is looked up in PROGRESSIONS below; rows count by their length in bars.
- Vowel onsets: for every note of channel 16 the vowel arrives when the voice stem, at the
  note's pitch, is periodic (normalised autocorrelation at the note's period >= 0.8) and
  within 12 dB of the loudest periodic 10 ms of
  its first 300 ms. Its lag is counted from the beat the note
  belongs to: the note-on rounded to the nearest sixteenth, so a syllable started a little
  early for its consonants is measured against the beat it leads into.
- Scoops: notes whose pitch, in the 150 ms after the vowel arrives, is more than 50 cents
  off the note for 20 ms or longer.
- "f" bursts: the consonant "f" at the start of a syllable (the title's "f"), voice minus
  backing power in 2-10 kHz from the note-on for the consonant's length (or until the
  vowel arrives, if sooner).
"""
import math
import os
import re
import sys

import numpy as np

RATE = 44100
FRAME = 128                      # samples per engine Frame: one speech step at speed 1
GRID = 4                         # a sixteenth: timeDivision / GRID ticks

# The song's two progressions, as the chord pairs of its two-bar rows.
PROGRESSIONS = {
    'verse': [('Dm9', 'Bbma7'), ('Gm9', 'A7'), ('Bbma7', 'Gm9'), ('Bbma7', 'A7')],
    'chorus': [('Fma7', 'CE'), ('Dm7', 'Bbma7'), ('Gm7', 'DmF'), ('Em7b5', 'A7')],
}
# Speech elements a syllable may start with, and their durations in steps (the element
# table of the speech voice): what delays a vowel behind its note-on.
CONSONANT_STEPS = {'f': 12}

failed = False


def report(name, value, limit, ok):
    global failed
    failed = failed or not ok
    print(f"{name:<22} {value:<40} {limit:<26} {'PASS' if ok else 'FAIL'}")


# ---------------------------------------------------------------- the song text

NOTE_NAMES = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}


def note_key(word):
    m = re.fullmatch(r'([A-Ga-g])([#b]?)(-?\d)', word)
    if not m:
        return int(word) if word.isdigit() else None
    key = NOTE_NAMES[m.group(1).upper()] + {'#': 1, 'b': -1, '': 0}[m.group(2)]
    return key + 12 * (int(m.group(3)) + 1)


def read_lines(path, seen=None):
    """The song text with its includes, comments removed."""
    seen = seen or set()
    path = os.path.abspath(path)
    if path in seen:
        return []
    seen.add(path)
    lines = []
    for raw in open(path, encoding='utf-8', errors='replace'):
        line = re.sub(r'(^|\s)#(\s.*|$)', '', raw.rstrip('\n')).strip()
        line = re.sub(r'(^|\s)#$', '', line).strip()
        m = re.fullmatch(r'include\s+"(.*)"', line)
        if m:
            lines += read_lines(os.path.join(os.path.dirname(path), m.group(1)), seen)
        elif line:
            lines.append(line)
    return lines


def parse_song(path):
    """Division, speech texts, patterns and order rows of a song text."""
    song = {'division': 128, 'texts': {}, 'patterns': {}, 'rows': []}
    lines = read_lines(path)
    i = 0
    while i < len(lines):
        line = lines[i]
        words = line.split()
        if words[0] == 'timeDivision':
            song['division'] = int(words[1])
        elif words[0] == 'speech':
            m = re.match(r'speech\s+(\d+)\s+"(.*)"', line)
            if m:
                song['texts'][int(m.group(1))] = m.group(2)
        elif words[0] == 'pattern' and len(words) == 2:
            step, length, events = None, None, []
            i += 1
            while i < len(lines) and lines[i] != 'end':
                w = lines[i].split(None, 1)
                if w[0] == 'step':
                    step = w[1]
                elif w[0] == 'length':
                    length = float(w[1])
                elif len(w) == 2:
                    for ev in w[1].split(','):
                        events.append((float(w[0]), ev.split()))
                i += 1
            song['patterns'][words[1]] = (step, length, events)
        elif words[0] in ('globals', 'patch', 'bytes') and not (words[0] == 'patch' and '=' in words):
            while i < len(lines) and lines[i] != 'end':
                i += 1
        elif words[0] == 'order':
            section = None
            i += 1
            while i < len(lines) and lines[i] != 'end':
                m = re.fullmatch(r'section\s+"(.*)"', lines[i])
                if m:
                    section = m.group(1)
                else:
                    items, times = [], 1
                    for w in lines[i].split():
                        if re.fullmatch(r'x\d+', w):
                            times = int(w[1:])
                        elif ':' in w:
                            ch, name = w.split(':', 1)
                            items.append((int(ch), name))
                    for _ in range(times):
                        song['rows'].append((section, items))
                        section = None
                i += 1
        i += 1
    return song


def step_ticks(step, division):
    if step is None:
        return division / 4
    if '/' in step:
        a, b = step.split('/')
        return division * 4 * int(a) / int(b)
    return float(step)


def pattern_ticks(song, name):
    step, length, events = song['patterns'].get(name, (None, None, []))
    st = step_ticks(step, song['division'])
    if length is None:
        end = 0
        for pos, ev in events:
            extra = float(ev[2]) if len(ev) == 3 and note_key(ev[0]) is not None else 0
            end = max(end, pos + extra)
        length = end
    return st, length * st


def song_events(song):
    """Rows with start and length in ticks, and the notes of channel 16 in order."""
    rows, notes = [], []
    tick = 0.0
    text, syllable, speed = 0, 0, 3
    for section, items in song['rows']:
        length = max((pattern_ticks(song, n)[1] for _, n in items), default=0)
        rows.append((tick, length, section, items))
        for ch, name in items:
            if ch != 16 or name not in song['patterns']:
                continue
            st, _ = pattern_ticks(song, name)
            for pos, ev in song['patterns'][name][2]:
                if ev[0] == 'cc4' and len(ev) == 2:
                    v = int(ev[1])
                    if v < 63:
                        text, syllable = v, 0
                    else:
                        speed = v - 63
                    continue
                key = note_key(ev[0])
                if key is None or len(ev) < 2 or ev[1] in ('0', 'off'):
                    continue
                on = tick + pos * st
                off = on + float(ev[2]) * st if len(ev) >= 3 else on + st
                words = [s for s in song['texts'].get(text, '').split('!')]
                words = [w for w in words if w]
                word = words[syllable % len(words)] if words else ''
                notes.append({'on': on, 'off': off, 'key': key, 'text': text,
                              'syllable': word, 'speed': speed})
                syllable += 1
        tick += length
    return rows, sorted(notes, key=lambda n: n['on'])


def chord_pair(name):
    known = {c for pairs in PROGRESSIONS.values() for p in pairs for c in p}
    chords = []
    for token in name.split('_')[1:]:
        if token not in known and token.endswith('b') and token[:-1] in known:
            token = token[:-1]
        if token in known:
            chords.append(token)
    return tuple(chords[:2])


# ---------------------------------------------------------------- the renders

def ebur128(work, name):
    """(t, momentary, short-term) per 100 ms, the integrated loudness and the true peak."""
    blocks, integrated, peak = [], None, None
    for line in open(f'{work}/{name}.log', errors='replace'):
        m = re.search(r't:\s*([0-9.]+)\s.*M:\s*(-?[0-9.]+|-inf|nan)\s+S:\s*(-?[0-9.]+|-inf|nan)', line)
        if m:
            blocks.append((float(m.group(1)), float(m.group(2)), float(m.group(3))))
            continue
        m = re.match(r'\s*I:\s*(-?[0-9.]+|-inf) LUFS', line)
        if m:
            integrated = float(m.group(1))
        m = re.match(r'\s*Peak:\s*(-?[0-9.]+|-inf) dBFS', line)
        if m:
            peak = float(m.group(1))
    if integrated is None or peak is None:
        sys.exit(f'measure-song: no loudness summary from ffmpeg for the {name} render')
    return np.array(blocks).reshape(-1, 3), integrated, peak


def gated(levels):
    """Integrated loudness of momentary blocks: absolute gate -70 LUFS, relative gate -10 LU."""
    levels = np.asarray(levels, dtype=float)
    kept = levels[levels > -70]
    if kept.size == 0:
        return -math.inf
    mean = 10 * math.log10(np.mean(10 ** (kept / 10)))
    kept = kept[kept > mean - 10]
    return 10 * math.log10(np.mean(10 ** (kept / 10)))


def in_span(blocks, start, end):
    """The 400 ms blocks lying wholly inside [start, end]."""
    if blocks.size == 0:
        return np.zeros(0, dtype=bool)
    t = blocks[:, 0]
    return (t - 0.4 >= start - 1e-6) & (t <= end + 1e-6)


def read_f32(path):
    return np.fromfile(path, dtype='<f4').astype(np.float64).reshape(-1, 2)


def band_frames(x, lo, hi, hop=RATE // 10):
    """Power of x (stereo) in lo..hi Hz per 100 ms frame."""
    n = len(x) // hop
    if n == 0:
        return np.zeros(0)
    frames = x[:n * hop].reshape(n, hop, 2)
    window = np.hanning(hop)[None, :, None]
    spec = np.fft.rfft(frames * window, axis=1)
    freqs = np.fft.rfftfreq(hop, 1 / RATE)
    sel = (freqs >= lo) & (freqs < hi)
    return (np.abs(spec[:, sel, :]) ** 2).sum(axis=(1, 2))


def band_power(x, start, end, lo, hi):
    a, b = int(start * RATE), int(end * RATE)
    seg = x[a:b]
    if len(seg) < 64:
        return 0.0
    spec = np.fft.rfft(seg * np.hanning(len(seg))[:, None], axis=0)
    freqs = np.fft.rfftfreq(len(seg), 1 / RATE)
    sel = (freqs >= lo) & (freqs < hi)
    return float((np.abs(spec[sel]) ** 2).sum())


def db(a, b):
    if a <= 0 and b <= 0:
        return float('nan')
    if b <= 0:
        return math.inf
    if a <= 0:
        return -math.inf
    return 10 * math.log10(a / b)


def periodicity(x, centre, period, width):
    """Normalised autocorrelation of x at a (fractional) lag, over a window around centre."""
    a = int(centre - width / 2)
    lag = int(period)
    frac = period - lag
    if a < 0 or a + width + lag + 1 >= len(x):
        return 0.0
    seg = x[a:a + width]
    shifted = (1 - frac) * x[a + lag:a + lag + width] + frac * x[a + lag + 1:a + lag + 1 + width]
    den = math.sqrt(float(np.dot(seg, seg)) * float(np.dot(shifted, shifted)))
    return float(np.dot(seg, shifted)) / den if den > 0 else 0.0


def pitch_cents(x, centre, period, width):
    """The pitch at centre in cents against the expected period (search +-300 cents)."""
    best, best_lag = -2.0, period
    for cents in range(-300, 301, 10):
        p = period * 2 ** (-cents / 1200)
        r = periodicity(x, centre, p, width)
        if r > best:
            best, best_lag = r, p
    # refine by a parabola through the neighbours
    lo, hi = best_lag * 2 ** (10 / 1200), best_lag * 2 ** (-10 / 1200)
    r0, r1, r2 = periodicity(x, centre, lo, width), best, periodicity(x, centre, hi, width)
    d = r0 - 2 * r1 + r2
    shift = 0.5 * (r0 - r2) / d if d < 0 else 0.0
    cents = 1200 * math.log2(period / best_lag) + 10 * max(-1.0, min(1.0, shift))
    return cents, best


def vowel_onsets(voice, notes, sec_per_tick, division):
    """Per note: (beat s, onset s or None, max scoop cents over 20 ms, syllable)."""
    mono = voice.mean(axis=1)
    hop = int(0.005 * RATE)
    out = []
    grid = division / GRID
    for i, n in enumerate(notes):
        on = n['on'] * sec_per_tick
        off = n['off'] * sec_per_tick
        beat = round(n['on'] / grid) * grid * sec_per_tick
        f0 = 440 * 2 ** ((n['key'] - 69) / 12)
        period = RATE / f0
        width = max(int(0.03 * RATE), int(3 * period))
        end = min(off, on + 0.6)
        times = np.arange(on, end, hop / RATE)
        if len(times) < 4:
            out.append((beat, None, 0.0, n))
            continue
        centres = (times * RATE).astype(int)
        rms = np.array([math.sqrt(float(np.mean(mono[max(0, c - hop):c + hop] ** 2))) + 1e-12 for c in centres])
        level = 20 * np.log10(rms)
        periodic = np.array([periodicity(mono, c, period, width) >= 0.8 for c in centres])
        # the loudest moment at the note's own pitch: the ring of the note before does not count
        early = times < on + 0.3
        loud = level[periodic & early].max() if (periodic & early).any() else level.max()
        onset = None
        for k in range(len(times) - 2):
            if all(level[k + j] >= loud - 12 and periodic[k + j] for j in range(3)):
                onset = times[k]
                break
        scoop = 0.0
        if onset is not None:
            run, worst = 0, 0.0
            for t in np.arange(onset, min(end, onset + 0.15), hop / RATE):
                cents, r = pitch_cents(mono, int(t * RATE), period, width)
                if abs(cents) > 50 and r > 0.5:
                    run += 1
                    worst = max(worst, abs(cents))
                    if run >= 4:
                        scoop = max(scoop, worst)
                else:
                    run, worst = 0, 0.0
        out.append((beat, onset, scoop, n))
    return out


# ---------------------------------------------------------------- the picture

def draw(png, mix, voice, backing, sections, seconds):
    try:
        import matplotlib
        matplotlib.use('Agg')
        import matplotlib.pyplot as plt
    except ImportError:
        print('measure-song: python3-matplotlib is missing: no loudness picture', file=sys.stderr)
        return
    fig, ax = plt.subplots(figsize=(14, 5), dpi=100)
    for blocks, label, colour in ((mix, 'mix', 'black'), (backing, 'backing', 'tab:blue'),
                                  (voice, 'voice', 'tab:red')):
        if blocks.size:
            s = np.where(np.isfinite(blocks[:, 2]), blocks[:, 2], np.nan)
            ax.plot(blocks[:, 0], s, label=label, color=colour, linewidth=1.2)
    ax.axhline(-14, color='grey', linestyle=':', linewidth=1)
    for name, start, end in sections:
        ax.axvline(start, color='grey', linewidth=0.6)
        ax.text(start + 0.5, -6.5, name, rotation=90, va='top', fontsize=8)
    ax.set_xlim(0, seconds)
    ax.set_ylim(-40, -6)
    ax.set_xlabel('seconds')
    ax.set_ylabel('short-term loudness (LUFS, 3 s)')
    ax.legend(loc='lower center', ncol=3)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(png)
    print(f'loudness picture: {png}')


# ---------------------------------------------------------------- main

def main():
    work = sys.argv[1]
    text = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
    png = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None

    mixf = read_f32(f'{work}/mix.f32')
    raw = open(f'{work}/mix.wav', 'rb').read()
    pos = 12
    pcm = np.zeros(0, dtype='<i2')
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], int.from_bytes(raw[pos + 4:pos + 8], 'little')
        if tag == b'data':
            data = raw[pos + 8:pos + 8 + size]
            pcm = np.frombuffer(data[:len(data) // 2 * 2], dtype='<i2')
            break
        pos += 8 + size + (size & 1)
    frames = len(pcm) // 2
    seconds = frames / RATE
    mix_blocks, lufs, true_peak = ebur128(work, 'mix')

    marks = []
    for line in open(f'{work}/sections.tsv'):
        tick, start, name = line.rstrip('\n').split('\t', 2)
        marks.append((name, float(start), int(tick)))
    sections = [(marks[i][0], marks[i][1], marks[i + 1][1]) for i in range(len(marks) - 1)]
    sec_per_tick = next((s / t for _, s, t in marks if t > 0), None)

    table = []
    extra = []
    voice_blocks = backing_blocks = np.zeros((0, 3))
    song = rows = notes = None
    if sections:
        voice_blocks, _, _ = ebur128(work, 'voice')
        backing_blocks, _, _ = ebur128(work, 'backing')
        voicef = read_f32(f'{work}/voice.f32')
        backingf = read_f32(f'{work}/backing.f32')
        if text and sec_per_tick:
            song = parse_song(text)
            rows, notes = song_events(song)
        # 100 ms frames in which a note of channel 16 sounds
        nframes = len(voicef) // (RATE // 10)
        sounding = np.zeros(nframes, dtype=bool)
        for n in notes or []:
            a = int(n['on'] * sec_per_tick * 10)
            b = int(math.ceil(n['off'] * sec_per_tick * 10))
            sounding[max(0, a):min(nframes, b)] = True
        vband = band_frames(voicef, 2000, 5000)
        bband = band_frames(backingf, 2000, 5000)
        m = min(len(vband), len(bband), nframes)
        vband, bband, sounding = vband[:m], bband[:m], sounding[:m]

        singing = max(-50.0, np.max(voice_blocks[:, 1], initial=-np.inf) - 20)
        print(f"{'section':<16} {'start':>6} {'length':>7} {'mix LUFS':>9} {'voice':>7} {'backing':>8} {'voice/backing':>14}")
        for name, start, end in sections:
            sel_m = in_span(mix_blocks, start, end)
            sel_v = in_span(voice_blocks, start, end)
            sel_b = in_span(backing_blocks, start, end)
            mix = gated(mix_blocks[sel_m, 1])
            vlev = voice_blocks[sel_v, 1]
            voice = gated(vlev)
            backing = gated(backing_blocks[sel_b, 1])
            a, b = int(start * 10), int(end * 10)
            if notes is not None:
                # sung: a note of channel 16 sounds in a tenth of the section or more
                sung = vlev.size > 0 and sounding[a:b].size > 0 and sounding[a:b].mean() >= 0.1
            else:
                sung = vlev.size > 0 and np.sum(vlev > singing) >= 0.1 * vlev.size
            ratio = voice - backing if sung else None
            lose = None
            if sung:
                blev = backing_blocks[sel_b, 1]
                k = min(len(vlev), len(blev))
                if notes is not None:
                    # blocks in which a note sounds for at least half of the 400 ms
                    ends = voice_blocks[sel_v, 0][:k]
                    mask = np.array([sounding[max(0, int(round(t * 10)) - 4):int(round(t * 10))].mean() >= 0.5
                                     if int(round(t * 10)) >= 4 else False for t in ends], dtype=bool)
                else:
                    mask = vlev[:k] > singing
                lose = float(np.mean(vlev[:k][mask] < blev[:k][mask])) if mask.any() else None
            sm = sounding[a:b]
            presence = db(vband[a:b][sm].sum(), bband[a:b][sm].sum()) if sung and sm.any() else None
            seg = mixf[int(start * RATE):int(end * RATE)]
            side = float(np.sum((seg[:, 0] - seg[:, 1]) ** 2))
            mid = float(np.sum((seg[:, 0] + seg[:, 1]) ** 2))
            width = db(side, mid)
            table.append({'name': name, 'start': start, 'end': end, 'mix': mix, 'voice': voice,
                          'backing': backing, 'ratio': ratio, 'lose': lose, 'presence': presence,
                          'width': width})
            show = lambda v: f'{v:.1f}' if math.isfinite(v) else '-'
            print(f"{name:<16} {int(start) // 60:>3}:{start % 60:04.1f} {end - start:>6.1f}s {show(mix):>9} {show(voice):>7} "
                  f"{show(backing):>8} {(f'{ratio:+.1f} LU' if ratio is not None else '-'):>14}")
        print()
        # Indented, so that a section's name begins a line only in the first table.
        print(f"  {'section':<16} {'voice loses':>11} {'voice-backing 2-5k':>19} {'side/mid':>9} chords")
        for row in table:
            chords = ''
            if rows:
                counts = {}
                for tick, length, _, items in rows:
                    t = tick * sec_per_tick
                    if row['start'] - 1e-6 <= t < row['end'] - 1e-6:
                        counts[progression_of(items)] = counts.get(progression_of(items), 0) + length
                chords = ' '.join(f'{k} {v / (song["division"] * 4):g}' for k, v in counts.items())
            lose = f"{row['lose'] * 100:.0f} %" if row['lose'] is not None else '-'
            pres = f"{row['presence']:+.1f} dB" if row['presence'] is not None else '-'
            print(f"  {row['name']:<16} {lose:>11} {pres:>19} {row['width']:>6.1f} dB {chords}".rstrip())
        print()
        if png:
            draw(png, mix_blocks, voice_blocks, backing_blocks, sections, seconds)
            print()

    # ------------------------------------------------ the whole song
    report('length', f'{seconds:.1f} s', '150 to 240 s', 150 <= seconds <= 240)
    report('loudness', f'{lufs:.1f} LUFS integrated', '-14 +- 1 LUFS', -15 <= lufs <= -13)
    report('true peak', f'{true_peak:.1f} dBTP', 'at most -1 dBTP', true_peak <= -1)
    clamped = int(np.sum((pcm == 32767) | (pcm == -32767) | (pcm == -32768)))
    report('clamped', f'{clamped} of {len(pcm)} samples', 'none', clamped == 0)

    # Silence: 10 ms windows whose peak stays below -60 dBFS; only stretches inside count.
    window = 441
    n = frames // window
    peaks = np.abs(pcm[:n * window * 2].astype(np.int32)).reshape(n, window * 2).max(axis=1) if n else np.zeros(0)
    quiet = peaks < 32767 * 10 ** (-60 / 20)
    loud_at = np.nonzero(~quiet)[0]
    longest, where = 0, 0
    if loud_at.size:
        run = 0
        for i in range(loud_at[0], loud_at[-1] + 1):
            run = run + 1 if quiet[i] else 0
            if run > longest:
                longest, where = run, i - run + 1
    longest_s = longest * window / RATE
    at = f' at {where * window / RATE:.1f} s' if longest else ''
    report('silence', f'longest inside {longest_s:.2f} s{at}', 'at most 2 s', longest_s <= 2.0)

    tail = pcm[-2 * RATE // 10:] if frames else pcm
    tail_peak = int(np.max(np.abs(tail.astype(np.int32)), initial=0))
    tail_db = 20 * math.log10(tail_peak / 32767) if tail_peak else -math.inf
    report('ending', f'last 100 ms peak {tail_db:.1f} dBFS', 'below -60 dBFS', tail_db < -60)
    bad = int(np.sum(~np.isfinite(mixf)))
    report('float render', f'{mixf.size} samples, {bad} NaN or infinite', 'none', bad == 0 and mixf.size == len(pcm))

    if not table:
        return
    named = lambda pattern: [r for r in table if re.search(pattern, r['name'], re.I)]
    for row in table:
        if row['ratio'] is not None:
            report('voice/backing', f"{row['ratio']:+.1f} LU in {row['name']}", 'at least -3 LU', row['ratio'] >= -3)
    choruses = named(r'(?<![-\w])chorus')
    verses = [r for r in named(r'^verse') if r['ratio'] is not None]
    if verses:
        v = verses[0]
        report('verse voice', f"{v['ratio']:+.1f} LU over the backing", 'at least +2 LU', v['ratio'] >= 2)
        if v['lose'] is not None:
            report('verse voice loses', f"in {v['lose'] * 100:.0f} % of its 400 ms blocks", 'at most 20 %',
                   v['lose'] <= 0.2)
    sung = [r for r in table if r['presence'] is not None]
    if sung and notes:
        vs = bs = 0.0
        m = min(len(vband), len(bband), len(sounding))
        vs, bs = vband[:m][sounding[:m]].sum(), bband[:m][sounding[:m]].sum()
        worst = min(sung, key=lambda r: r['presence'])
        report('voice 2-5 kHz', f"{db(vs, bs):+.1f} dB over backing (least {worst['presence']:+.1f} in {worst['name']})",
               'at least +3 dB', db(vs, bs) >= 3)
    if choruses and verses:
        c, v = choruses[0], verses[0]
        report('chorus lift', f"{c['mix']:.1f} vs verse {v['mix']:.1f} LUFS", 'verse + 1.5 LU or more',
               c['mix'] >= v['mix'] + 1.5)
    pre = named(r'pre-chorus')
    if pre:
        p = pre[0]
        # Short-term loudness from the section's start (the 3 s before it) to its end: it
        # must end higher than it starts and never fall more than 1 LU under the start.
        t, st = mix_blocks[:, 0], mix_blocks[:, 2]
        inside = (t >= p['start'] - 0.05) & (t <= p['end'] + 0.05) & np.isfinite(st)
        if inside.sum() > 3:
            curve = st[inside]
            head, tail_s, low = float(curve[0]), float(curve[-1]), float(curve.min())
            slope = float(np.polyfit(t[inside], curve, 1)[0]) * 4 * song_bar_seconds(song, sec_per_tick)
            report('pre-chorus build', f'short-term {head:.1f} to {tail_s:.1f} LUFS, lowest {low:.1f}, {slope:+.2f} LU/bar',
                   'rising, no dip over 1 LU', tail_s > head and low >= head - 1)
    if len(choruses) >= 2:
        first_c, final_c = choruses[0], choruses[-1]
        report('final chorus', f"{final_c['mix']:.1f} vs first {first_c['mix']:.1f} LUFS",
               'first + 1 LU or more', final_c['mix'] >= first_c['mix'] + 1)
        report('final backing', f"backing {final_c['backing']:.1f} vs first {first_c['backing']:.1f} LUFS",
               'first + 1 LU or more', final_c['backing'] >= first_c['backing'] + 1)
        report('final width', f"side/mid {final_c['width']:.1f} dB", 'at least -6 dB', final_c['width'] >= -6)
    breaks = named('break')
    if breaks and choruses:
        brk = breaks[0]
        before = [r for r in choruses if r['start'] < brk['start']] or choruses
        chorus = before[-1]
        report('break', f"{brk['mix']:.1f} vs {chorus['name']} {chorus['mix']:.1f} LUFS",
               'chorus - 4 LU or less', brk['mix'] <= chorus['mix'] - 4)

    if notes:
        onsets = vowel_onsets(voicef, notes, sec_per_tick, song['division'])
        lags = [(o - b) * 1000 for b, o, _, _ in onsets if o is not None]
        missing = sum(1 for _, o, _, _ in onsets if o is None)
        late = [(o - b) * 1000 for b, o, _, n in onsets if o is not None and abs(o - b) > 0.03]
        if lags:
            worst = max(lags, key=abs)
            report('vowel onsets', f'{len(lags) - len(late)} of {len(onsets)} within 30 ms, '
                   f'median {np.median(lags):+.0f}, worst {worst:+.0f} ms',
                   'all within +-30 ms of the beat', not late and not missing)
            if late or missing:
                where = [f"{n['syllable']}@{b:.1f}s:{(o - b) * 1000:+.0f}" if o is not None else f"{n['syllable']}@{b:.1f}s:none"
                         for b, o, _, n in onsets if o is None or abs(o - b) > 0.03]
                print('  off the beat: ' + ', '.join(where[:24]) + (' ...' if len(where) > 24 else ''))
        scoops = [(b, s, n) for b, _, s, n in onsets if s > 0]
        report('scoops', f'{len(scoops)} of {len(onsets)} notes over 50 cents for 20 ms', 'at most 5', len(scoops) <= 5)
        if scoops:
            print('  scooped: ' + ', '.join(f"{n['syllable']}@{b:.1f}s:{s:.0f}c" for b, s, n in scoops[:20]))

        bursts = []
        for _, onset, _, n in onsets:
            m = re.match(r'(\d*)([a-z]+)', n['syllable'])
            if not m or not m.group(2).startswith('f'):
                continue
            # the burst: from the note-on until the vowel arrives, or the consonant's length
            on = n['on'] * sec_per_tick
            mult = int(m.group(1) or 1)
            end = on + CONSONANT_STEPS['f'] * mult * max(1, n['speed']) * FRAME / RATE
            if onset is not None and on + 0.01 < onset < end:
                end = onset
            bursts.append((on, db(band_power(voicef, on, end, 2000, 10000),
                                  band_power(backingf, on, end, 2000, 10000))))
        if bursts:
            low = min(b for _, b in bursts)
            print('  "f" bursts: ' + ', '.join(f'{t:.1f}s:{b:+.1f}' for t, b in bursts))
            report('title "f"', f'{len(bursts)} bursts, {low:+.1f} to {max(b for _, b in bursts):+.1f} dB over backing',
                   '0 dB or more (2-10 kHz)', low >= 0)

        # The last sung phrase: the notes after the last text switch.
        reprise = named('reprise')
        if reprise:
            last_text_start = None
            for n in notes:
                if last_text_start is None or n['text'] != last_text_start['text']:
                    last_text_start = n
            phrase = [n for n in notes if n['on'] >= last_text_start['on']]
            # the final phrase: notes after the last gap of a bar or more
            gaps = [i for i in range(1, len(phrase))
                    if phrase[i]['on'] - phrase[i - 1]['off'] >= song['division'] * 4]
            phrase = phrase[gaps[-1]:] if gaps else phrase
            a = phrase[0]['on'] * sec_per_tick
            b = phrase[-1]['off'] * sec_per_tick + 0.4
            level = gated(mix_blocks[in_span(mix_blocks, a, b), 1])
            r = reprise[0]
            report('last phrase', f"{level:.1f} vs reprise {r['mix']:.1f} LUFS", 'reprise - 2 LU or less',
                   level <= r['mix'] - 2)

    if rows:
        bars = {}
        total = 0.0
        for tick, length, _, items in rows:
            p = progression_of(items)
            bars[p] = bars.get(p, 0) + length / (song['division'] * 4)
            total += length / (song['division'] * 4)
        verse = bars.get('verse', 0)
        report('verse progression', f'{verse:g} of {total:g} bars ({verse / total * 100:.0f} %)', 'at most 50 %',
               verse <= total / 2)
        report('chorus progression', f"{bars.get('chorus', 0):g} bars", 'at least 24', bars.get('chorus', 0) >= 24)
        sung_choruses = 0
        texts = sorted({n['text'] for n in notes if n['text']}) if notes else []
        if texts and choruses:
            # the chorus text: the one sung in the final chorus
            fc = choruses[-1]
            in_final = [n['text'] for n in notes if fc['start'] <= n['on'] * sec_per_tick < fc['end']]
            if in_final:
                chorus_text = max(set(in_final), key=in_final.count)
                starts = [n for i, n in enumerate(notes) if n['text'] == chorus_text and
                          (i == 0 or notes[i - 1]['text'] != chorus_text)]
                sung_choruses = len(starts)
                report('sung chorus', f'text {chorus_text} sung {sung_choruses} times', 'at least twice',
                       sung_choruses >= 2)


def song_bar_seconds(song, sec_per_tick):
    return (song['division'] if song else 96) * sec_per_tick


def progression_of(items):
    by_channel = dict()
    for ch, name in items:
        if ch in (5, 6) and chord_pair(name):
            by_channel.setdefault(ch, chord_pair(name))
    pair = by_channel.get(5) or by_channel.get(6)
    if not pair:
        return 'other'
    for name, pairs in PROGRESSIONS.items():
        if pair in pairs:
            return name
    return 'other'


if __name__ == '__main__':
    main()
    sys.exit(1 if failed else 0)
