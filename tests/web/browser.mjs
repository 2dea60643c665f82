// What the web page's test and benchmark share: a static server on 127.0.0.1 for the
// built page, Debian's chromium driven by playwright-core (headless, a fresh profile,
// nothing fetched from the network), and the native program for comparison.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

export const kSkip = 77;  // ctest's "skipped": only when chromium itself cannot start

const kChromiumFlags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=user-gesture-required',
];

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// python3 -m http.server on a free port; resolves with { url, stop() }.
export function serve(folder) {
  return new Promise((resolve, reject) => {
    const server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '0'], {
      cwd: folder, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`the web server did not start: ${seen}`)), 20000);
    server.stdout.on('data', (chunk) => {
      seen += chunk;
      const m = /port (\d+)/.exec(seen);
      if (m) {
        clearTimeout(timer);
        resolve({ url: `http://127.0.0.1:${m[1]}/`, stop: () => server.kill() });
      }
    });
    server.stderr.on('data', () => {});  // one line per request
    server.on('error', reject);
  });
}

// Chromium with a new empty profile; on a machine where it cannot start at all, the
// caller skips (status 77) with the reason.
export async function launch() {
  const require = createRequire(import.meta.url);
  let chromium;
  try {
    ({ chromium } = require('playwright-core'));
  } catch (e) {
    throw new Error(`playwright-core is not installed (make web-test-tools): ${e.message}`);
  }
  const executablePath = process.env.ORL_CHROMIUM || '/usr/bin/chromium';
  const profile = tempDir('orl-chromium-');
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath, headless: true, args: kChromiumFlags, acceptDownloads: true,
      viewport: { width: 480, height: 320 }, deviceScaleFactor: 1,
    });
    return { context, profile, close: async () => { await context.close(); fs.rmSync(profile, { recursive: true, force: true }); } };
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    const error = new Error(`chromium cannot start (${executablePath}): ${String(e.message).split('\n')[0]}`);
    error.skip = true;
    throw error;
  }
}

// Runs the native program; returns { seconds (wall), cpu (user + system, seconds) }.
export function runNative(exe, args) {
  const t0 = process.hrtime.bigint();
  // bash's `times` prints the children's user and system time on its second line.
  const r = spawnSync('bash', ['-c', '"$@" >/dev/null 2>"$ORL_ERR" || exit; times', 'run', exe, ...args], {
    encoding: 'utf8', env: { ...process.env, ORL_ERR: '/dev/null' },
  });
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  if (r.status !== 0) throw new Error(`${exe} ${args.join(' ')}: status ${r.status}`);
  const seconds2 = (t) => { const m = /(\d+)m([\d.]+)s/.exec(t); return Number(m[1]) * 60 + Number(m[2]); };
  const [user, system] = r.stdout.trim().split('\n').pop().split(' ');
  return { seconds, cpu: seconds2(user) + seconds2(system) };
}

// Opens the page and collects every console error, page error and failed request.
export async function openPage(context, url) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="1"]', { timeout: 120000 });
  return { page, problems };
}

// CPU seconds (user + system) spent so far by the browser started with this profile:
// every process whose command line names the profile, the renderer and its workers
// among them.
export function browserCpuSeconds(profile) {
  const tick = 100;  // USER_HZ on Linux
  let ticks = 0;
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmdline.includes(profile) && !cmdline.includes('--type=')) continue;
      if (!cmdline.includes(profile) && !isChildOf(pid, profile)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // a process that ended meanwhile
    }
  }
  return ticks / tick;
}

function isChildOf(pid, profile) {
  for (let p = pid, depth = 0; p > 1 && depth < 8; depth++) {
    const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
    p = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
    if (fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(profile)) return true;
  }
  return false;
}
