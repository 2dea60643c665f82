// The web player's figures, printed as a table: node bench.mjs ORLUNDFEY WEB_DIR
// - the module's size, raw and gzip -9;
// - Render Wave of the built-in song in the page (its Worker) against the native
//   `orlundfey render --threads 1`, in the same run, same seed;
// - the worklet's process(): the live AudioContext's own per-block times where the
//   worklet scope has a clock; the OfflineAudioContext's time per block (the worklet
//   rendering as fast as it can, whole-run mean); and the same work per block timed
//   block by block in a Worker (max, 99th percentile, mean).
// The page is served cross-origin isolated so that the Worker's clock has 5 us steps.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { browserCpuSeconds, launch, openPage, runNative, tempDir } from './browser.mjs';

const [exe, webDir] = process.argv.slice(2);
const kSeed = 1;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
                '.ttf': 'font/ttf' };

function serveIsolated(folder) {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const name = path.join(folder, decodeURIComponent(new URL(req.url, 'http://x').pathname));
      if (!name.startsWith(folder) || !fs.existsSync(name) || fs.statSync(name).isDirectory()) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream',
                           'Cross-Origin-Opener-Policy': 'same-origin',
                           'Cross-Origin-Embedder-Policy': 'require-corp' });
      fs.createReadStream(name).pipe(res);
    });
    server.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${server.address().port}/`,
                                                  stop: () => server.close() }));
  });
}

const wasm = fs.readFileSync(path.join(webDir, 'orlundfey.wasm'));
const rows = [['orlundfey.wasm', `${(wasm.length / 1024).toFixed(0)} KiB, gzip -9 ${(zlib.gzipSync(wasm, { level: 9 }).length / 1024).toFixed(0)} KiB`]];
const browser = await launch();
const server = await serveIsolated(path.resolve(webDir));
try {
  const { page, problems } = await openPage(browser.context, `${server.url}index.html?seed=${kSeed}`);
  const work = tempDir('orl-bench-');
  const native = runNative(exe, ['render', '--seed', String(kSeed), '--threads', '1', '-o', path.join(work, 'n.wav')]);
  const downloading = page.waitForEvent('download', { timeout: 900000 });
  const cpuBefore = browserCpuSeconds(browser.profile);
  await page.click('#render');
  await downloading;
  const pageCpu = browserCpuSeconds(browser.profile) - cpuBefore;
  const pageMs = await page.evaluate(() => window.orlPage.page.lastRender.ms);
  fs.rmSync(work, { recursive: true, force: true });
  rows.push(['Render Wave, built-in song (page, Worker)', `${(pageMs / 1000).toFixed(2)} s wall, ${pageCpu.toFixed(2)} s CPU (whole browser)`]);
  rows.push(['orlundfey render --threads 1 (native)', `${native.seconds.toFixed(2)} s wall, ${native.cpu.toFixed(2)} s CPU`]);
  rows.push(['page / native', `${(pageMs / 1000 / native.seconds).toFixed(2)} wall, ${(pageCpu / native.cpu).toFixed(2)} CPU`]);
  rows.push(['machine load (1 min)', (await import('node:os')).loadavg()[0].toFixed(1)]);

  await page.click('#play');
  await page.waitForFunction(() => window.orlPage.page.playedFrom !== null, null, { timeout: 30000 });
  await page.waitForTimeout(10000);
  const live = await page.evaluate(() => window.orlPage.stats());
  await page.click('#play');
  rows.push(['live worklet, 10 s', live.clock ? `max ${live.max.toFixed(3)} ms, p99 ${live.p99.toFixed(3)} ms over ${live.blocks} blocks`
                                              : `${live.blocks} blocks; no clock in the worklet scope`]);
  const offline = await page.evaluate(async () => {
    const t0 = performance.now();
    await window.orlPage.offline({ seconds: 30 });
    return performance.now() - t0;
  });
  const blocks = Math.floor(30 * 44100 / 128);
  rows.push(['OfflineAudioContext worklet, first 30 s', `${(offline / blocks).toFixed(3)} ms per block (mean; real time: 2.902 ms)`]);
  const timed = await page.evaluate(() => window.orlPage.timeBlocks(60));
  rows.push(['process() work per block, first 60 s (Worker)', `max ${timed.max.toFixed(3)} ms, p99 ${timed.p99.toFixed(3)} ms, mean ${timed.mean.toFixed(3)} ms`]);
  if (problems.length) rows.push(['page problems', problems.join('; ')]);
} finally {
  server.stop();
  await browser.close();
}
const width = Math.max(...rows.map((r) => r[0].length));
for (const [k, v] of rows) console.log(`${k.padEnd(width)}  ${v}`);
