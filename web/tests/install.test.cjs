// The studio page's Install in headless Chromium (or Firefox ESR, with
// QUAV_BROWSER=firefox), against gearwind install:
// folders laid out like a simulator's in the origin-private file system
// (which gives the same directory handles as the folder picker) and on
// disk, installed into by the page and by the tool, must end alike, with
// the same messages; a file that cannot be written leaves the folder as it
// was; the download is a zip Python opens, holding the win32 build's
// gauges byte for byte.
//
// Needs the web build (QUAV_STUDIO), the native tool (QUAV_GEARWIND) and
// the win32 build whose gauges the web build embedded (QUAV_WIN32). The
// picture goes to QUAV_TEST_OUTPUT.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const harness = require('./harness.cjs');
const wav = require('./wav_fixtures.cjs');

const root = path.resolve(__dirname, '../..');
const gearwind = path.resolve(process.env.QUAV_GEARWIND || path.join(root, 'build/native/gearwind'));
const win32 = path.resolve(process.env.QUAV_WIN32 || path.join(root, 'build/win32'));
const outputDir = path.resolve(process.env.QUAV_TEST_OUTPUT || path.join(root, 'build/web/test-output'));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-install-test-'));
fs.mkdirSync(outputDir, { recursive: true });
const gaugeNames = ['QUAV_Gear_Wind.gau', 'QUAV_Gear_Recorder.gau'];

// ---- Folders: a tree is {path: bytes as a Buffer or text, or null for a folder} ----

const panel = (lines, ending = '\r\n') => lines.join(ending) + ending;

// A simulator's folder with an A320 whose panel is given, and other things
// the install must leave alone.
function simulator(panelText, extra = {}) {
  return {
    'Gauges/ATTITUDE.gau': 'another gauge',
    'Sound/QUAV_A320_gear_1.wav': wav.make({ frames: 300 }),
    'Sound/ENGINE.wav': wav.make({ frames: 200 }),
    'Aircraft/A320/Panel/panel.cfg': panelText,
    'Aircraft/Cessna/Panel/panel.cfg': panel(['[Window00]', 'gauge00=cessna!Attitude, 10, 10']),
    'Scenery': null,
    ...extra,
  };
}

const standardPanel = panel(['// The A320 panel, r\xE9glages d\xE9fauts (8-bit text)', '[Window Titles]', 'Window00=Main panel', '',
  '[Window00]', 'file=panel.bmp', ...Array.from({ length: 12 }, (_, i) => `gauge${String(i).padStart(2, '0')}=a320!Gauge${i}, ${i * 10}, 0`),
  '', '[Window01]', 'gauge00=a320!Overhead, 0, 0']);

// Text in a tree stands for its bytes one to one, as panel.cfg is 8-bit text.
const bytesOf = (value) => (Buffer.isBuffer(value) ? value : Buffer.from(value, 'latin1'));
const asBase64 = (bytes) => Buffer.from(bytes).toString('base64');

function layOnDisk(folder, tree) {
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { recursive: true });
  for (const [file, bytes] of Object.entries(tree)) {
    const where = path.join(folder, file);
    if (bytes === null) {
      fs.mkdirSync(where, { recursive: true });
      continue;
    }
    fs.mkdirSync(path.dirname(where), { recursive: true });
    fs.writeFileSync(where, bytesOf(bytes));
  }
}

// {path: base64, or null for a folder}, sorted.
function diskTree(folder) {
  const out = {};
  const walk = (at, prefix) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
      const name = prefix + entry.name;
      if (entry.isDirectory()) {
        out[name] = null;
        walk(path.join(at, entry.name), name + '/');
      } else out[name] = asBase64(fs.readFileSync(path.join(at, entry.name)));
    }
  };
  walk(folder, '');
  return Object.fromEntries(Object.entries(out).sort());
}

