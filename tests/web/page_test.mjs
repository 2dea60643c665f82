// The web player in headless Chromium, against the native program:
//   node page_test.mjs ORLUNDFEY WEB_DIR SOURCE_DIR WORK_DIR
// - the page loads with no console error and no failed request; its window is laid out
//   as the program's (280 x 66, the controls at the window's coordinates, whole
//   pixels); a screenshot goes to WORK_DIR/web-page.png (docs/web.png is one);
// - Play: the worklet's samples (an OfflineAudioContext runs it) equal the program's
//   float frames for the first seconds, and Stop fades them exactly as the player does;
//   in a live AudioContext, Space and the button play and Escape stops;
// - hostile files dropped on the page: one line on the page, and the built-in song
//   still plays the same samples;
// - Render Wave downloads "Vastmerel - Orlundfey.wav" with the bytes of `orlundfey
//   render --seed S`, for the built-in song, a song text and a MIDI file.
// Exit status 77 (skipped) only when chromium cannot start.
import fs from 'node:fs';
import path from 'node:path';
import { kSkip, launch, openPage, runNative, serve, tempDir } from './browser.mjs';

const [exe, webDir, srcDir, workArg] = process.argv.slice(2);
const work = workArg || tempDir('orl-web-');
fs.mkdirSync(work, { recursive: true });
const kSeed = 4242;
const kRate = 44100;
let failures = 0;

function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
}

// A Standard MIDI File: a tempo track, a melody with a pitch bend on channel 1 and a
// drum pattern on channel 10, about four seconds.
function writeMidi(file) {
  const vlq = (n) => {
    const out = [n & 0x7f];
    while ((n >>= 7) > 0) out.unshift((n & 0x7f) | 0x80);
    return out;
  };
  const track = (events) => {
    const body = events.flatMap(([delta, ...bytes]) => [...vlq(delta), ...bytes]).concat([0, 0xff, 0x2f, 0]);
    return [0x4d, 0x54, 0x72, 0x6b, body.length >>> 24, (body.length >> 16) & 255, (body.length >> 8) & 255,
            body.length & 255, ...body];
  };
  const tempo = track([[0, 0xff, 0x51, 3, 0x07, 0xa1, 0x20]]);  // 500000 us per quarter
  const melody = [[0, 0xc0, 0], [0, 0xb0, 7, 100]];
  [60, 64, 67, 72, 67, 64, 60, 55].forEach((key) => melody.push([0, 0x90, key, 90], [96, 0x80, key, 0]));
  melody.push([0, 0xe0, 0, 0x50], [0, 0x90, 62, 100], [192, 0x80, 62, 0]);
  const drums = [];
  for (let beat = 0; beat < 8; beat++) drums.push([beat ? 0 : 0, 0x99, beat % 2 ? 38 : 36, 100], [96, 0x89, beat % 2 ? 38 : 36, 0]);
  const header = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 3, 0, 192];
  fs.writeFileSync(file, Buffer.from([...header, ...tempo, ...track(melody), ...track(drums)]));
}

const bits = (floats) => new Uint32Array(floats.buffer, floats.byteOffset, floats.length);

// The worklet's first frames from an OfflineAudioContext, interleaved as the program writes them.
async function offlineFrames(page, options) {
  const b64 = await page.evaluate(async (o) => {
    const [l, r] = await window.orlPage.offline(o);
    const both = new Float32Array(l.length * 2);
    for (let i = 0; i < l.length; i++) { both[2 * i] = l[i]; both[2 * i + 1] = r[i]; }
    let s = '';
    const u8 = new Uint8Array(both.buffer);
    for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  }, options);
  const buf = Buffer.from(b64, 'base64');
  return new Float32Array(buf.buffer, buf.byteOffset, buf.length / 4);
}

function firstDifference(a, b, n) {
  const x = bits(a);
  const y = bits(b);
  for (let i = 0; i < n; i++) if (x[i] !== y[i]) return i;
  return -1;
}

