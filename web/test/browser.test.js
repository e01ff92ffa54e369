// The web player in headless chromium, driven through the DevTools protocol
// (playwright-core, pointed at Debian's chromium): real clicks on the quest's
// links in its frame. Run by scripts/test-web (node --test), after
// scripts/build-web and the native build (pua-pack, pua-play, and the
// desktop player's GUI tests where it has them):
//   PUA_BUILD_DIR   the native build (default build)
//   CHROMIUM        the browser (default: chromium on PATH)
// Every page's requests are recorded: none may leave the page's origin.
'use strict';
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const {execFileSync, spawn} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {chromium} = require('playwright-core');

const root = path.resolve(__dirname, '../..');
const native = path.resolve(root, process.env.PUA_BUILD_DIR || 'build');
const puaPack = path.join(native, 'tools/pua-pack/pua-pack');
const puaPlay = path.join(native, 'tools/pua-play/pua-play');
// The desktop player's GUI tests, where the native build has the player.
const guiTests = path.join(native, 'tests/app/gui_tests');
const walkthrough = fs.readFileSync(path.join(root, 'examples/walkthrough.txt'), 'utf8')
    .split('\n').filter((l) => l.trim() !== '');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'pua-web-'));
let browser;
const servers = [];

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM)');
}

// Serves `dir` (with the isolation headers unless `plain`); its address.
function serve(dir, plain) {
  return new Promise((resolve, reject) => {
    const args = [path.join(root, 'web/serve.js'), dir, '--port', '0'];
    if (plain) args.push('--plain');
    const p = spawn(process.execPath, args, {stdio: ['ignore', 'pipe', 'inherit']});
    servers.push(p);
    p.stdout.once('data', (d) => resolve(String(d).trim()));
    p.once('error', reject);
  });
}

function pack(quest, out, single = false) {
  execFileSync(puaPack, [quest, '--out', out, ...(single ? ['--single-file'] : [])]);
}

before(async () => {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-quic'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({executablePath: findChromium(), args,
    env: {...process.env, HOME: tmp, XDG_CONFIG_HOME: tmp, XDG_CACHE_HOME: tmp,
      XDG_DATA_HOME: tmp}});
});

after(async () => {
  if (browser) await browser.close();
  for (const s of servers) s.kill();
  fs.rmSync(tmp, {recursive: true, force: true});
});

// A fresh context (its own storage) and page; every request it makes is kept.
async function open(url) {
  const context = await browser.newContext({acceptDownloads: true});
  const page = await context.newPage();
  const requests = [];
  context.on('request', (r) => requests.push(r.url()));
  const failed = [];
  context.on('requestfailed', (r) => failed.push([r.url(), r.failure() && r.failure().errorText]));
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  return {context, page, requests, failed, errors, frame: page.frameLocator('#page')};
}

// A quest of `source` written under tmp/`name`, packed, served (plain
// unless `isolated`) and opened, settled on its first page.
async function playing(name, source, isolated = false) {
  const dir = path.join(tmp, name);
  fs.mkdirSync(dir, {recursive: true});
  fs.writeFileSync(path.join(dir, name + '.pua'), source);
  pack(path.join(dir, name + '.pua'), path.join(dir, 'site'));
  const p = await open(await serve(path.join(dir, 'site'), !isolated));
  await settled(p.page);
  return p;
}

// Until every command has come back and the frame has taken every batch.
async function settled(page) {
  await page.waitForFunction(() => window.puaPlayer && puaPlayer.idle() &&
      puaPlayer.batchesSent() > 0 && puaPlayer.batchesShown() === puaPlayer.batchesSent(),
  null, {timeout: 20000});
}

async function text(p) {
  return p.frame.locator('body').innerText();
}

// Chooses an item of the "Ещё" menu, opening it first. The focus a move
// gives its first link can reach the quest's frame only after the page has
// reported the move shown; the player's window then loses the focus, which
// closes the menu (as a reader's own step into the frame does). So a menu
// closed that way is opened again, a few times at most.
async function fromMenu(page, item, tap = false) {
  const target = typeof item === 'string' ? page.locator(item) : item;
  for (let tries = 1; ; ++tries) {
    const menu = page.locator('#menu');
    if (await page.locator('#more').isHidden()) await (tap ? menu.tap() : menu.click());
    try {
      return await (tap ? target.tap({timeout: 3000}) : target.click({timeout: 3000}));
    } catch (e) {
      if (tries === 4 || !(await page.locator('#more').isHidden())) throw e;
    }
  }
}

async function click(p, target) {
  await p.frame.locator(`a[href="${target}"]`).last().click();
  await settled(p.page);
}

function sameOrigin(requests, origin) {
  const away = requests.filter((u) => !u.startsWith(origin) && !u.startsWith('blob:' + origin) &&
      !u.startsWith('data:'));
  assert.deepEqual(away, [], 'requests that left the page\'s origin');
}