// The same in the page's origin-private file system, in a folder FS98.
async function layInPage(page, tree) {
  await page.evaluate(async (entries) => {
    const top = await navigator.storage.getDirectory();
    await top.removeEntry('FS98', { recursive: true }).catch(() => {});
    const sim = await top.getDirectoryHandle('FS98', { create: true });
    for (const [file, data] of entries) {
      const parts = file.split('/');
      let folder = sim;
      for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part, { create: true });
      if (data === null) {
        await folder.getDirectoryHandle(parts.at(-1), { create: true });
        continue;
      }
      const out = await (await folder.getFileHandle(parts.at(-1), { create: true })).createWritable();
      await out.write(Uint8Array.from(atob(data), (c) => c.charCodeAt(0)));
      await out.close();
    }
  }, Object.entries(tree).map(([file, bytes]) => [file, bytes === null ? null : asBase64(bytesOf(bytes))]));
}

async function pageTree(page) {
  const out = await page.evaluate(async () => {
    const sim = await (await navigator.storage.getDirectory()).getDirectoryHandle('FS98');
    const found = {};
    const walk = async (folder, prefix) => {
      for await (const [name, handle] of folder.entries()) {
        if (handle.kind === 'directory') {
          found[prefix + name] = null;
          await walk(handle, prefix + name + '/');
          continue;
        }
        const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
        let binary = '';
        for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        found[prefix + name] = btoa(binary);
      }
    };
    await walk(sim, '');
    return found;
  });
  return Object.fromEntries(Object.entries(out).sort());
}

// studio.install on FS98; {result} or {error, refusal}.
async function installInPage(page, options) {
  return page.evaluate(async (given) => {
    const sim = await (await navigator.storage.getDirectory()).getDirectoryHandle('FS98');
    try {
      return { result: await studio.install(sim, given) };
    } catch (error) {
      return { error: error.message, refusal: error.refusal };
    }
  }, options);
}

const sim = path.join(scratch, 'FS98');
const pageSounds = path.join(scratch, 'page_sounds');

function installNatively({ aircraft, recorder }) {
  const args = ['install', 'FS98', '--aircraft', aircraft, '--gau', win32, '--sounds', pageSounds];
  if (recorder) args.push('--recorder');
  const run = spawnSync(gearwind, args, { encoding: 'utf8', cwd: scratch });
  if (run.error) throw run.error;
  return run;
}

// The page and the tool, each into the same folder laid out afresh: the
// same messages, the same exit, the same folder after. Gives the page's
// result and the tree before and after.
async function installBoth(page, tree, options) {
  layOnDisk(sim, tree);
  await layInPage(page, tree);
  const before = await pageTree(page);
  assert.deepEqual(before, diskTree(sim), 'the two folders start alike');
  return compareOnce(page, options, before);
}

async function compareOnce(page, options, before) {
  const inPage = await installInPage(page, options);
  const native = installNatively(options);
  if (inPage.error !== undefined) {
    assert.equal('gearwind: ' + inPage.error + '\n', native.stderr);
    assert.equal(native.status, { refused: 1, misnamed: 2 }[inPage.refusal], `${inPage.refusal}: ${native.stderr}`);
    assert.equal(native.stdout, '');
  } else {
    assert.equal(native.status, 0, native.stderr);
    assert.equal(inPage.result.messages, native.stdout);
  }
  const after = await pageTree(page);
  assert.deepEqual(after, diskTree(sim), 'the page and the tool leave the folder alike');
  return { ...inPage, before, after };
}

const text = (tree, file) => Buffer.from(tree[file], 'base64').toString('latin1');

// Lines with their endings.
const linesOf = (value) => value.match(/[^\r\n]*(\r\n|\r|\n)|[^\r\n]+$/g) || [];