async function renderWave(page, what, nativeArgs) {
  const nativeWave = path.join(work, `native-${what}.wav`);
  const native = runNative(exe, ['render', ...nativeArgs, '--seed', String(kSeed), '--threads', '1', '-o', nativeWave]);
  const downloading = page.waitForEvent('download', { timeout: 600000 });
  await page.evaluate(() => {
    window.renderTexts = [];
    new MutationObserver(() => window.renderTexts.push(document.querySelector('#render').textContent))
      .observe(document.querySelector('#render'), { childList: true, characterData: true, subtree: true });
  });
  await page.click('#render');
  const download = await downloading;
  const webWave = path.join(work, `web-${what}.wav`);
  await download.saveAs(webWave);
  check(download.suggestedFilename() === 'Vastmerel - Orlundfey.wav', `${what}: the download is named "Vastmerel - Orlundfey.wav"`);
  const same = Buffer.compare(fs.readFileSync(webWave), fs.readFileSync(nativeWave)) === 0;
  check(same, `${what}: the page's WAV equals \`orlundfey render --seed ${kSeed}\` (${fs.statSync(nativeWave).size} bytes)`);
  await page.waitForFunction(() => document.querySelector('#render').textContent === 'Render Wave');
  check((await page.evaluate(() => window.renderTexts)).includes('Wait...'), `${what}: Render Wave read "Wait..." while it worked`);
  check(await page.$eval('#bar', (e) => e.style.width) === '100%', `${what}: the progress bar is full`);
  const ms = await page.evaluate(() => window.orlPage.page.lastRender.ms);
  console.log(`     ${what}: page ${(ms / 1000).toFixed(2)} s, native --threads 1 ${native.seconds.toFixed(2)} s wall`);
  fs.rmSync(webWave);
  fs.rmSync(nativeWave);
}

async function dropFile(page, name, bytes) {
  await page.evaluate(([n, b64]) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], n));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, [name, Buffer.from(bytes).toString('base64')]);
}

async function statusAfter(page, name) {
  await page.waitForFunction((n) => {
    const t = document.querySelector('#status').textContent;
    return t.includes(n) && !t.includes('reading...');
  }, name, { timeout: 300000 });
  return page.evaluate(() => ({
    text: document.querySelector('#status').textContent,
    problem: document.querySelector('#status').classList.contains('problem'),
    lines: document.querySelector('#status').getClientRects().length,
  }));
}