test('the example plays to its end, shows its picture, and continues after a reload',
    async () => {
  const site = path.join(tmp, 'lodge');
  pack(path.join(root, 'examples/lodge.pua'), site);
  const origin = await serve(site, false);
  const p = await open(origin);
  await settled(p.page);
  assert.match(await text(p), /Сторожка у леса/);
  // The picture, from the quest's folder, by the picture rule.
  const picture = p.frame.locator('img').first();
  const shown = await picture.evaluate((img) => new Promise((resolve) => {
    const done = () => resolve(img.complete && img.naturalWidth > 0 && img.src.startsWith('data:'));
    if (img.complete && img.src.startsWith('data:')) done();
    else img.addEventListener('load', done, {once: true});
  }));
  assert.ok(shown, 'the lantern is shown');
  const pages = [await text(p)];  // after each move
  for (const step of walkthrough.slice(0, 4)) {
    await click(p, step);
    pages.push(await text(p));
  }
  const before = await text(p);
  // Back (the button, and Ctrl+Z in the frame) and forward, by replay: each
  // page as it was shown after as many moves (the seeds rnd drew replayed).
  const norm = (s) => s.replace(/\s+/g, ' ').trim();
  const after = (n) => norm(pages[n]);
  const steps = [
    {what: 'back', act: () => p.page.locator('#back').click(), moves: 3},
    {what: 'Ctrl+Z', act: () => p.frame.locator('body').press('Control+z'), moves: 2},
    {what: 'forward', act: () => p.page.locator('#forward').click(), moves: 3},
    {what: 'forward again', act: () => p.page.locator('#forward').click(), moves: 4},
  ];
  for (const step of steps) {
    await step.act();
    await p.page.waitForFunction((n) => puaPlayer.moves() === n, step.moves);
    await settled(p.page);
    assert.equal(norm(await text(p)), after(step.moves), step.what);
  }
  assert.equal(await text(p), before);
  // Reloading the tab comes back to where it was.
  await p.page.reload();
  await settled(p.page);
  assert.equal(await text(p), before);
  for (const step of walkthrough.slice(4)) await click(p, step);
  const end = await text(p);
  assert.equal(await p.page.evaluate(() => puaPlayer.moves()), walkthrough.length);
  // What pua-play shows at the end of the walkthrough is shown here (its
  // last move's text: the moves before drew other numbers from rnd).
  const expected = execFileSync(puaPlay, ['--dump', 'text', path.join(root, 'examples/lodge.pua'),
    ...walkthrough.flatMap((s) => ['--choose', s])], {encoding: 'utf8'});
  assert.ok(norm(end).endsWith(norm(expected).slice(-60)), 'the end as pua-play shows it');
  // The transcript, as a download: every page, its picture inside, no script.
  const [download] = await Promise.all([p.page.waitForEvent('download'),
    fromMenu(p.page, '#transcript')]);
  const transcript = fs.readFileSync(await download.path(), 'utf8');
  assert.match(transcript, /Сторожка у леса/);
  assert.match(transcript, /img\[src="pics\/lantern.png"\]\{content:var\(--pua-picture-1\)\}/);
  assert.match(transcript, /--pua-picture-1:url\("data:image\/png;base64,/);
  assert.match(transcript, /Content-Security-Policy" content="default-src 'none'/);
  sameOrigin(p.requests, origin);
  assert.deepEqual(p.errors, []);
  await p.context.close();
});

// The transcript is made by the desktop's rule: pages that would refresh,
// reach a host or show pictures in every way the rule knows give the
// document pua-play gives (but for the <base> of the desktop's folder), and
// that document, opened, shows its pictures and loads nothing.
test('the transcript follows the desktop\'s rule, case for case', async () => {
  const dir = path.join(tmp, 'rule');
  fs.mkdirSync(path.join(dir, 'pics'), {recursive: true});
  // pua-play finds pictures in its own folder, where the build copied the
  // example's; the packed quest has its own copy.
  fs.copyFileSync(path.join(root, 'examples/pics/lantern.png'), path.join(dir, 'pics/lantern.png'));
  const pages = [
    '<p>start</p><img id=lantern src=pics/lantern.png><img src="pics/lantern.png?v=2">' +
        '<img src=nowhere.png><IMG SRC="./pics/../pics/lantern.png">',
    '<META http-equiv=refresh content=0><LiNk/rel=dns-prefetch href=//y.invalid>' +
        '<link rel=preconnect href=//x.invalid>',
    '<iframe src=http://x.invalid/></iframe><IFRAME srcdoc="<b>in</b>"></IFRAME>' +
        '<object data=http://x.invalid/></object><embed src=http://x.invalid/>',
    '<frameset><frame src=http://x.invalid/></frameset><applet code=x></applet>' +
        '<portal src=http://x.invalid/></portal><fencedframe src=http://x.invalid/></fencedframe>',
    '<noscript><!--</noscript><meta http-equiv=refresh content=0>--></noscript>' +
        '<template><img src=pics/lantern.png></template><p title="<img src=pics/x.png>">t</p>',
    '<textarea>', '<!--</textarea><Meta\thttp-equiv=refresh content=0>-->',
  ];
  const lua = (html) => '"' + html.replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"';
  let source = '';
  pages.forEach((html, i) => {
    // The link first: a page may leave an element open that would hold it.
    source += (i === 0 ? ':start\n' : `:p${i}\ncls()\n`) +
        (i + 1 < pages.length ? `btn("p${i + 1}", "Next")\n` : '') + `p(${lua(html)})\n`;
  });
  const quest = path.join(dir, 'rule.pua');
  fs.writeFileSync(quest, source);
  const moves = pages.slice(1).map((_, i) => `p${i + 1}`);
  const desktop = path.join(tmp, 'rule-desktop.html');
  execFileSync(puaPlay, [quest, '--transcript', desktop, ...moves.flatMap((m) => ['--choose', m])]);
  pack(quest, path.join(dir, 'site'));
  const origin = await serve(path.join(dir, 'site'), true);
  const p = await open(origin);
  await settled(p.page);
  for (const m of moves) {
    await p.frame.locator(`a[href="${m}"]`).last().click();
    await settled(p.page);
  }
  const [download] = await Promise.all([p.page.waitForEvent('download'),
    fromMenu(p.page, '#transcript')]);
  const ours = fs.readFileSync(await download.path(), 'utf8');
  const theirs = fs.readFileSync(desktop, 'utf8').replace(/<base href="[^"]*">/, '');
  assert.equal(ours, theirs);
  assert.match(ours, /--pua-picture-1:url\("data:image\/png;base64,/);
  assert.doesNotMatch(ours, /--pua-picture-2/, 'a picture shown again is kept once');
  sameOrigin(p.requests, origin);
  await p.context.close();

  // Opened in the browser: the picture shows, nothing is loaded.
  const file = path.join(tmp, 'rule-transcript.html');
  fs.writeFileSync(file, ours);
  const t = await open('file://' + file);
  await t.page.waitForLoadState('load');
  await t.page.waitForTimeout(300);
  assert.equal(await t.page.evaluate(() =>
    document.getElementById('lantern').getBoundingClientRect().width), 48);
  assert.equal(await t.page.evaluate(() =>
    document.querySelectorAll('meta[http-equiv=refresh i], link, iframe, frame, object, embed, ' +
      'applet, portal, fencedframe').length), 0);
  // The pictures' sources as written are asked for, and refused by the
  // document's policy before anything is read.
  const asked = t.requests.filter((u) => u !== 'file://' + file && !u.startsWith('data:'));
  assert.deepEqual(asked.map((u) => [u, 'csp']), t.failed);
  assert.equal(t.page.url(), 'file://' + file);
  await t.context.close();
});

test('saves go both ways between the browser, pua-play and the desktop player', async (t) => {
  const site = path.join(tmp, 'saves');
  pack(path.join(root, 'examples/lodge.pua'), site);
  const origin = await serve(site, true);
  const quest = path.join(site, 'quest/lodge.pua');
  // A save of pua-play's loads in the browser.
  const theirs = path.join(tmp, 'pua-play.puasave');
  execFileSync(puaPlay, [quest, '--choose', walkthrough[0], '--choose', walkthrough[1],
    '--save', theirs]);
  const p = await open(origin);
  await settled(p.page);
  await p.page.locator('#save-input').setInputFiles(theirs);
  await p.page.waitForFunction(() => puaPlayer.moves() === 2);
  await settled(p.page);
  const shownAfterLoad = await text(p);
  const dumped = execFileSync(puaPlay, ['--load', theirs, '--dump', 'text', quest],
      {encoding: 'utf8'});
  const norm = (s) => s.replace(/\s+/g, ' ').trim();
  assert.equal(norm(shownAfterLoad), norm(dumped));
  // The browser's own save, as a download, loads in pua-play.
  await click(p, walkthrough[2]);
  const [download] = await Promise.all([p.page.waitForEvent('download'),
    fromMenu(p.page, '#download')]);
  const ours = path.join(tmp, 'browser.puasave');
  await download.saveAs(ours);
  const replayed = execFileSync(puaPlay, ['--load', ours, '--dump', 'text', quest],
      {encoding: 'utf8'});
  assert.equal(norm(replayed), norm(await text(p)));
  // The desktop player, its window driven by its own GUI test: it loads the
  // browser's save to the page shown here and makes one move more, whose
  // save loads here to the page it showed.
  if (!fs.existsSync(guiTests)) {
    t.diagnostic('no desktop player in the native build: its side left out');
  } else {
    const exchange = path.join(tmp, 'exchange');
    fs.mkdirSync(exchange);
    fs.copyFileSync(ours, path.join(exchange, 'web.puasave'));
    fs.writeFileSync(path.join(exchange, 'web.txt'), await text(p));
    let run;
    try {
      run = execFileSync(path.join(root, 'tests/run-gui'),
          [guiTests, '--gtest_filter=MainWindowTest.SavesOfTheWebPlayerLoadHereAndOursThere'],
          {env: {...process.env, PUA_SAVES_EXCHANGE: exchange}, encoding: 'utf8',
            stdio: ['ignore', 'pipe', 'pipe'], timeout: 180000});
    } catch (e) {
      assert.fail(`the desktop player's side failed:\n${e.stdout}\n${e.stderr}`);
    }
    assert.match(run, /\[ {2}PASSED {2}\] 1 test/, run);
    await p.page.locator('#save-input').setInputFiles(path.join(exchange, 'desktop.puasave'));
    await p.page.waitForFunction(() => puaPlayer.moves() === 4);
    await settled(p.page);
    assert.equal(norm(await text(p)),
        norm(fs.readFileSync(path.join(exchange, 'desktop.txt'), 'utf8')));
  }
  sameOrigin(p.requests, origin);
  await p.context.close();
});

test('bad input gets a message, and the game on screen stays', async () => {
  const site = path.join(tmp, 'bad');
  pack(path.join(root, 'examples/lodge.pua'), site);
  const origin = await serve(site, true);
  const p = await open(origin);
  await settled(p.page);
  await click(p, walkthrough[0]);
  const shown = await text(p);
  const binary = path.join(tmp, 'binary.pua');
  fs.writeFileSync(binary, Buffer.from(Array.from({length: 4096}, (_, i) => (i * 7919) % 256)));
  const broken = path.join(tmp, 'broken.puasave');
  fs.writeFileSync(broken, '{"pua_journal":1,"quest":"lodge.pua"}\n{"open": 5}\n{"go":"x"}\n');
  const other = path.join(tmp, 'other.pua');
  fs.writeFileSync(other, ':start\np("другой")\n');
  const otherSave = path.join(tmp, 'other.puasave');
  execFileSync(puaPlay, [other, '--save', otherSave]);
  const cases = [
    {what: 'a quest file that is not text', input: '#file-input', file: binary,
      message: /не текст квеста/},
    {what: 'a broken save', input: '#save-input', file: broken, message: /не загружено/},
    {what: 'a save of another quest', input: '#save-input', file: otherSave,
      message: /не найден квест «other.pua»/},
  ];
  for (const c of cases) {
    await p.page.locator(c.input).setInputFiles(c.file);
    await p.page.waitForFunction(() => !document.getElementById('message').hidden);
    const message = await p.page.locator('#message').textContent();
    assert.match(message, c.message, c.what);
    await p.page.evaluate(() => (document.getElementById('message').hidden = true));
    assert.equal(await text(p), shown, c.what + ': the game stays');
  }
  await p.context.close();
});

// A block that never ends, stopped through the question: in place where the
// page is cross-origin isolated, by replay where it is not.
for (const plain of [false, true]) {
  test(`a runaway block is stopped through the question (${plain ? 'plain host' :
    'cross-origin isolated'})`, async () => {
    const dir = path.join(tmp, plain ? 'spin-plain' : 'spin');
    fs.mkdirSync(dir, {recursive: true});
    const quest = path.join(dir, 'spin.pua');
    fs.writeFileSync(quest, ':start\nbtn("spin", "Крутить")\n:spin\np("до ")\n' +
        'n = 0\nwhile true do n = n + 1 end\n:after\np("после")\n');
    pack(quest, path.join(dir, 'site'));
    const origin = await serve(path.join(dir, 'site'), plain);
    const p = await open(origin);
    await settled(p.page);
    assert.equal(await p.page.evaluate(() => self.crossOriginIsolated), !plain);
    await p.frame.locator('a[href="spin"]').click();
    await p.page.locator('#slow-box[open]').waitFor({timeout: 15000});
    await p.page.locator('#slow-stop').click();
    await settled(p.page);
    assert.match(await text(p), /до/);
    const journal = await p.page.evaluate(() => puaPlayer.journalText());
    assert.match(journal.split('\n').filter(Boolean).pop(), /"stops":\[\[\d+,\d+\]\]/);
    sameOrigin(p.requests, origin);
    await p.context.close();
  });
}

test('a single file plays from file://', async () => {
  const out = path.join(tmp, 'single');
  pack(path.join(root, 'examples/lodge.pua'), out, true);
  const p = await open('file://' + path.join(out, 'lodge.html'));
  await settled(p.page);
  assert.match(await text(p), /Сторожка у леса/);
  await click(p, walkthrough[0]);
  assert.equal(await p.page.evaluate(() => puaPlayer.moves()), 1);
  const away = p.requests.filter((u) => !u.startsWith('file://') && !u.startsWith('blob:') &&
      !u.startsWith('data:'));
  assert.deepEqual(away, []);
  await p.context.close();
});

// A quest's script reaches no host through WebRTC: not in its frame, not in
// a frame it nests (a srcdoc of its own script, one set later, a javascript:
// address, one written by document.write). Each case aims at a UDP port of
// its own, which must hear nothing.
test('the quest\'s frame sends nothing by WebRTC', async () => {
  const dgram = require('node:dgram');
  const offer = (port) => 'try { const pc = new (window.RTCPeerConnection || ' +
      'window.webkitRTCPeerConnection)({iceServers: [{urls: "stun:127.0.0.1:' + port + '"}]}); ' +
      'pc.createDataChannel("x"); pc.createOffer().then((o) => pc.setLocalDescription(o)); ' +
      '} catch (e) {}';
  const nested = (port) => '<script>' + offer(port) + '<\\/script>';
  const cases = [
    {what: 'in the frame', js: (port) => offer(port)},
    {what: 'webkitRTCPeerConnection', js: (port) => offer(port).replace(
        'window.RTCPeerConnection ||', '')},
    {what: 'a nested srcdoc frame', js: (port) => 'const f = document.createElement(`iframe`); ' +
        'f.srcdoc = `' + nested(port) + '`; document.body.append(f);'},
    {what: 'a srcdoc set later, its sandbox taken off', js: (port) =>
      'const f = document.createElement(`iframe`); document.body.append(f); ' +
        'setTimeout(() => { f.removeAttribute(`sandbox`); f.srcdoc = `' + nested(port) +
        '`; }, 50);'},
    {what: 'a javascript: address', js: (port) => 'const f = document.createElement(`iframe`); ' +
        'f.src = `javascript:"' + nested(port).replace(/"/g, '\'') + '"`; ' +
        'document.body.append(f);'},
    {what: 'a frame written by document.write', js: (port) => 'document.write(`<iframe srcdoc="' +
        nested(port).replace(/"/g, '&quot;') + '"></iframe>`);'},
    {what: 'a frame in a closed shadow root of markup', js: (port) =>
      'document.write(`<div><template shadowrootmode="closed"><iframe srcdoc="' +
        nested(port).replace(/"/g, '&quot;') + '"></iframe></template></div>`);'},
    {what: 'that markup cut across writes', js: (port) =>
      'document.write(`<div><template SHADOWROOT`); document.write(`MODE`); ' +
        'document.write(`="closed"><iframe srcdoc="' + nested(port).replace(/"/g, '&quot;') +
        '"></iframe></template></div>`);'},
    {what: 'that markup by setHTMLUnsafe', js: (port) =>
      'const d = document.createElement(`div`); document.body.append(d); ' +
        'd.setHTMLUnsafe(`<div><template shadowrootmode="closed"><iframe srcdoc="' +
        nested(port).replace(/"/g, '&quot;') + '"></iframe></template></div>`);'},
    // (Late: the player answers the navigation, which may make the page anew.)
    {what: 'the frame sent to a data: address', js: (port) =>
      'setTimeout(() => { location.href = `data:text/html,' +
        encodeURIComponent(nested(port).replace(/\\/g, '')) + '`; }, 1000);'},
    {what: 'a refresh to a data: address', js: (port) =>
      'setTimeout(() => { const m = document.createElement(`meta`); ' +
        'm.httpEquiv = `refresh`; m.content = `0;url=data:text/html,' +
        encodeURIComponent(nested(port).replace(/\\/g, '')) + '`; ' +
        'document.head.append(m); }, 1000);'},
  ];
  const sockets = await Promise.all(cases.map(() => new Promise((resolve) => {
    const s = dgram.createSocket('udp4');
    s.heard = 0;
    s.on('message', () => ++s.heard);
    s.bind(0, '127.0.0.1', () => resolve(s));
  })));
  try {
    let source = ':start\np("<p>WebRTC</p>")\n';
    cases.forEach((c, i) => {
      source += 'p([[<script>{ ' + c.js(sockets[i].address().port) + ' }</script>]])\n';
    });
    const p = await playing('rtc', source);
    await p.page.waitForTimeout(2500);
    const heard = cases.filter((c, i) => sockets[i].heard > 0).map((c) => c.what);
    assert.deepEqual(heard, [], 'cases whose STUN request reached its port');
    await p.context.close();
  } finally {
    for (const s of sockets) s.close();
  }
});

// The server answers a bad address and goes on serving.
test('web/serve.js refuses bad paths and stays up', async () => {
  const http = require('node:http');
  const site = path.join(tmp, 'serve');
  fs.mkdirSync(site, {recursive: true});
  fs.writeFileSync(path.join(site, 'index.html'), 'ok');
  const origin = await serve(site, true);
  const get = (p) => new Promise((resolve) => {
    http.get(origin + p.slice(1), (r) => {
      r.resume();
      resolve(r.statusCode);
    }).on('error', (e) => resolve(e.code));
  });
  const cases = [['/%00', 400], ['/a%00b', 400], ['/%E0%A4%A', 400], ['/../x', 404],
    ['/nothing', 404]];
  for (const [p, status] of cases) {
    assert.equal(await get(p), status, p);
    assert.equal(await get('/'), 200, 'still up after ' + p);
  }
});

// File names that mean something to HTML or CSS: the page starts and plays.
test('a packed quest of any file name starts', async () => {
  for (const name of ['<!--<script>', 'a"b]\\c']) {
    for (const single of [false, true]) {
      const dir = path.join(tmp, 'names', String(single));
      fs.rmSync(dir, {recursive: true, force: true});
      fs.mkdirSync(dir, {recursive: true});
      const quest = path.join(dir, name + '.pua');
      fs.writeFileSync(quest, ':start\np("<p>начало</p>")\n');
      pack(quest, path.join(dir, 'site'), single);
      const url = single ? 'file://' + path.join(dir, 'site', name + '.html')
          .split('/').map(encodeURIComponent).join('/') : await serve(path.join(dir, 'site'), true);
      const p = await open(url);
      await settled(p.page);
      assert.match(await text(p), /начало/, `${name} (${single ? 'single file' : 'folder'})`);
      await p.context.close();
    }
  }
});

// A save far longer than the engine's stack, or past the save's limit,
// gets a message, and the engine plays on (a trap of the engine's would
// fail every later move until a reload).
test('a huge save is refused and the game plays on', async () => {
  const site = path.join(tmp, 'huge');
  pack(path.join(root, 'examples/lodge.pua'), site);
  const origin = await serve(site, true);
  const head = '{"pua_journal":1,"quest":"lodge.pua"}\n{"open":"lodge.pua"}\n';
  const cases = [
    {what: 'a line of 1.2 MB', bytes: head + '{"zz":"' + 'A'.repeat(1200000) + '"}\n',
      message: /не загружено/},
    {what: 'a line of 5 MB', bytes: head + '{"zz":"' + 'A'.repeat(5 << 20) + '"}\n',
      message: /не загружено/},
    {what: 'a file over 64 MiB', bytes: head + ' '.repeat((64 << 20) + 1),
      message: /не загружено: файл больше 64 МиБ/},
  ];
  const p = await open(origin);
  await settled(p.page);
  let moves = 0;
  for (const c of cases) {
    const file = path.join(tmp, 'huge.puasave');
    fs.writeFileSync(file, c.bytes);
    await p.page.locator('#save-input').setInputFiles(file);
    await p.page.waitForFunction(() => !document.getElementById('message').hidden,
        null, {timeout: 20000});
    assert.match(await p.page.locator('#message').textContent(), c.message, c.what);
    await p.page.evaluate(() => (document.getElementById('message').hidden = true));
    await settled(p.page);
    await click(p, walkthrough[moves]);
    assert.equal(await p.page.evaluate(() => puaPlayer.moves()), ++moves, c.what + ': plays on');
  }
  assert.deepEqual(p.errors, []);
  await p.context.close();
});

// A packed page continues its own quest only: another quest of the same
// file name, published on the same origin, starts afresh.
test('a packed page does not continue another quest of its name', async () => {
  const dir = path.join(tmp, 'same-name');
  for (const which of ['first', 'second']) {
    fs.mkdirSync(path.join(dir, which), {recursive: true});
    const quest = path.join(dir, which, 'game.pua');
    fs.writeFileSync(quest, `:start\np("${which} quest")\nbtn("on", "Дальше")\n:on\n` +
        `p("${which}: moved on")\n`);
    pack(quest, path.join(dir, 'site', which));
  }
  const origin = await serve(path.join(dir, 'site'), true);
  const p = await open(origin + 'first/');
  await settled(p.page);
  await click(p, 'on');
  assert.match(await text(p), /first: moved on/);
  await p.page.goto(origin + 'second/');
  await settled(p.page);
  assert.match(await text(p), /second quest/);
  assert.equal(await p.page.evaluate(() => puaPlayer.moves()), 0);
  // Its own autosave it continues.
  await p.page.goto(origin + 'first/');
  await settled(p.page);
  assert.doesNotMatch(await text(p), /moved on/, 'the second quest\'s start is the autosave now');
  await p.context.close();
});

// Quests are told apart by their bytes: two whose 32-bit FNV-1a hashes
// collide (found here by the birthday bound) both stay in "Недавние", each
// with its own text.
test('two quests are two entries of "Недавние", whatever their short hashes', async () => {
  const fnv = (s) => {
    let h = 0x811c9dc5;
    for (const b of Buffer.from(s)) h = Math.imul(h ^ b, 0x01000193) >>> 0;
    return h;
  };
  const seen = new Map();
  let pair = null;
  for (let i = 0; !pair; ++i) {
    const source = `:start\np("quest ${i}")\n`;
    const h = fnv(source);
    if (seen.has(h)) pair = [seen.get(h), source];
    else seen.set(h, source);
  }
  const dir = path.join(tmp, 'collide');
  const files = pair.map((source, i) => {
    fs.mkdirSync(path.join(dir, String(i)), {recursive: true});
    const file = path.join(dir, String(i), 'same.pua');
    fs.writeFileSync(file, source);
    return file;
  });
  const origin = await serve(path.join(root, process.env.PUA_WEB_BUILD_DIR || 'build-web',
      'web/player'), true);
  const p = await open(origin);
  for (const file of files) {
    await p.page.locator('#file-input').setInputFiles(file);
    await settled(p.page);
    await fromMenu(p.page, '#home');
  }
  await p.page.locator('#recent li').nth(1).waitFor();
  const shown = [];
  for (const i of [0, 1]) {
    await p.page.locator('#recent li button').nth(2 * i).click();
    await p.page.waitForFunction(() => puaPlayer.idle() && !document.getElementById('play').hidden);
    await settled(p.page);
    shown.push((await text(p)).trim().match(/quest \d+$/)[0]);  // the page's last text
    await fromMenu(p.page, '#home');
  }
  const expected = pair.map((s) => s.match(/quest \d+/)[0]);
  assert.deepEqual(shown.sort(), expected.sort(), 'sources:\n' + pair.join('\n'));
  await p.context.close();
});

// The frame's word is taken for a rebuild only where its batch cut the
// document back: a quest's script that claims one over and over does not
// make the player rebuild the page in a loop.
test('a quest\'s script cannot make the page rebuild itself', async () => {
  const p = await playing('rebuild', ':start\np([[<p>claims</p><script>' +
      'for (let n = 0; n < 100; ++n) ' +
      'parent.postMessage({pua: "ran", n, result: "pua:rebuild"}, "*");</script>]])\n');
  const sent = await p.page.evaluate(() => puaPlayer.batchesSent());
  await p.page.waitForTimeout(1000);
  assert.equal(await p.page.evaluate(() => puaPlayer.batchesSent()), sent, 'batches after it');
  assert.match(await text(p), /claims/);
  await p.context.close();
});

// Each quest opened from the start page plays on a page and in a game of
// its own: nothing of the quest before stays above it, its autosave holds
// it alone, and a quest of "Недавние" opens as itself.
test('a quest opened from the start page starts a page and a game of its own', async () => {
  const dir = path.join(tmp, 'second');
  fs.mkdirSync(dir, {recursive: true});
  const quests = ['first', 'second'].map((which) => {
    const file = path.join(dir, which + '.pua');
    fs.writeFileSync(file, `:start\np("${which}: start")\nbtn("on", "Дальше")\n:on\n` +
        `p("${which}: moved on")\n`);
    return file;
  });
  const origin = await serve(path.join(root, process.env.PUA_WEB_BUILD_DIR || 'build-web',
      'web/player'), true);
  const p = await open(origin);
  const home = async () => {
    await fromMenu(p.page, '#home');
    await p.page.locator('#start').waitFor();
  };
  const opened = (journal) => journal.split('\n').filter((l) => /^\{"open"/.test(l))
      .map((l) => JSON.parse(l).open.split('/').pop());
  await p.page.locator('#file-input').setInputFiles(quests[0]);
  await settled(p.page);
  await click(p, 'on');
  await home();
  await p.page.locator('#file-input').setInputFiles(quests[1]);
  // The file is read after the input's event: until then the page before
  // still looks settled.
  await p.page.waitForFunction(() => /second\.pua/.test(puaPlayer.journalText()));
  await settled(p.page);
  const cases = [
    {what: 'the second quest, opened from a file', shows: 'second: start', quest: 'second.pua'},
    {what: 'the first, from "Недавние"', recent: 'first.pua', shows: 'first: start',
      quest: 'first.pua'},
    {what: 'the second, from "Недавние"', recent: 'second.pua', shows: 'second: start',
      quest: 'second.pua'},
  ];
  for (const c of cases) {
    if (c.recent) {
      await home();
      await p.page.locator('#recent li button', {hasText: c.recent}).first().click();
      await p.page.waitForFunction(() => !document.getElementById('play').hidden);
      await settled(p.page);
    }
    assert.equal((await text(p)).trim(), c.shows + 'Дальше', c.what + ': the page');
    assert.deepEqual(opened(await p.page.evaluate(() => puaPlayer.journalText())), [c.quest],
        c.what + ': the game');
    assert.equal(await p.page.evaluate(() => puaPlayer.moves()), 0, c.what + ': its moves');
  }
  // The autosave is of the quest on screen: a reload continues it alone.
  await click(p, 'on');
  await p.page.reload();
  await p.page.locator('#continue:not([hidden])').click();
  await p.page.waitForFunction(() => puaPlayer.moves() === 1);
  await settled(p.page);
  assert.equal((await text(p)).trim(), 'second: startДальшеsecond: moved on', 'continued');
  assert.deepEqual(opened(await p.page.evaluate(() => puaPlayer.journalText())), ['second.pua']);
  assert.deepEqual(p.errors, []);
  await p.context.close();
});

// The "Ещё" menu goes as a menu does: Esc closes it (the keys back on its
// button), as do a click or a tap elsewhere, on the bar or on the quest's
// page; its items are walked with the arrow keys.
test('the "Ещё" menu closes with Esc and with a click elsewhere', async () => {
  const p = await playing('menu', ':start\np("<p>menu</p>")\nbtn("on", "Дальше")\n:on\n' +
      'p("moved on")\n');
  const more = () => p.page.evaluate(() => !document.getElementById('more').hidden);
  const cases = [
    {what: 'Esc', close: () => p.page.keyboard.press('Escape'), focus: 'menu'},
    {what: 'a click on the quest\'s page', close: () => p.frame.locator('p').click()},
    {what: 'a click on the bar',
      close: () => p.page.locator('#bar').click({position: {x: 700, y: 5}})},
  ];
  for (const c of cases) {
    await p.page.locator('#menu').click();
    assert.ok(await more(), c.what + ': opened');
    await c.close();
    await p.page.waitForFunction(() => document.getElementById('more').hidden, null,
        {timeout: 2000}).catch(() => {});
    assert.ok(!(await more()), c.what + ': closed');
    assert.equal(await p.page.locator('#menu').getAttribute('aria-expanded'), 'false', c.what);
    if (c.focus) {
      assert.equal(await p.page.evaluate(() => document.activeElement.id), c.focus, c.what);
    }
  }
  // From the keyboard: Enter opens it on its first item, the arrows walk.
  await p.page.locator('#menu').focus();
  await p.page.keyboard.press('Enter');
  const focused = () => p.page.evaluate(() => document.activeElement.id);
  assert.equal(await focused(), 'download');
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'upload');
  await p.page.keyboard.press('ArrowUp');
  await p.page.keyboard.press('ArrowUp');
  assert.equal(await focused(), 'home', 'up from the first item: the last');
  await p.page.keyboard.press('Escape');
  assert.ok(!(await more()));
  // The page still plays.
  await click(p, 'on');
  assert.match(await text(p), /moved on/);
  await p.context.close();
});

// What lists a game names it by its title and the page's words, never by a
// location's label (the author's names give the story away).
test('saves and "Продолжить" name the game, not its location', async () => {
  const p = await playing('named', ':start\np("Начало.")\nbtn("tajna", "Дальше")\n:tajna\n' +
      'cls()\np("Туман стелется. Дальше тропа.")\n');
  await click(p, 'tajna');
  await p.page.locator('#save').click();
  await p.page.waitForFunction(() => !document.getElementById('message').hidden);
  await p.page.locator('#saves').click();
  const listed = await p.page.locator('#save-list li').first().innerText();
  await p.page.locator('#saves-close').click();
  await fromMenu(p.page, '#home');
  await p.page.locator('#continue:not([hidden])').waitFor();
  const cases = [
    {what: 'the save in the list', shown: listed, expected: /^named — Туман стелется — /},
    {what: '"Продолжить"', shown: await p.page.locator('#continue').innerText(),
      expected: /^Продолжить «named», ход 1$/},
  ];
  for (const c of cases) {
    assert.match(c.shown, c.expected, c.what);
    assert.doesNotMatch(c.shown, /tajna/, c.what + ': the label');
  }
  await p.context.close();
});

// A quest chosen with its pictures as loose files ("Открыть квест…", or
// dropped) has lost their folders: a picture of a folder is the chosen
// file of its name.
test('pictures chosen beside a quest show though their folder is lost', async () => {
  const origin = await serve(path.join(root, process.env.PUA_WEB_BUILD_DIR || 'build-web',
      'web/player'), true);
  const p = await open(origin);
  await p.page.locator('#file-input').setInputFiles([path.join(root, 'examples/lodge.pua'),
    path.join(root, 'examples/pics/lantern.png')]);
  await settled(p.page);
  const shown = await p.frame.locator('img').first().evaluate((img) => new Promise((resolve) => {
    const done = () => resolve(img.naturalWidth > 0 && img.src.startsWith('data:'));
    if (img.complete && img.src.startsWith('data:')) done();
    else img.addEventListener('load', done, {once: true});
    setTimeout(() => resolve(false), 5000);
  }));
  assert.ok(shown, 'the lantern is shown');
  await p.context.close();
});

// On a phone the bar is one row over the page, and what does not fit on it
// is under "Ещё", tapped as the rest.
test('on a phone the bar takes one row and every command is at hand', async () => {
  const site = path.join(tmp, 'phone');
  pack(path.join(root, 'examples/lodge.pua'), site);
  const origin = await serve(site, true);
  const context = await browser.newContext({viewport: {width: 390, height: 844}, hasTouch: true,
    isMobile: true});
  const page = await context.newPage();
  await page.goto(origin);
  await settled(page);
  const frame = page.frameLocator('#page');
  const tap = async (target) => {
    await frame.locator(`a[href="${target}"]`).last().tap();
    await settled(page);
  };
  await tap(walkthrough[0]);
  await tap(walkthrough[1]);
  const heights = await page.evaluate(() => [document.getElementById('bar').clientHeight,
    document.getElementById('menu').offsetHeight]);
  assert.ok(heights[0] < 2 * heights[1], `the bar ${heights[0]} px high, a button ${heights[1]}`);
  const visible = (id) => page.locator('#' + id).isVisible();
  for (const id of ['back', 'forward', 'menu']) assert.ok(await visible(id), id);
  // "Заново" and "Загрузить…", wherever they are, do what they do.
  const reach = async (caption) => {
    const onBar = page.locator('#bar > button', {hasText: caption});
    if (await onBar.isVisible()) return onBar.tap();
    return fromMenu(page, page.locator('#more button', {hasText: caption}), true);
  };
  await reach('Заново');
  await page.waitForFunction(() => puaPlayer.moves() === 0);
  await settled(page);
  await reach('Загрузить…');
  await page.locator('#saves-box[open]').waitFor();
  await page.locator('#saves-close').tap();
  await context.close();
});

// A save chosen or dropped on the start page, as a quest is, loads (its
// quest opened before in this browser).
test('a save chosen on the start page loads', async () => {
  const origin = await serve(path.join(root, process.env.PUA_WEB_BUILD_DIR || 'build-web',
      'web/player'), true);
  const p = await open(origin);
  const quest = path.join(root, 'examples/lodge.pua');
  await p.page.locator('#file-input').setInputFiles(quest);
  await settled(p.page);
  await fromMenu(p.page, '#home');
  const save = path.join(tmp, 'start-page.puasave');
  execFileSync(puaPlay, [quest, '--choose', walkthrough[0], '--save', save]);
  await p.page.locator('#file-input').setInputFiles(save);
  await p.page.waitForFunction(() => puaPlayer.moves() === 1, null, {timeout: 5000})
      .catch(() => {});
  assert.equal(await p.page.evaluate(() => puaPlayer.moves()), 1, 'the save\'s moves');
  await settled(p.page);
  assert.ok(await p.page.locator('#play').isVisible());
  await p.context.close();
});