// After is Before with the lines Added put in together, and nothing else
// changed: every other line, the byte order mark, the line endings (the
// new lines end as the file's own do), a last line without its ending.
function assertLinesAdded(before, after, added) {
  const strip = (lines) => lines.map((line) => line.replace(/(\r\n|\r|\n)$/, ''));
  const was = strip(linesOf(before));
  const now = strip(linesOf(after));
  const at = now.findIndex((line, i) => line !== was[i]);
  assert.deepEqual(now.slice(at, at + added.length), added);
  assert.deepEqual([...now.slice(0, at), ...now.slice(at + added.length)], was);
  const endings = (value) => [...new Set(value.match(/\r\n|\r|\n/g))];
  assert.deepEqual(endings(after), endings(before));
  assert.equal(/(\r|\n)$/.test(after), /(\r|\n)$/.test(before));
}

let browser;
let server;
let baseUrl;

test.before(async () => {
  for (const [file, what] of [[gearwind, 'the native tool; build the native preset first'],
    ...gaugeNames.map((name) => [path.join(win32, name), 'the win32 build; build the win32 preset first'])])
    assert.ok(fs.existsSync(file), `${file} is missing: ${what}`);
  ({ server, url: baseUrl } = await harness.serve());
  browser = await harness.launch();
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function openPage() {
  const opened = await harness.open(browser, baseUrl);
  // The tool installs the same fifteen sounds as the page: the page's own.
  const sounds = await opened.page.evaluate(() => studio.sounds().map((file) => {
    let binary = '';
    for (let i = 0; i < file.bytes.length; i += 0x8000) binary += String.fromCharCode(...file.bytes.subarray(i, i + 0x8000));
    return { name: file.name, data: btoa(binary) };
  }));
  fs.rmSync(pageSounds, { recursive: true, force: true });
  fs.mkdirSync(pageSounds);
  for (const file of sounds) fs.writeFileSync(path.join(pageSounds, file.name), Buffer.from(file.data, 'base64'));
  assert.equal(sounds.length, 15);
  return opened;
}

test('installs as gearwind install does: the files, the backups, one panel line, and a second install changes nothing', async () => {
  const { page, problems } = await openPage();
  const cases = [
    {
      name: 'a CR LF panel, a sound of the same name there already',
      tree: simulator(standardPanel),
      options: { aircraft: 'A320' },
      panel: 'Aircraft/A320/Panel/panel.cfg',
      added: ['gauge12=QUAV_Gear_Wind, 0, 0'],
      replaced: ['Sound/QUAV_A320_gear_1.wav', 'Aircraft/A320/Panel/panel.cfg'],
    },
    {
      name: 'a byte order mark, LF, section names and keys in lower and upper case, the recorder too',
      tree: simulator('\xEF\xBB\xBF' + panel(['[window titles]', 'window00=Main', '[window00]', 'GAUGE00=a320!Gauge0, 0, 0', 'Gauge07=a320!Gauge7, 5, 5', '', '[WINDOW01]', 'gauge00=x, 0, 0'], '\n')),
      options: { aircraft: 'a320', recorder: true },
      panel: 'Aircraft/A320/Panel/panel.cfg',
      added: ['gauge08=QUAV_Gear_Wind, 0, 0', 'gauge09=QUAV_Gear_Recorder, 0, 0'],
      replaced: ['Sound/QUAV_A320_gear_1.wav', 'Aircraft/A320/Panel/panel.cfg'],
    },
    {
      name: 'folders in other letter cases, a last line without its ending, the gauges there from an older build',
      tree: {
        'GAUGES/quav_gear_wind.gau': 'an older build',
        'sound': null,
        'aircraft/a320/PANEL/Panel.CFG': '[Window00]\r\ngauge00=a320!Gauge0, 0, 0',
      },
      options: { aircraft: 'A320' },
      panel: 'aircraft/a320/PANEL/Panel.CFG',
      added: ['gauge01=QUAV_Gear_Wind, 0, 0'],
      replaced: ['GAUGES/quav_gear_wind.gau', 'aircraft/a320/PANEL/Panel.CFG'],
    },
  ];
  for (const c of cases) {
    const first = await installBoth(page, c.tree, c.options);
    assert.equal(first.error, undefined, `${c.name}: ${first.error}`);
    const { result, before, after } = first;
    assert.deepEqual(result.replaced, c.replaced, c.name);
    // Every file replaced is kept as its .orig, with the bytes it had.
    assert.deepEqual(result.backups, Object.fromEntries(c.replaced.map((file) => [file, file + '.orig'])), c.name);
    for (const file of c.replaced) assert.equal(after[file + '.orig'], before[file], `${c.name}: ${file}.orig`);
    // The gauges are the win32 build's, the sounds the page's.
    const gauges = c.options.recorder ? gaugeNames : gaugeNames.slice(0, 1);
    for (const name of gauges) {
      const file = result.written.find((written) => written.toLowerCase() === 'gauges/' + name.toLowerCase());
      assert.ok(file, `${c.name}: ${name} written`);
      assert.ok(Buffer.from(after[file], 'base64').equals(fs.readFileSync(path.join(win32, name))), `${c.name}: ${file}`);
    }
    for (const name of fs.readdirSync(pageSounds)) {
      const file = Object.keys(after).find((written) => written.toLowerCase() === 'sound/' + name.toLowerCase());
      assert.ok(Buffer.from(after[file], 'base64').equals(fs.readFileSync(path.join(pageSounds, name))), `${c.name}: ${name}`);
    }
    // The panel: the lines added, every other byte as it was.
    assert.deepEqual(result.panel && result.panel.added.map((line) => line.text), c.added, c.name);
    assert.equal(result.panel.path, c.panel, c.name);
    assertLinesAdded(text(before, c.panel), text(after, c.panel), c.added);
    // Nothing else in the folder changed, and nothing of the install's own
    // was left behind.
    for (const file of Object.keys(before))
      if (!c.replaced.includes(file)) assert.equal(after[file], before[file], `${c.name}: ${file}`);
    assert.deepEqual(Object.keys(after).filter((file) => /(^|\/)\.[^/]*\.(partial|previous)-/.test(file)), [], c.name);

    // Once more: nothing to do, nothing written, in the page as natively.
    const second = await compareOnce(page, c.options, after);
    assert.deepEqual(second.after, after, `${c.name}: the second install changed the folder`);
    assert.deepEqual([second.result.written, second.result.panel], [[], null], c.name);
    assert.match(second.result.messages, /Nothing to do/, c.name);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('refuses as gearwind install does, with its messages, and leaves the folder as it was', async () => {
  const { page, problems } = await openPage();
  const full = standardPanel.replace('gauge11=', 'gauge99=');
  const cases = [
    ['gauge99 taken in [Window00]', simulator(full), { aircraft: 'A320' }, /leaves no gauge number for QUAV_Gear_Wind/],
    ['a panel.cfg that cannot be understood', simulator('[Window00\r\ngauge00=x, 0, 0\r\n'), { aircraft: 'A320' }, /panel.cfg:1: '\[Window00' begins a section name/],
    ['an .orig in the way', simulator(standardPanel, { 'Sound/QUAV_A320_gear_1.wav.orig': 'kept by hand' }), { aircraft: 'A320' }, /QUAV_A320_gear_1\.wav\.orig is there already/],
    ['not a simulator folder', { 'Gauges': null, 'Aircraft/A320/Panel/panel.cfg': standardPanel }, { aircraft: 'A320' }, /has no Sound folder/],
    ['an aircraft mistyped', simulator(standardPanel), { aircraft: 'A302' }, /did you mean A320\?/],
    ['two folders Windows takes for one', simulator(standardPanel, { 'SOUND': null }), { aircraft: 'A320' }, /holds both/],
  ];
  for (const [name, tree, options, message] of cases) {
    const { error, before, after } = await installBoth(page, tree, options);
    assert.match(error || '', message, name);
    assert.deepEqual(after, before, name);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('a file that cannot be written refuses the whole install, and nothing is half-written', async () => {
  const { page, problems } = await openPage();
  const tree = simulator(standardPanel);
  await layInPage(page, tree);
  const before = await pageTree(page);
  // A sync access handle held in a dedicated Worker locks the panel.cfg,
  // the last file the install replaces: the sound and the gauge before it
  // are staged, and the sound moved aside, before the panel fails.
  const refused = await page.evaluate(async () => {
    const source = `onmessage = async (event) => {
      if (event.data === 'free') { self.held.close(); postMessage('freed'); return; }
      let folder = await navigator.storage.getDirectory();
      for (const part of ['FS98', 'Aircraft', 'A320', 'Panel']) folder = await folder.getDirectoryHandle(part);
      self.held = await (await folder.getFileHandle('panel.cfg')).createSyncAccessHandle();
      postMessage('held');
    };`;
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    const tell = (what) => new Promise((resolve) => {
      worker.onmessage = (event) => resolve(event.data);
      worker.postMessage(what);
    });
    assert(await tell('hold') === 'held');
    function assert(ok) {
      if (!ok) throw new Error('the worker did not answer');
    }
    const sim = await (await navigator.storage.getDirectory()).getDirectoryHandle('FS98');
    let outcome;
    try {
      outcome = { result: await studio.install(sim, { aircraft: 'A320', recorder: true }) };
    } catch (error) {
      outcome = { error: error.message, refusal: error.refusal };
    }
    await tell('free');
    worker.terminate();
    return outcome;
  });
  assert.equal(refused.result, undefined, 'the install went ahead');
  assert.equal(refused.refusal, 'failed');
  // The reason is the browser's own words.
  assert.match(refused.error, /^cannot move FS98\/Aircraft\/A320\/Panel\/panel\.cfg aside to replace it: .+; nothing was installed, and FS98 is as it was$/);
  assert.deepEqual(await pageTree(page), before, 'the folder changed');
  // With the file free again, the same install goes through.
  const done = await installInPage(page, { aircraft: 'A320', recorder: true });
  assert.equal(done.error, undefined, done.error);
  assert.equal(done.result.panel.path, 'Aircraft/A320/Panel/panel.cfg');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the sounds of the bank must all load to be installed or downloaded', async () => {
  const { page, problems } = await openPage();
  await layInPage(page, simulator(standardPanel));
  const before = await pageTree(page);
  const outcome = await page.evaluate(async () => {
    const sounds = studio.sounds().map((file) => (file.name === 'QUAV_A320_gear_2_up.wav' ? { name: file.name, bytes: new TextEncoder().encode('not a sound') } : file));
    await studio.setSounds(sounds);
    const sim = await (await navigator.storage.getDirectory()).getDirectoryHandle('FS98');
    const said = [];
    for (const attempt of [() => studio.install(sim, { aircraft: 'A320' }), () => studio.package()]) {
      try {
        await attempt();
        said.push(null);
      } catch (error) {
        said.push(error.message);
      }
    }
    return said;
  });
  for (const message of outcome) {
    assert.match(message || '', /the install takes fifteen sounds that all load/);
    assert.match(message, /\n  5  Sound\\QUAV_A320_gear_2_up\.wav: does not open as a WAV file/);
  }
  assert.deepEqual(await pageTree(page), before);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the download is a zip that Python opens, with the win32 gauges byte for byte, the sounds, the panel lines', async () => {
  const { page, problems } = await openPage();
  const data = await page.evaluate(async () => {
    const bytes = await studio.package();
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { isBytes: bytes instanceof Uint8Array, data: btoa(binary) };
  });
  assert.ok(data.isBytes);
  const zipFile = path.join(scratch, 'install.zip');
  fs.writeFileSync(zipFile, Buffer.from(data.data, 'base64'));
  const python = spawnSync('python3', ['-c', `
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({"bad": z.testzip(),
                      "files": {n: hashlib.sha256(z.read(n)).hexdigest() for n in z.namelist()},
                      "lines": z.read("panel_cfg_lines.txt").decode("latin-1")}))
`, zipFile], { encoding: 'utf8' });
  assert.equal(python.status, 0, python.stderr);
  const opened = JSON.parse(python.stdout);
  assert.equal(opened.bad, null);
  const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
  const expected = {};
  for (const name of gaugeNames) expected['Gauges/' + name] = sha(fs.readFileSync(path.join(win32, name)));
  for (const name of fs.readdirSync(pageSounds)) expected['Sound/' + name] = sha(fs.readFileSync(path.join(pageSounds, name)));
  const { 'INSTALL.txt': readme, 'panel_cfg_lines.txt': lines, ...files } = opened.files;
  assert.ok(readme && lines, 'INSTALL.txt and panel_cfg_lines.txt are there');
  assert.deepEqual(files, expected);
  assert.match(opened.lines, /\r\ngauge12=QUAV_Gear_Wind, 0, 0\r\ngauge13=QUAV_Gear_Recorder, 0, 0\r\n$/);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the Install view shows what will be written and replaced', async () => {
  const { page, problems } = await openPage();
  await page.setViewport({ width: 1200, height: 900 });
  await layInPage(page, simulator(standardPanel));
  const before = await pageTree(page);
  await page.evaluate(async () => {
    const sim = await (await navigator.storage.getDirectory()).getDirectoryHandle('FS98');
    await studio.install(sim, { aircraft: 'A320', recorder: true, dryRun: true });
  });
  const shown = await page.evaluate(() => ({
    picker: typeof window.showDirectoryPicker === 'function',
    folderShown: !document.getElementById('install-folder').hidden,
    plan: document.getElementById('install-plan').textContent,
    aircraft: [...document.getElementById('install-aircraft').options].map((option) => option.value),
    chosen: document.getElementById('install-aircraft').value,
    canInstall: !document.getElementById('install-go').disabled,
  }));
  assert.deepEqual(shown.aircraft, ['', 'A320', 'Cessna']);
  assert.equal(shown.chosen, 'A320');
  // Firefox has no folder picker: there the view offers only the download,
  // though a script may install into the private folder all the same.
  assert.equal(shown.folderShown, shown.picker);
  assert.equal(shown.picker, harness.browserName === 'chromium');
  assert.ok(shown.canInstall);
  assert.match(shown.plan, /replace +FS98\/Sound\/QUAV_A320_gear_1\.wav \(kept as QUAV_A320_gear_1\.wav\.orig\)/);
  assert.match(shown.plan, /line 20 added: gauge13=QUAV_Gear_Recorder, 0, 0/);
  assert.match(shown.plan, /Nothing written/);
  assert.deepEqual(await pageTree(page), before, 'a dry run wrote');
  const section = await page.$('#install-section');
  const picture = harness.browserName === 'chromium' ? 'studio_install.png' : `studio_install_${harness.browserName}.png`;
  await section.screenshot({ path: path.join(outputDir, picture) });
  assert.deepEqual(problems, []);
  await page.close();
});

test('where the browser cannot write into a folder, the view says so and the download is still there', async () => {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.evaluateOnNewDocument(() => {
    delete window.showDirectoryPicker;
    delete Window.prototype.showDirectoryPicker;
  });
  await page.goto(baseUrl, { waitUntil: 'load' });
  await page.evaluate(() => studio.ready);
  const shown = await page.evaluate(async () => ({
    picker: typeof window.showDirectoryPicker,
    folder: document.getElementById('install-folder').hidden,
    unavailable: document.getElementById('install-unavailable').hidden,
    zip: (await studio.package()).length,
  }));
  assert.deepEqual({ ...shown, zip: shown.zip > 0 }, { picker: 'undefined', folder: true, unavailable: false, zip: true });
  assert.deepEqual(problems, []);
  await page.close();
});