async function main() {
  if (!fs.existsSync(path.join(webDir, 'index.html')) || !fs.existsSync(path.join(webDir, 'orlundfey.wasm'))) {
    console.log(`web page test: no built page in ${webDir} (make web builds it)`);
    process.exit(1);
  }
  let browser;
  try {
    browser = await launch();
  } catch (e) {
    console.log(e.message);
    process.exit(e.skip ? kSkip : 1);
  }
  const server = await serve(webDir);
  try {
    const { page, problems } = await openPage(browser.context, `${server.url}index.html?seed=${kSeed}`);

    // The window as the program draws it.
    const boxes = await page.evaluate(() => {
      const origin = document.querySelector('#window').getBoundingClientRect();
      const box = (id) => {
        const r = document.querySelector(id).getBoundingClientRect();
        return [r.x - origin.x, r.y - origin.y, r.width, r.height];
      };
      return { window: [0, 0, origin.width, origin.height], play: box('#play'), label: box('#label'),
               render: box('#render'), progress: box('#progress'),
               texts: [document.querySelector('#play').textContent, document.querySelector('#render').textContent,
                       document.querySelector('#label').textContent] };
    });
    const expected = { window: [0, 0, 280, 66], play: [13, 12, 100, 21], label: [121, 13, 149, 17],
                       render: [13, 36, 100, 21], progress: [121, 40, 150, 12] };
    for (const [name, want] of Object.entries(expected)) {
      check(JSON.stringify(boxes[name]) === JSON.stringify(want),
            `the ${name} sits at ${want.join(', ')} (x, y, width, height) as in the program's window: ${boxes[name].join(', ')}`);
    }
    check(JSON.stringify(boxes.texts) === JSON.stringify(['Play', 'Render Wave', 'vastmerel.net/orlundfey']),
          `the window's texts: ${boxes.texts.join(' | ')}`);
    await page.locator('#player').screenshot({ path: path.join(work, 'web-page.png') });

    // Play: the worklet's samples against the program's float frames.
    const seconds = 3;
    const nativeFloat = path.join(work, 'native.f32');
    runNative(exe, ['render', '--seed', String(kSeed), '--threads', '1', '-o', path.join(work, 'unused.wav'), '--float', nativeFloat]);
    const nativeBytes = fs.readFileSync(nativeFloat);
    const native = new Float32Array(nativeBytes.buffer, nativeBytes.byteOffset, seconds * kRate * 2);
    fs.rmSync(nativeFloat);
    fs.rmSync(path.join(work, 'unused.wav'));
    const played = await offlineFrames(page, { seconds });
    const at = firstDifference(played, native, native.length);
    check(at < 0, `Play: the worklet's first ${seconds} s equal the program's float frames${at < 0 ? '' : ` (first difference at float ${at})`}`);

    // Stop with the player's 150 ms fade at 1 s: the frames before are the song's, the
    // fade is the transport's linear one, frame by frame, then silence.
    const stopFrame = kRate;
    const faded = await offlineFrames(page, { seconds: 1.5, stopAtFrame: stopFrame, stopFadeMs: 150 });
    const fadeStart = Math.ceil(stopFrame / 128) * 128;  // commands act between blocks
    const fadeFrames = 150 * kRate / 1000;
    // The block in which the fade reaches 0 ends the playback: the blocks after it are
    // the stopped player's zeros (+0, where the faded frames may be -0).
    const silentFrom = Math.ceil((fadeStart + fadeFrames) / 128) * 128;
    const want = new Float32Array(faded.length);
    let level = 1;
    const step = Math.fround(1 / fadeFrames);
    for (let f = 0; f < faded.length / 2; f++) {
      if (f >= silentFrom) continue;
      if (f < fadeStart) {
        want[2 * f] = native[2 * f];
        want[2 * f + 1] = native[2 * f + 1];
        continue;
      }
      want[2 * f] = Math.fround(native[2 * f] * level);
      want[2 * f + 1] = Math.fround(native[2 * f + 1] * level);
      level = Math.max(0, Math.fround(level - step));
      if (f - fadeStart + 1 === fadeFrames) level = 0;
    }
    const fadeAt = firstDifference(faded, want, want.length);
    check(fadeAt < 0, `Stop: a linear fade of ${fadeFrames} frames from frame ${fadeStart}, then silence${fadeAt < 0 ? '' : ` (first difference at float ${fadeAt})`}`);
    const tail = faded.subarray(2 * (fadeStart + fadeFrames));
    check(tail.length > 0 && tail.every((v) => v === 0), 'Stop: silence after the fade');

    // Live playback: a click starts the AudioContext (the browser allows sound after a
    // gesture), Space stops and plays, Escape stops.
    await page.click('#play');
    await page.waitForFunction(() => window.orlPage.page.playedFrom !== null, null, { timeout: 30000 });
    check(await page.textContent('#play') === 'Stop', 'Play: the button reads "Stop"');
    const rate = await page.evaluate(() => window.orlPage.page.audio.ctx.sampleRate);
    check(rate === kRate, `the AudioContext runs at ${rate} Hz`);
    await page.waitForFunction(() => document.querySelector('#position').textContent !== '0:00', null, { timeout: 30000 });
    check(true, 'Play: the position moves');
    await page.keyboard.press('Space');
    check(await page.textContent('#play') === 'Play', 'Space stops');
    await page.keyboard.press('Space');
    check(await page.textContent('#play') === 'Stop', 'Space plays again');
    await page.keyboard.press('Escape');
    check(await page.textContent('#play') === 'Play', 'Escape stops');
    const stats = await page.evaluate(() => window.orlPage.stats());
    console.log(`     worklet: ${stats.blocks} blocks${stats.clock ? `, process() max ${stats.max.toFixed(3)} ms, p99 ${stats.p99.toFixed(3)} ms` : ' (no clock in the worklet scope)'}`);

    // Hostile files: a line on the page, no crash, and the built-in song plays on.
    const hostile = [
      ['cut.mid', Buffer.from('MThd\0\0\0\x06\0\x01\0\x02\0\x60MTrk\x7f\xff\xff\xff\x00\x90', 'latin1')],
      ['noise.bin', Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919 + 13) & 255))],
      ['broken.song', Buffer.from('timeDivision 96\npatch 0 "x"\n  osc1Mode = Nonsense\n')],
      ['empty.mid', Buffer.alloc(0)],
    ];
    for (const [name, bytes] of hostile) {
      await dropFile(page, name, bytes);
      const s = await statusAfter(page, name);
      check(s.problem && s.lines === 1, `dropped ${name}: one line on the page: "${s.text}"`);
    }
    check(await page.evaluate(() => window.orlPage.page.song.name) === 'the built-in song', 'the built-in song stays loaded');
    const again = await offlineFrames(page, { seconds: 1 });
    check(firstDifference(again, native, again.length) < 0, 'the built-in song still plays the same samples');
    await page.click('#play');
    await page.waitForFunction(() => window.orlPage.page.playedFrom !== null, null, { timeout: 30000 });
    check(await page.textContent('#play') === 'Stop', 'the built-in song still plays after the hostile files');
    await page.click('#play');

    // Render Wave: the built-in song, a song text, a MIDI file.
    await renderWave(page, 'built-in song', []);
    const songText = path.join(srcDir, 'tests/e2e/songs/mix.song');
    await page.setInputFiles('#file', songText);
    const textStatus = await statusAfter(page, 'mix.song');
    check(!textStatus.problem, `the song text opens: "${textStatus.text}"`);
    await renderWave(page, 'song text', [songText]);
    const midi = path.join(work, 'tune.mid');
    writeMidi(midi);
    await page.setInputFiles('#file', midi);
    const midiStatus = await statusAfter(page, 'tune.mid');
    check(!midiStatus.problem, `the MIDI file opens: "${midiStatus.text}"`);
    await renderWave(page, 'MIDI file', [midi]);

    check(problems.length === 0, `no console error or failed request${problems.length ? `: ${problems.join('; ')}` : ''}`);

    // A browser without Web Audio: Play says so on the label, as the window says it has
    // no sound device, and the page goes on working.
    const bare = await browser.context.newPage();
    await bare.addInitScript(() => {
      delete window.AudioContext;
      delete window.webkitAudioContext;
      delete window.AudioWorkletNode;
    });
    await bare.goto(`${server.url}index.html`);
    await bare.waitForSelector('body[data-ready="1"]', { timeout: 120000 });
    await bare.click('#play');
    await bare.waitForFunction(() => document.querySelector('#label').textContent === 'No sound device');
    const line = await bare.textContent('#status');
    check(line.includes('no Web Audio') && line.includes('Render Wave still works'), `no Web Audio: "${line}"`);
    check(await bare.textContent('#play') === 'Stop', 'no Web Audio: Play still turns into Stop, as in the window');
    await bare.click('#play');
    check(await bare.textContent('#play') === 'Play', 'no Web Audio: and back');
    await bare.close();
  } finally {
    server.stop();
    await browser.close();
  }
  console.log(failures ? `web page test: ${failures} failed` : 'web page test: passed');
  process.exit(failures ? 1 : 0);
}

main().catch((e) => {
  console.log(`web page test: ${e.stack || e}`);
  process.exit(1);
});
