#!/usr/bin/env node
// The web player's figures in headless chromium (playwright-core and Debian's
// chromium, as web/test/ uses them), on a packed quest served on 127.0.0.1:
//   - the first page of the example quest: from the navigation's start to
//     the first frame painted with the quest's page, over RUNS fresh tabs;
//   - on the benchmark story (bench/make-story) after 1,000 and 10,000 moves
//     on one page (a save of pua-play's, loaded): a real click on a link to
//     the next frame painted after the move's batch, over 100 moves, and of
//     it the time until the batch came to the frame and the frame's work on
//     it (the rest is the wait for the next frame); and back one move,
//     from the click on "Назад" to the replayed page painted.
//   - the player's size: its wasm and scripts, gzipped.
// Usage: NODE_PATH=web/node_modules bench/web-bench.js [RUNS]
// (after scripts/build-web and the native build's pua-pack and pua-play;
// PUA_BUILD_DIR as for web/test/).
'use strict';
const {execFileSync, spawn} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const {chromium} = require('playwright-core');

const root = path.resolve(__dirname, '..');
const native = path.resolve(root, process.env.PUA_BUILD_DIR || 'build');
const runs = Number(process.argv[2] || 20);
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'pua-web-bench-'));

function serve(dir) {
  return new Promise((resolve) => {
    const p = spawn(process.execPath, [path.join(root, 'web/serve.js'), dir, '--port', '0'],
        {stdio: ['ignore', 'pipe', 'inherit']});
    p.stdout.once('data', (d) => resolve({url: String(d).trim(), p}));
  });
}

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return {p50: at(0.5), p95: at(0.95), min: s[0], max: s[s.length - 1], n: s.length};
}
const ms = (x) => x.toFixed(1) + ' ms';

async function settled(page) {
  await page.waitForFunction(() => window.puaPlayer && puaPlayer.idle() &&
      puaPlayer.batchesSent() > 0 && puaPlayer.batchesShown() === puaPlayer.batchesSent(),
  null, {timeout: 120000});
}

(async () => {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-quic'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({executablePath: process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], {encoding: 'utf8'}).trim(),
    args,
    env: {...process.env, HOME: tmp, XDG_CONFIG_HOME: tmp, XDG_CACHE_HOME: tmp}});
  const servers = [];
  try {
    const player = path.join(root, 'build-web/web/player');
    const gz = (f) => zlib.gzipSync(fs.readFileSync(path.join(player, f)), {level: 9}).length;
    const files = fs.readdirSync(player);
    const total = files.reduce((n, f) => n + gz(f), 0);
    console.log(`player: ${(gz('pua-engine.wasm') / 1024).toFixed(0)} KB of wasm gzipped, ` +
        `${(total / 1024).toFixed(0)} KB with its scripts, page and style`);

    // The first page.
    const lodge = path.join(tmp, 'lodge');
    execFileSync(path.join(native, 'tools/pua-pack/pua-pack'),
        [path.join(root, 'examples/lodge.pua'), '--out', lodge]);
    const s1 = await serve(lodge);
    servers.push(s1.p);
    const first = [];
    for (let i = 0; i < runs; ++i) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(s1.url);
      await settled(page);
      first.push(await page.evaluate(() => puaPlayer.figures().firstPage));
      await context.close();
    }
    const f = stats(first);
    console.log(`first page of the example: median ${ms(f.p50)} (${ms(f.min)}-${ms(f.max)}, ` +
        `${f.n} tabs)`);

    // The story, after 1,000 and 10,000 moves on one page.
    const story = path.join(tmp, 'story');
    execFileSync(path.join(root, 'bench/make-story'), [story, '10100']);
    const site = path.join(tmp, 'story-site');
    execFileSync(path.join(native, 'tools/pua-pack/pua-pack'),
        [path.join(story, 'story.pua'), '--out', site]);
    const s2 = await serve(site);
    servers.push(s2.p);
    const walk = fs.readFileSync(path.join(story, 'moves.txt'), 'utf8').split('\n').filter(Boolean);
    for (const moves of [1000, 10000]) {
      const save = path.join(tmp, `story-${moves}.puasave`);
      execFileSync(path.join(native, 'tools/pua-play/pua-play'),
          [path.join(site, 'quest/story.pua'), '--save', save],
          {input: walk.slice(0, moves).join('\n') + '\n', stdio: ['pipe', 'ignore', 'inherit']});
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(s2.url);
      await settled(page);
      await page.locator('#save-input').setInputFiles(save);
      await page.waitForFunction((n) => puaPlayer.moves() === n, moves, {timeout: 120000});
      await settled(page);
      const frame = page.frameLocator('#page');
      const before = (await page.evaluate(() => puaPlayer.figures().clicks.length));
      for (let i = 0; i < 100; ++i) {
        await frame.locator(`a[href="${walk[moves + i]}"]`).last().click();
        await settled(page);
      }
      const figures = await page.evaluate(() => puaPlayer.figures());
      const c = stats(figures.clicks.slice(before));
      const parts = figures.parts.slice(before);
      const toBatch = stats(parts.map((p) => p[0]));
      const batch = stats(parts.map((p) => p[1]));
      console.log(`${moves} moves on the page: click to painted p50 ${ms(c.p50)}, ` +
          `p95 ${ms(c.p95)}, slowest ${ms(c.max)} (${c.n} moves); of it, until the ` +
          `batch came to the frame p50 ${ms(toBatch.p50)}, p95 ${ms(toBatch.p95)}, the ` +
          `frame's batch p50 ${ms(batch.p50)}, p95 ${ms(batch.p95)}`);
      const backs = [];
      for (let i = 0; i < 5; ++i) {
        const shown = await page.evaluate(() => puaPlayer.batchesShown());
        const t0 = await page.evaluate(() => performance.now());
        await page.locator('#back').click();
        await page.waitForFunction((n) => puaPlayer.batchesShown() > n && puaPlayer.idle(), shown,
            {timeout: 120000});
        await settled(page);
        backs.push(await page.evaluate((t) => new Promise((r) =>
          requestAnimationFrame(() => r(performance.now() - t))), t0));
      }
      const b = stats(backs);
      console.log(`${moves + 100} moves: back one move p50 ${ms(b.p50)} (${ms(b.min)}-${ms(b.max)})`);
      await context.close();
    }
  } finally {
    await browser.close();
    for (const p of servers) p.kill();
    fs.rmSync(tmp, {recursive: true, force: true});
  }
})();
