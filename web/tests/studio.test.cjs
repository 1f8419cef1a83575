// The studio page in headless Chromium (or Firefox ESR, with
// QUAV_BROWSER=firefox), against the native tool: the same traces, samples
// and check reports from the same sound files, live flights through the
// page's own controls, the live sound heard by a recorder on the page's
// output, the keyboard, and bad input.
//
// Needs the web build (build/web/studio) and the native tool
// (QUAV_GEARWIND, default build/native/gearwind). Pictures go to
// QUAV_TEST_OUTPUT (default build/web/test-output), named after the browser
// when it is not Chromium.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const harness = require('./harness.cjs');
const wav = require('./wav_fixtures.cjs');

const root = path.resolve(__dirname, '../..');
const gearwind = path.resolve(process.env.QUAV_GEARWIND || path.join(root, 'build/native/gearwind'));
const outputDir = path.resolve(process.env.QUAV_TEST_OUTPUT || path.join(root, 'build/web/test-output'));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-test-'));
fs.mkdirSync(outputDir, { recursive: true });

function tool(...args) {
  const run = spawnSync(gearwind, args, { encoding: 'utf8', cwd: scratch });
  if (run.error) throw run.error;
  return run;
}

// gearwind check --json of a folder called Sound, run beside it: the page
// checks its own Sound folder so, and the fit commands name the same paths.
function checkSound(folder) {
  assert.equal(path.basename(folder), 'Sound');
  const run = spawnSync(gearwind, ['check', 'Sound', '--json'], { encoding: 'utf8', cwd: path.dirname(folder) });
  if (run.error) throw run.error;
  return run;
}

function readFolder(folder) {
  return fs.readdirSync(folder).sort().map((name) => ({ name, bytes: fs.readFileSync(path.join(folder, name)) }));
}

// Hands files to the page as studio.setSounds takes them.
async function setSounds(page, files) {
  return page.evaluate(
    (list) => studio.setSounds(list.map((f) => ({ name: f.name, bytes: Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0)) }))),
    files.map((f) => ({ name: f.name, data: Buffer.from(f.bytes).toString('base64') })),
  );
}

async function renderInPage(page, input, name) {
  return page.evaluate(async (text, fileName) => {
    const r = await studio.render(text, fileName);
    let binary = '';
    for (let i = 0; i < r.wav.length; i += 0x8000) binary += String.fromCharCode(...r.wav.subarray(i, i + 0x8000));
    // Handed back as text that keeps -0, which the trip out of the page
    // would make 0.
    const events = JSON.stringify(r.events, (key, value) => (Object.is(value, -0) ? '-0' : value));
    return { trace: r.trace, wav: btoa(binary), events, levels: r.levels, summary: r.summary };
  }, input, name);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// CTest runs the suite in parts (QUAV_STUDIO_PART): the live flights, which
// time the sound and run with the machine to themselves, and the page's
// other tests, shared among runs side by side (QUAV_STUDIO_SHARD=K/N: the
// K-th of every N page tests in the order they are written). With no part
// named, every test runs.
const part = process.env.QUAV_STUDIO_PART || '';
if (!['', 'flight', 'pages'].includes(part)) throw new Error(`QUAV_STUDIO_PART is '${part}'; expected flight or pages`);
const shard = (process.env.QUAV_STUDIO_SHARD || '1/1').match(/^([1-9][0-9]*)\/([1-9][0-9]*)$/);
if (!shard || Number(shard[1]) > Number(shard[2]))
  throw new Error(`QUAV_STUDIO_SHARD is '${process.env.QUAV_STUDIO_SHARD}'; expected K/N with 1 <= K <= N`);
let pageTests = 0;
const pageTest = (...args) => {
  const mine = pageTests++ % Number(shard[2]) === Number(shard[1]) - 1;
  return (part !== 'flight' && mine ? test : test.skip)(...args);
};
const flightTest = part === 'pages' ? test.skip : test;

// The level figures (a slot's levels, its seam, a cue over its loop) may
// differ by 0.01 dB or LU between the page and the tool: the two builds'
// maths libraries round the same sums differently in the last bits, and
// the tool's resampler uses the processor's vector units.
const levelFields = ['levels', 'seam', 'over_loop'];
const figureTolerance = 0.01;

// Page and Native alike in shape and equal, but that a number may be
// Tolerance(path) from its counterpart, the path being the keys to it
// joined by dots; gives the largest difference of a number.
function assertClose(page, native, tolerance, what, at = '') {
  if (typeof native === 'number' && typeof page === 'number') {
    const difference = Math.abs(page - native);
    assert.ok(difference <= tolerance(at), `${what}${at}: ${page} in the page, ${native} natively`);
    return difference;
  }
  if (native === null || typeof native !== 'object' || page === null || typeof page !== 'object') {
    assert.deepEqual(page, native, what + at);
    return 0;
  }
  assert.deepEqual(Object.keys(page), Object.keys(native), what + at);
  let largest = 0;
  for (const key of Object.keys(native))
    largest = Math.max(largest, assertClose(page[key], native[key], tolerance, what, `${at}.${key}`));
  return largest;
}

const inLevelFigures = (at) => levelFields.some((field) => at.includes(`.${field}.`));

// The page's check against the tool's: every field the same, the level
// figures within 0.01. Gives the largest difference of a figure.
function assertSameCheck(page, native, what) {
  return assertClose(page, native, (at) => (inLevelFigures(at) ? figureTolerance : 0), what);
}

let browser;
let server;
let baseUrl;
const nativeSounds = path.join(scratch, 'native_sounds');

test.before(async () => {
  assert.ok(fs.existsSync(gearwind), `the native tool ${gearwind} is missing; build the native preset first`);
  ({ server, url: baseUrl } = await harness.serve());
  browser = await harness.launch();
  assert.equal(tool('sounds', nativeSounds).status, 0);
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

pageTest('the page loads from a server and from file:// with no error and is ready', async () => {
  for (const url of [baseUrl, 'file://' + path.join(harness.studioDir, 'index.html')]) {
    const { page, problems } = await harness.open(browser, url);
    const readyMs = await page.evaluate(() => studio.readyMs);
    const report = await page.evaluate(() => studio.check());
    assert.equal(report.length, 15, url);
    assert.ok(report.every((slot) => slot.loads), url);
    const render = await page.evaluate(async () => (await studio.render('rate 10\nat 0 airspeed 170\nend 1\n', 'short.scn')).trace);
    assert.equal(render, 'update,tick,buffer,call,value\n', url);
    assert.deepEqual(problems, [], url);
    // A figure for the speed table (node web/tests/speed.cjs), not a bound.
    console.log(`# ${url.startsWith('file') ? 'file://' : 'server'}: ready in ${readyMs.toFixed(0)} ms`);
    await page.close();
  }
});

// Flights with values the gauge should never see: not numbers, infinities,
// values a hair either side of every threshold, lever values that are
// neither up nor down, ticks that jump and run backwards.
function hostileFlights() {
  const edges = [1000, 12000, 16383];
  const bands = [100, 120, 140, 160, 180];
  const rows = (count, at) => {
    const lines = ['time,tick,airspeed,lever,position'];
    for (let k = 0; k < count; k++) lines.push(at(k).join(','));
    return lines.join('\n') + '\n';
  };
  const cycle = (k) => {
    const t = k / 18.2;
    const lever = t < 2 ? 0 : t < 24 ? 16383 : 0;
    const position = Math.max(0, Math.min(16383, t < 2 ? 0 : t < 24 ? (t - 2) * 2730.5 : 16383 - (t - 24) * 2730.5));
    return [t, 1000 + k, 170 - t, lever, position];
  };
  return [
    ['gear_cycle.csv', rows(34 * 18.2, (k) => cycle(k).map(String))],
    ['not_numbers.csv', rows(600, (k) => {
      const [t, tick, airspeed, lever, position] = cycle(k);
      const odd = ['nan', 'inf', '-inf', 'NaN', 'INF', '-0'];
      return [t, k % 17 === 0 ? odd[k % 6] : tick, k % 5 === 0 ? odd[k % 6] : airspeed,
        k % 23 === 0 ? odd[(k + 1) % 6] : lever, k % 29 === 0 ? odd[(k + 2) % 6] : position].map(String);
    })],
    ['hair_edges.csv', rows(40 * 18.2, (k) => {
      const [t, , , lever, position] = cycle(k);
      const hair = k % 2 ? 1e-9 : -1e-9;
      const near = edges.find((edge) => Math.abs(position - edge) < 1500);
      const band = bands[Math.floor(k / 60) % 5] * (1 + (k % 3 === 0 ? 1e-15 : -1e-15));
      return [t, 5e15 + k * 0.1, band, k % 11 === 0 ? 8191.5 : lever, near === undefined ? position : near * (1 + hair)].map(String);
    })],
    ['ticks_backwards.csv', rows(700, (k) => {
      const [t, , airspeed, lever, position] = cycle(k * 2);
      const tick = k % 50 < 25 ? 1e9 - k * 3.3 : -1e-300 * k;
      return [t, tick, airspeed * (k % 13 === 0 ? -1 : 1), lever, position].map(String);
    })],
  ];
}

// The demo set with other formats in the slots the bundled cycle plays, so
// that the mixer's paths for stereo, other rates and 8 bits are heard too.
function mixedFormats() {
  const folder = path.join(scratch, 'mixed_formats');
  fs.mkdirSync(folder, { recursive: true });
  for (const file of readFolder(nativeSounds)) fs.writeFileSync(path.join(folder, file.name), file.bytes);
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_2.wav'), wav.make({ channels: 2, rate: 44100, frames: 57330 }));
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_2_dn.wav'), wav.make({ bits: 8, rate: 11025, frames: 5512 }));
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_3.wav'), wav.make({ channels: 2, rate: 22050, frames: 28665 }));
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_3_up.wav'), wav.make({ rate: 32000, frames: 41600 }));
  return folder;
}

// The demo set without the band 3 roar, which the bundled cycle plays.
function withoutLoop3() {
  const folder = path.join(scratch, 'without_loop_3');
  fs.mkdirSync(folder, { recursive: true });
  for (const file of readFolder(nativeSounds))
    if (file.name !== 'QUAV_A320_gear_3.wav') fs.writeFileSync(path.join(folder, file.name), file.bytes);
  return folder;
}

pageTest('renders in the page give the trace and the WAV of gearwind render, its explanations, twice alike', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  const overview = ['overview_cycle.scn', fs.readFileSync(path.join(root, 'tools/scenarios/overview_cycle.scn'), 'utf8')];
  const runs = [
    ...[overview, ...hostileFlights()].map((input) => [nativeSounds, input]),
    [mixedFormats(), ['mixed_formats.scn', overview[1]]],
    // Silences with their reasons: a roar that stays off when the band comes
    // back, and a loop missing from the folder.
    [nativeSounds, ['band_return.scn', 'rate 18.2\nat 0 airspeed 150\nat 0 lever down\nat 10 airspeed 90\nat 14 airspeed 150\nat 20 lever up\nend 30\n']],
    [withoutLoop3(), ['without_loop_3.scn', overview[1]]],
  ];
  const reasons = {};
  for (const [sounds, [name, input]] of runs) {
    await setSounds(page, readFolder(sounds));
    const file = path.join(scratch, name);
    fs.writeFileSync(file, input);
    const traceFile = path.join(scratch, name + '_trace.csv');
    const wavFile = path.join(scratch, name + '.wav');
    const eventsFile = path.join(scratch, name + '_events.json');
    const run = tool('render', file, '--sounds', sounds, '--trace', traceFile, '-o', wavFile,
      '--events', eventsFile, '--explain');
    assert.equal(run.status, 0, `${name}: ${run.stderr}`);
    const first = await renderInPage(page, input, name);
    const second = await renderInPage(page, input, name);
    const nativeTrace = fs.readFileSync(traceFile, 'utf8');
    assert.equal(first.trace, nativeTrace, `${name}: trace`);
    assert.ok(nativeTrace.split('\n').length > (name === 'not_numbers.csv' ? 2 : 5), `${name}: the flight should make the gauge play`);
    const nativeWav = fs.readFileSync(wavFile);
    const pageWav = Buffer.from(first.wav, 'base64');
    assert.equal(pageWav.length, nativeWav.length, `${name}: WAV length`);
    assert.ok(wav.samples(pageWav).equals(wav.samples(nativeWav)), `${name}: samples`);
    assert.ok(pageWav.equals(nativeWav), `${name}: WAV bytes`);
    // The mixer's peak and clip counts, in the browser's vector path too.
    assert.equal(`  levels    ${first.levels.text}`, run.stdout.split('\n').find((line) => line.startsWith('  levels ')), `${name}: levels`);
    // Every render in the page is explained as --explain explains it.
    // The same entries, but for the mix's peak in dBFS: a logarithm of the
    // same peak, by the platform's maths library (the browser's may differ
    // in the last digit).
    const nativeEvents = JSON.parse(fs.readFileSync(eventsFile, 'utf8'));
    const pageEvents = JSON.parse(first.events, (key, value) => (value === '-0' ? -0 : value));
    const [pageLevels, nativeLevels] = [pageEvents.pop(), nativeEvents.pop()];
    assert.deepEqual(pageEvents, nativeEvents, `${name}: events`);
    assert.ok(Math.abs(pageLevels.peak_dbfs - nativeLevels.peak_dbfs) < 1e-9, `${name}: peak ${pageLevels.peak_dbfs}`);
    assert.deepEqual({ ...pageLevels, peak_dbfs: 0 }, { ...nativeLevels, peak_dbfs: 0 }, `${name}: levels entry`);
    reasons[name] = nativeEvents.filter((e) => e.kind === 'quiet').map((e) => e.reason);
    const lists = run.stdout.slice(run.stdout.indexOf('Sound events:\n'));
    assert.equal(first.summary, lists, `${name}: the summary's lists`);
    assert.deepEqual(second, first, `${name}: a second render`);
  }
  assert.ok(reasons['band_return.scn'].includes('band-return'), JSON.stringify(reasons));
  assert.ok(reasons['without_loop_3.scn'].includes('slot-empty'), JSON.stringify(reasons));
  assert.deepEqual(problems, []);
  await page.close();
});

pageTest('the demo sounds made in the page match the native set within one step of 16-bit', async () => {
  const { page } = await harness.open(browser, baseUrl);
  const made = await page.evaluate(() => studio.demoSounds().map((f) => ({ name: f.name, data: btoa(String.fromCharCode(...f.bytes)) })));
  const native = readFolder(nativeSounds);
  assert.deepEqual(made.map((f) => f.name).sort(), native.map((f) => f.name));
  let largest = 0;
  for (const file of native) {
    const ours = Buffer.from(made.find((f) => f.name === file.name).data, 'base64');
    assert.equal(ours.length, file.bytes.length, file.name);
    assert.ok(ours.subarray(0, 44).equals(file.bytes.subarray(0, 44)), `${file.name}: header`);
    const a = wav.samples(ours);
    const b = wav.samples(file.bytes);
    for (let i = 0; i < a.length; i += 2) largest = Math.max(largest, Math.abs(a.readInt16LE(i) - b.readInt16LE(i)));
  }
  // The synthesis rounds to 16 bits after sin, exp and pow, which the two
  // platforms' maths libraries may round differently in the last place.
  assert.ok(largest <= 1, `largest sample difference ${largest}`);
  console.log(`# demo sounds: largest sample difference from the native set: ${largest}`);
  await page.close();
});

pageTest('the check of a spoiled folder equals gearwind check --json', async () => {
  const folder = path.join(scratch, 'spoiled', 'Sound');
  fs.mkdirSync(folder, { recursive: true });
  for (const file of readFolder(nativeSounds)) fs.writeFileSync(path.join(folder, file.name), file.bytes);
  fs.rmSync(path.join(folder, 'QUAV_A320_gear_2.wav'));                                              // missing
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_1.wav'), wav.make({ tag: 3, bits: 32, frames: 28665 }));  // not PCM
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_3.wav'), wav.make({ frames: 28665, cutTo: 9000 }));       // truncated
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_4_up.wav'), wav.make({ bits: 24, frames: 28665 }));       // 24-bit
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_3_dn.wav'), wav.make({ bits: 12, frames: 11025 }));       // 12-bit
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_5_dn.wav'), Buffer.alloc(0));                             // empty
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_1_up.wav'), Buffer.from('this is not a sound\n'));        // text
  // Sounds that load, with level warnings and the fits that mend them: a
  // loop that jumps at its wrap and a clunk that clips over its loop.
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_4.wav'), wav.take({ rate: 22050, seconds: 1.3, seed: 7 }));
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_5.wav'), wav.take({ rate: 22050, seconds: 1.3, seed: 8 }));
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_5_up.wav'), wav.take({ rate: 22050, seconds: 1.3, seed: 9, decay: 0.5 }));
  const native = checkSound(folder);
  assert.equal(native.status, 1, native.stderr);
  const { page, problems } = await harness.open(browser, baseUrl);
  await setSounds(page, readFolder(folder));
  const report = await page.evaluate(() => studio.check());
  const nativeReport = JSON.parse(native.stdout);
  const largest = assertSameCheck(report, nativeReport, 'spoiled');
  console.log(`# check of a spoiled folder: largest level figure difference from gearwind check ${largest.toExponential(1)}`);
  assert.ok(nativeReport.some((slot) => slot.fix), 'the native check offers a fix for some slot');
  assert.ok(report.some((slot) => slot.levels), 'the page measures the slots that load');
  assert.equal(report.filter((slot) => !slot.loads).length, 5);
  // The table says the same.
  const verdicts = await page.$$eval('#check tbody tr', (rows) => rows.map((r) => r.children[2].textContent));
  assert.deepEqual(verdicts, report.map((slot) => (slot.loads ? 'loads' : 'empty')));
  assert.deepEqual(problems, []);
  await page.close();
});

// What gearwind check prints of each slot, slot by slot: its lines below
// the slot's head, unindented.
function checkTextBlocks(text) {
  const blocks = new Map();
  let current = null;
  for (const line of text.split('\n')) {
    const head = /^\s?(\d+)  /.exec(line);
    if (head) blocks.set(Number(head[1]), (current = []));
    else if (current && line.startsWith('    ')) current.push(line.slice(4));
    else current = null;
  }
  return blocks;
}

// Two lines of figures alike: the same words, each number within 0.05 (the
// page's figures may differ from the tool's in their last bits).
function sameFigureLine(a, b) {
  const number = /-?\d+(\.\d+)?/g;
  if (a.replace(number, '#') !== b.replace(number, '#')) return false;
  const x = a.match(number) || [];
  const y = b.match(number) || [];
  return x.every((value, i) => Math.abs(Number(value) - Number(y[i])) <= 0.05);
}

pageTest('the check table shows what gearwind check prints, row by row; Fit this slot mends a slot in the bank', async () => {
  const folder = path.join(scratch, 'table', 'Sound');
  fs.mkdirSync(folder, { recursive: true });
  for (const file of readFolder(nativeSounds)) fs.writeFileSync(path.join(folder, file.name), file.bytes);
  // Slot 10: a stereo loop 60 ms too long, cut by its buffer (each pass
  // jumps back early), which fit mends with its rate, both channels and a
  // shorter crossfade; slot 2: text, which does not load; slot 9: its file
  // under a near name.
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_4.wav'), wav.take({ rate: 44100, channels: 2, seconds: 1.36, seed: 5 }));
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_1_up.wav'), Buffer.from('this is not a sound\n'));
  fs.renameSync(path.join(folder, 'QUAV_A320_gear_3_dn.wav'), path.join(folder, 'QUAV_A320_gear3_dn.wav'));
  const native = JSON.parse(checkSound(folder).stdout);
  const nativeText = checkTextBlocks(spawnSync(gearwind, ['check', 'Sound'], { encoding: 'utf8', cwd: path.dirname(folder) }).stdout);
  const { page, problems } = await harness.open(browser, baseUrl);
  await setSounds(page, readFolder(folder));
  assertSameCheck(await page.evaluate(() => studio.check()), native, 'the page check of the folder with a near name');
  await page.waitForFunction(() => document.querySelector('#check tbody tr[data-slot="9"] .hint-line'), { timeout: harness.waitLimitMs });

  const rows = await page.$$eval('#check tbody tr', (trs) => trs.map((tr) => ({
    look: tr.className,
    names: [...tr.children[1].querySelectorAll('div')].slice(1).map((d) => d.textContent),
    levels: [...tr.children[5].querySelectorAll('div')].map((d) => d.textContent),
    said: [...tr.children[6].querySelectorAll('div:not(.note-line)')].map((d) => d.textContent),
    fit: !!tr.querySelector('button.fit-slot'),
  })));
  const looks = Array(15).fill('good');
  looks[10 - 1] = 'warning';
  looks[2 - 1] = 'empty';
  looks[9 - 1] = 'empty';
  assert.deepEqual(rows.map((row) => row.look), looks, 'each row looks good, warning or does not load');
  rows.forEach((row, i) => {
    const slot = i + 1;
    const printed = nativeText.get(slot);
    // Every line the row shows is one the tool prints (a loading row's
    // note the tool prints after its byte counts)...
    const shown = [...row.names, ...row.levels, ...row.said];
    for (const line of shown)
      assert.ok(printed.some((p) => sameFigureLine(line, p)), `slot ${slot}: "${line}" is not among what gearwind check prints:\n${printed.join('\n')}`);
    // ... and every line of names, figures, warnings and fixes the tool
    // prints is shown.
    for (const line of printed.filter((p) => /^(did you mean|found on disk|levels:|seam:|over its band's loop:|warning:|note:|to fix it|to make it load)/.test(p)))
      assert.ok(shown.some((l) => sameFigureLine(l, line)), `slot ${slot}: the row does not show "${line}"`);
    assert.equal(row.fit, !!native[i].fix, `slot ${slot}: Fit this slot where the check proposes a fix`);
  });
  // The status as the tool prints it, in hex.
  assert.ok(native[1].status != null, 'the text file has a status');
  assert.match(rows[1].said[0], / \[status 0x[0-9A-F]{4,}\]$/);
  assert.equal(rows[1].said[0], nativeText.get(2)[0]);
  assert.equal(await page.evaluate((n) => studio.engine().then((e) => e.statusText(n)), 0x8007000e), '0x8007000E');
  assert.match(rows[9 - 1].names[0], /^did you mean QUAV_A320_gear3_dn\.wav\? The gauge will not open that name; rename it: mv /);
  assert.equal(await page.$eval('#sound-set', (p) => p.textContent),
    'Sounds: your files (14 of 15 slot files present; 13 of 15 slots load their sound; slot 2 has its file but does not load).');

  // Fit this slot: the bank gets the file the check's own fit command
  // makes, the other slots keep theirs, and the row is drawn without its
  // warning.
  const before = await page.evaluate(() => studio.sounds().map((f) => ({ name: f.name, data: btoa(Array.from(f.bytes, (b) => String.fromCharCode(b)).join('')) })));
  await page.click('#check tbody tr[data-slot="10"] button.fit-slot');
  await page.waitForFunction(() => document.querySelector('#check tbody tr[data-slot="10"]').className === 'good', { timeout: harness.waitLimitMs });
  assert.equal(await page.$$eval('#check tbody tr[data-slot="10"] .warning-line', (lines) => lines.length), 0);
  const after = await page.evaluate(() => studio.sounds().map((f) => ({ name: f.name, data: btoa(Array.from(f.bytes, (b) => String.fromCharCode(b)).join('')) })));
  const fixed = path.join(scratch, 'table_fixed');
  fs.cpSync(path.dirname(folder), fixed, { recursive: true });
  const command = native[9].fix.replace(/^gearwind /, '');
  const run = spawnSync('sh', ['-c', `"$0" ${command}`, gearwind], { cwd: fixed, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(after.map((f) => f.name), before.map((f) => f.name));
  for (const [i, file] of after.entries()) {
    if (file.name === 'QUAV_A320_gear_4.wav')
      assert.ok(Buffer.from(file.data, 'base64').equals(fs.readFileSync(path.join(fixed, 'Sound', file.name))), 'the fitted loop is the one the check\'s fit command makes');
    else assert.equal(file.data, before[i].data, `${file.name} is kept`);
  }
  const rechecked = await page.evaluate(() => studio.check());
  assert.deepEqual(rechecked[9].warnings, []);
  assert.deepEqual(problems, []);
  await page.close();
});

pageTest('a dropped file replaces its slot only, a dropped folder the whole set, and a folder that cannot be read says so', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  const loop = wav.take({ rate: 22050, seconds: 1.3, seed: 3 });
  const cue = fs.readFileSync(path.join(nativeSounds, 'QUAV_A320_gear_2_up.wav'));
  const bank = async () => (await page.evaluate(() => studio.sounds().map((f) => f.name + ':' + f.bytes.length + ':' + f.bytes.reduce((sum, b) => (sum * 31 + b) >>> 0, 0)))).sort();
  const key = (name, bytes) => name + ':' + bytes.length + ':' + [...bytes].reduce((sum, b) => (sum * 31 + b) >>> 0, 0);
  const demo = await bank();
  // Drops of files alone, and of a folder (an entry of the File and Entry
  // API whose second reading fails, as Chromium's does on a name it cannot
  // take).
  const cases = [
    { what: 'one file', folder: false, files: [['QUAV_A320_gear_4.wav', loop]],
      bank: demo.map((entry) => (entry.startsWith('QUAV_A320_gear_4.wav:') ? key('QUAV_A320_gear_4.wav', loop) : entry)).sort(), notice: /Slot 10 replaced; the other slots keep their files/ },
    { what: 'a folder', folder: true, files: [['QUAV_A320_gear_4.wav', loop], ['QUAV_A320_gear_2_up.wav', cue]],
      bank: [key('QUAV_A320_gear_2_up.wav', cue), key('QUAV_A320_gear_4.wav', loop)],
      notice: /\/Sound could not be read \(EncodingError: [^)]+\); what it holds beyond the files read so far is left out\..*13 slot files are missing/ },
  ];
  for (const c of cases) {
    await page.evaluate((drop) => {
      const files = drop.files.map(([name, data]) => new File([Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0))], name));
      let transfer;
      if (drop.folder) {
        const fileEntry = (file) => ({ isFile: true, isDirectory: false, name: file.name, fullPath: '/Sound/' + file.name, file: (ok) => ok(file) });
        let batches = 0;
        const folderEntry = { isFile: false, isDirectory: true, name: 'Sound', fullPath: '/Sound',
          createReader: () => ({ readEntries: (ok, fail) => (batches++ === 0 ? ok(files.map(fileEntry)) : fail(new DOMException('A URI supplied to the API was malformed, or the resulting Data URL has exceeded the URL length limitations for Data URLs.', 'EncodingError'))) }) };
        transfer = { items: [{ webkitGetAsEntry: () => folderEntry }], files: [] };
      } else {
        transfer = new DataTransfer();
        for (const file of files) transfer.items.add(file);
      }
      const event = new Event('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(event, 'dataTransfer', { value: transfer });
      document.getElementById('drop').dispatchEvent(event);
    }, { folder: c.folder, files: c.files.map(([name, bytes]) => [name, bytes.toString('base64')]) });
    await page.waitForFunction((pattern) => new RegExp(pattern, 's').test(document.getElementById('notices').textContent), { timeout: harness.waitLimitMs }, c.notice.source);
    await page.waitForFunction(() => !/checking/.test(document.getElementById('sound-set').textContent), { timeout: harness.waitLimitMs });
    assert.deepEqual(await bank(), c.bank, c.what);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// gearwind fit's flags for the page's options.
function fitFlags(options) {
  const flags = { loudness: '--loudness', bandStep: '--band-step', cueGain: '--cue-gain', gain: '--gain',
    crossfade: '--crossfade', from: '--from', to: '--to', rate: '--rate', candidates: '--candidates', channel: '--channel',
    band: '--band', pitchStep: '--pitch-step', brightnessStep: '--brightness-step', upCue: '--up-cue', downCue: '--down-cue' };
  const switches = { stereo: '--stereo', noHighpass: '--no-highpass' };
  const args = [];
  for (const [key, value] of Object.entries(options)) {
    if (key in switches) args.push(...(value ? [switches[key]] : []));
    else if (value && value.name) args.push(flags[key], value.name);  // a cue's take, {name, bytes}
    else args.push(flags[key], String(value));
  }
  return args;
}

// Takes in every encoding the page reads, each fitted in the page and by
// gearwind fit with the same options into every kind of slot.
pageTest('fit in the page writes the files and the report of gearwind fit', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  // A take encoded by sox (FLAC, Ogg Vorbis, MP3) or ffmpeg (Opus).
  const encoded = (wavBytes, extension) => {
    const from = path.join(scratch, 'take_to_encode.wav');
    const to = path.join(scratch, 'take_to_encode.' + extension);
    fs.writeFileSync(from, wavBytes);
    const run = extension === 'opus'
      ? spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', from, '-c:a', 'libopus', to])
      : spawnSync('sox', [from, to]);
    assert.equal(run.status, 0, String(run.stderr));
    return fs.readFileSync(to);
  };
  const cases = [
    { name: 'roar16.wav', bytes: wav.take({ rate: 44100, channels: 2, seconds: 4 }), slot: 1, options: {} },
    { name: 'roar24.wav', bytes: wav.take({ rate: 48000, bits: 24, seconds: 5, seed: 2 }), slots: [1, 4, 7, 10, 13],
      options: { loudness: -20, bandStep: 1.5 } },
    { name: 'whine_float.wav', bytes: wav.take({ rate: 32000, channels: 2, float: true, seconds: 2, onset: 0.2, decay: 0.6, seed: 3 }),
      slots: [5, 13], options: { rate: 44100, stereo: true, loudness: -18, cueGain: -4 } },
    { name: 'clunk8.wav', bytes: wav.take({ rate: 11025, bits: 8, seconds: 1, onset: 0.1, decay: 0.15, seed: 4 }), slot: 3,
      options: { gain: -2 } },
    { name: 'roar.flac', bytes: encoded(wav.take({ rate: 44100, bits: 24, seconds: 6, seed: 5 }), 'flac'), slot: 10,
      options: { crossfade: 60, from: 0.5, to: 4.5, rate: 32000 } },
    { name: 'roar_left.wav', bytes: wav.take({ rate: 44100, channels: 2, seconds: 3, seed: 8 }), slot: 4,
      options: { channel: 'left', noHighpass: true } },
    { name: 'roar_candidates.wav', bytes: wav.take({ rate: 22050, seconds: 5, seed: 9 }), slot: 1, options: { candidates: 3 } },
    { name: 'roar.ogg', bytes: encoded(wav.take({ rate: 44100, channels: 2, seconds: 4, seed: 6 }), 'ogg'), slot: 7, options: {} },
    { name: 'whine.opus', bytes: encoded(wav.take({ rate: 48000, seconds: 2, onset: 0.1, decay: 0.7, seed: 7 }), 'opus'), slot: 8,
      options: {} },
    // One roar into the five bands, the whine's take into their cues, and
    // the files put into the live bank.
    { name: 'roar_bands.wav', bytes: wav.take({ rate: 44100, seconds: 4, seed: 10 }), bands: true, apply: true,
      options: { pitchStep: 1.04, brightnessStep: 1.5, upCue: { name: 'whine.wav', bytes: wav.take({ rate: 44100, seconds: 1.6, onset: 0.1, decay: 0.7, seed: 11 }) } } },
    { name: 'roar_bands.flac', bytes: encoded(wav.take({ rate: 48000, channels: 2, bits: 24, seconds: 4, seed: 12 }), 'flac'), bands: true,
      options: { band: 2, loudness: -22, bandStep: 1.5, stereo: true } },
  ];
  for (const c of cases) {
    const folder = path.join(scratch, 'fit_' + c.name.replace(/\W+/g, '_'));
    fs.mkdirSync(path.join(folder, 'Sound'), { recursive: true });
    fs.writeFileSync(path.join(folder, c.name), c.bytes);
    const cues = Object.values(c.options).filter((value) => value && value.name);
    for (const cue of cues) fs.writeFileSync(path.join(folder, cue.name), cue.bytes);
    const slotFlags = c.bands ? ['--bands'] : c.slot ? ['--slot', String(c.slot)] : ['--slots', c.slots.join(',')];
    const native = spawnSync(gearwind, ['fit', c.name, ...slotFlags, ...fitFlags(c.options), '-o', 'Sound', '--json'],
      { cwd: folder, encoding: 'utf8' });
    assert.equal(native.status, 0, `${c.name}: ${native.stderr}`);
    const nativeReport = JSON.parse(native.stdout);
    const fitted = await page.evaluate(async (request) => {
      const bytesOf = (data) => Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0));
      const text = (bytes) => btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
      const options = { ...request.options };
      for (const [key, cue] of Object.entries(request.cues)) options[key] = { name: cue.name, bytes: bytesOf(cue.data) };
      const r = await studio.fit({ name: request.name, bytes: bytesOf(request.data), slot: request.slot, slots: request.slots,
        bands: request.bands, apply: request.apply, options });
      const listed = (files) => (request.apply ? files.map((f) => ({ name: f.name, data: text(f.bytes) })) : []);
      return { report: r.report, files: r.files.map((f) => ({ name: f.name, data: text(f.bytes) })), bank: listed(studio.sounds()), demo: listed(studio.demoSounds()) };
    }, { name: c.name, data: c.bytes.toString('base64'), slot: c.slot, slots: c.slots, bands: c.bands, apply: c.apply,
      options: Object.fromEntries(Object.entries(c.options).filter(([, value]) => !(value && value.name))),
      cues: Object.fromEntries(Object.entries(c.options).filter(([, value]) => value && value.name)
        .map(([key, cue]) => [key, { name: cue.name, data: cue.bytes.toString('base64') }])) });

    // The same choices (section, seam offset, start, gains) and the same
    // report: every field exactly but the figures measured (levels in dB or
    // LU, how steady a section is, within 0.01; how alike a seam's two
    // sides are, within 0.001), and the gains within 0.0001 dB, since a
    // loudness target's gain comes from the level measured.
    const gainTolerance = 1e-4;
    let gains = 0;
    const figures = assertClose(fitted.report, nativeReport, (at) => {
      if (/^\.slots\.\d+\.gain_db$/.test(at)) return gainTolerance;
      if (/_correlation$/.test(at)) return 1e-3;
      return inLevelFigures(at) || /_(db|dbfs|dbtp|lufs)$/.test(at) ? figureTolerance : 0;
    }, c.name);
    nativeReport.slots.forEach((slot, i) => { gains = Math.max(gains, Math.abs(slot.gain_db - fitted.report.slots[i].gain_db)); });

    // The same files, sample for sample or within one step of 16 bits on
    // at most 0.1% of them.
    const written = fs.readdirSync(path.join(folder, 'Sound')).sort();
    assert.deepEqual(fitted.files.map((f) => f.name), written, `${c.name}: files`);
    let differing = 0;
    let largest = 0;
    let total = 0;
    let same = true;
    for (const file of fitted.files) {
      const ours = Buffer.from(file.data, 'base64');
      const theirs = fs.readFileSync(path.join(folder, 'Sound', file.name));
      same = same && ours.equals(theirs);
      assert.equal(ours.length, theirs.length, `${c.name}: ${file.name} length`);
      assert.ok(ours.subarray(0, 44).equals(theirs.subarray(0, 44)), `${c.name}: ${file.name} header`);
      const a = wav.samples(ours);
      const b = wav.samples(theirs);
      for (let i = 0; i < a.length; i += 2) {
        const step = Math.abs(a.readInt16LE(i) - b.readInt16LE(i));
        if (step > 0) differing++;
        largest = Math.max(largest, step);
      }
      total += a.length / 2;
    }
    console.log(`# fit ${c.name}: ${same ? 'byte for byte the same' : `${differing} of ${total} samples differ (${(100 * differing / total).toFixed(3)} %), by at most ${largest}`}; gains within ${gains.toExponential(1)} dB, the report's numbers within ${figures.toExponential(1)}`);
    assert.ok(largest <= 1, `${c.name}: a sample ${largest} steps from gearwind fit's`);
    assert.ok(differing <= 0.001 * total, `${c.name}: ${differing} of ${total} samples differ from gearwind fit's`);
    if (c.apply) {
      // The bank holds the fitted files in their slots, and the demo's
      // files in the others.
      const demo = new Map(fitted.demo.map((f) => [f.name, Buffer.from(f.data, 'base64')]));
      const fittedFiles = new Map(fitted.files.map((f) => [f.name, Buffer.from(f.data, 'base64')]));
      assert.equal(fitted.bank.length, 15, `${c.name}: the bank's files`);
      for (const file of fitted.bank)
        assert.ok(Buffer.from(file.data, 'base64').equals(fittedFiles.get(file.name) || demo.get(file.name)), `${c.name}: the bank's ${file.name}`);
    }
  }

  // Bad options and takes: the tool's message and exit status.
  const bad = [
    { what: 'a loop rate the buffer cannot end on', name: 'roar16.wav', bytes: cases[0].bytes, slot: 1, options: { rate: 11025 }, flags: ['--rate', '11025'] },
    { what: 'no slot of that number', name: 'roar16.wav', bytes: cases[0].bytes, slot: 16, options: {}, flags: [] },
    { what: 'a take that is no sound', name: 'notes.wav', bytes: Buffer.from('not a sound at all\n'), slot: 2, options: {}, flags: [] },
  ];
  for (const c of bad) {
    const folder = path.join(scratch, 'fit_bad_' + c.what.replace(/\W+/g, '_'));
    fs.mkdirSync(path.join(folder, 'Sound'), { recursive: true });
    fs.writeFileSync(path.join(folder, c.name), c.bytes);
    const native = spawnSync(gearwind, ['fit', c.name, '--slot', String(c.slot), ...c.flags, '-o', 'Sound', '--json'], { cwd: folder, encoding: 'utf8' });
    const outcome = await page.evaluate(async (request) => {
      try {
        await studio.fit({ name: request.name, bytes: Uint8Array.from(atob(request.data), (ch) => ch.charCodeAt(0)), slot: request.slot, options: request.options });
        return null;
      } catch (error) {
        return { message: error.message, status: error.status };
      }
    }, { name: c.name, data: c.bytes.toString('base64'), slot: c.slot, options: c.options });
    assert.ok(outcome, `${c.what}: the page's fit should fail`);
    assert.equal(outcome.status, native.status, `${c.what}: status`);
    // The one difference: the page does not offer MP3 among what it reads.
    assert.equal('gearwind fit: ' + outcome.message + '\n', native.stderr.replace('Opus, or MP3', 'Opus'), c.what);
  }
  // An MP3: gearwind fit reads it through mpg123, which the page's
  // libsndfile is built without; the page says what it reads instead.
  const mp3 = encoded(cases[0].bytes, 'mp3');
  const mp3Folder = path.join(scratch, 'fit_mp3');
  fs.mkdirSync(path.join(mp3Folder, 'Sound'), { recursive: true });
  fs.writeFileSync(path.join(mp3Folder, 'roar.mp3'), mp3);
  assert.equal(spawnSync(gearwind, ['fit', 'roar.mp3', '--slot', '1', '-o', 'Sound'], { cwd: mp3Folder }).status, 0);
  const refused = await page.evaluate((data) => studio.fit({ name: 'roar.mp3', bytes: Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0)), slot: 1 })
    .then(() => null, (error) => ({ message: error.message, status: error.status })), mp3.toString('base64'));
  assert.equal(refused.status, 2);
  assert.match(refused.message, /^roar\.mp3: not a sound file that can be read \(.*\); expected WAV, FLAC, Ogg Vorbis or Opus$/);

  // An option fit does not have, or of the wrong kind, is refused as a
  // mistyped flag is: status 2, the option named.
  for (const [options, said] of [[{ loud: -20 }, /no fit option 'loud'/], [{ rate: '22050' }, /'rate' must be a whole number/]]) {
    const outcome = await page.evaluate((o) => studio.fit({ name: 'take.wav', bytes: new Uint8Array(8), slot: 1, options: o })
      .then(() => null, (error) => ({ message: error.message, status: error.status })), options);
    assert.equal(outcome.status, 2, JSON.stringify(options));
    assert.match(outcome.message, said);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// The device calls a flight makes, without the update numbers and ticks,
// which depend on when the controls were moved.
function calls(trace) {
  return trace.trim().split('\n').slice(1).map((line) => line.split(',').slice(2).join(','));
}

async function waitForState(page, test_, what) {
  const until = Date.now() + harness.waitLimitMs;
  for (;;) {
    const state = await page.evaluate(() => studio.live.state());
    if (test_(state)) return state;
    if (Date.now() > until) throw new Error(`waited ${harness.waitLimitMs} ms for ${what}; state ${JSON.stringify(state)}`);
    await sleep(50);
  }
}

async function waitFor(test_, what) {
  const until = Date.now() + harness.waitLimitMs;
  while (!(await test_())) {
    if (Date.now() > until) throw new Error(`waited ${harness.waitLimitMs} ms for ${what}`);
    await sleep(100);
  }
}

// The timeline's fills, as its layout colours them.
const QuietFill = [204, 56, 64];
const LoopFill = [41, 140, 102];

// How many of the live timeline's plot pixels along a lane are of colour
// rgb: the row Dy below the lane's label, found by its text in the labels
// of the picture last drawn whole.
async function lanePixels(page, label, rgb, dy = 0) {
  return page.evaluate((name, colour, below) => {
    const drawn = studio.live.view();
    const at = drawn.labels.find((l) => l.text === name);
    if (!at) return -1;
    const canvas = document.getElementById('live-timeline');
    const scale = canvas.width / drawn.width;
    const row = canvas.getContext('2d').getImageData(drawn.left * scale, Math.round((at.y + below) * scale), (drawn.right - drawn.left) * scale, 1).data;
    let count = 0;
    for (let i = 0; i < row.length; i += 4)
      if ([0, 1, 2].every((c) => Math.abs(row[i + c] - colour[c]) <= 3)) count++;
    return count / scale;
  }, label, rgb, dy);
}

async function moveSlider(page, knots) {
  await page.$eval('#airspeed', (slider, value) => {
    slider.value = String(value);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  }, knots);
}

pageTest('live: the page controls give the calls the gauge rules predict, and the saved flight renders to the same trace', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  await page.setViewport({ width: 1440, height: 780 });
  const demo = path.join(scratch, 'page_demo');
  fs.mkdirSync(demo);
  for (const file of await page.evaluate(() => studio.demoSounds().map((f) => ({ name: f.name, data: btoa(String.fromCharCode(...f.bytes)) }))))
    fs.writeFileSync(path.join(demo, file.name), Buffer.from(file.data, 'base64'));

  await moveSlider(page, 170);
  await waitForState(page, (s) => s.started && s.updates > 5, 'the live session to run');
  await page.click('#lever');                                                    // lever down, band 2
  await waitForState(page, (s) => s.phaseName === 'Extended' && s.sounding.includes(4), 'the band 2 roar');
  await moveSlider(page, 150);                                                   // band 3
  await waitForState(page, (s) => s.sounding.includes(7), 'the band 3 roar');
  await page.focus('#lever');
  await page.keyboard.press('g');                                                // lever up
  await waitForState(page, (s) => s.phaseName === 'Retracted', 'the gear to fold away');
  // The bundled scenario rendered too, so that the picture shows the page
  // in full use.
  await page.click('#render');
  await page.waitForFunction(() => document.getElementById('render-timeline').complete && document.getElementById('render-timeline').naturalWidth > 0, { timeout: harness.waitLimitMs });
  // The workbench beside the cockpit shows the render.
  await page.$eval('#scenario-section', (section) => section.scrollIntoView());
  await sleep(500);
  const picture = harness.browserName === 'chromium' ? 'studio_after_gear_cycle.png' : `studio_after_gear_cycle_${harness.browserName}.png`;
  await page.screenshot({ path: path.join(outputDir, picture) });

  const predicted = [
    // Extension: the band 2 clunk once, then the band 2 roar looped.
    '6,GetStatus,0', '6,SetCurrentPosition,0', '6,Play,0',
    '4,GetStatus,0', '4,SetCurrentPosition,0', '4,Play,1',
    // Band 2 to band 3 with the gear down: the playing roar (status 5,
    // playing and looping) is stopped and rewound, the other one started.
    '4,GetStatus,5', '4,Stop,', '4,SetCurrentPosition,0',
    '7,GetStatus,0', '7,SetCurrentPosition,0', '7,Play,1',
    // Retraction: the roar stops, the band 3 whine plays once.
    '7,GetStatus,5', '7,Stop,', '7,SetCurrentPosition,0',
    '8,GetStatus,0', '8,SetCurrentPosition,0', '8,Play,0',
  ];
  const liveTrace = await page.evaluate(() => studio.live.trace());
  assert.deepEqual(calls(liveTrace), predicted);

  const flight = path.join(scratch, 'flight.csv');
  fs.writeFileSync(flight, await page.evaluate(() => studio.live.snapshots()));
  const traceFile = path.join(scratch, 'flight_trace.csv');
  const run = tool('render', flight, '--sounds', demo, '--trace', traceFile);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(fs.readFileSync(traceFile, 'utf8'), liveTrace);
  assert.deepEqual(problems, []);
  await page.close();
});

pageTest('live: a silence is explained as it happens, as gearwind render --explain explains the saved flight', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  await moveSlider(page, 150);                                                   // band 3
  await waitForState(page, (s) => s.started && s.updates > 5, 'the live session to run');
  await page.click('#lever');
  await waitForState(page, (s) => s.phaseName === 'Extended' && s.sounding.includes(7), 'the band 3 roar');
  await moveSlider(page, 90);                                                    // below 100 knots
  await waitForState(page, (s) => s.quiet && s.quiet.reason === 'below-100' && s.quiet.now, 'below-100, now');
  await moveSlider(page, 150);                                                   // band 3 again
  const back = await waitForState(page, (s) => s.quiet && s.quiet.reason === 'band-return' && s.quiet.now, 'band-return, now');
  assert.deepEqual(back.sounding, [], 'the roar stays silent');
  await page.waitForFunction(() => document.getElementById('gear-quiet').textContent.includes('band-return: the airspeed came back into band 3'), { timeout: harness.waitLimitMs });
  // The live timeline draws the Quiet lane, the reason on its stretch.
  await waitFor(async () => (await lanePixels(page, 'Quiet', QuietFill, 7)) > 0 &&
    (await page.evaluate(() => studio.live.view().stripTexts.some((t) => t.text === 'band-return'))), 'the band-return stretch drawn');

  const flight = path.join(scratch, 'explained_flight.csv');
  fs.writeFileSync(flight, await page.evaluate(() => studio.live.snapshots()));
  const events = path.join(scratch, 'explained_flight.json');
  const run = tool('render', flight, '--events', events);
  assert.equal(run.status, 0, run.stderr);
  const quiet = JSON.parse(fs.readFileSync(events, 'utf8')).filter((e) => e.kind === 'quiet');
  const state = await page.evaluate(() => studio.live.state());
  assert.ok(quiet.length >= 2 && quiet.length <= state.quietEpisodes, `${quiet.length} episodes natively, ${state.quietEpisodes} live`);
  assert.deepEqual(quiet.slice(-2).map((e) => e.reason), ['below-100', 'band-return']);
  assert.deepEqual(problems, []);
  await page.close();
});

// The Device calls panel: written only while it is open, then kept to the
// last rows of the trace by appending the new ones and dropping the oldest,
// so that it always reads as the trace's tail would written afresh.
const traceRowsShown = Number(/TraceRowsShown = (\d+)/.exec(fs.readFileSync(path.join(root, 'web/page/src/constants.js'), 'utf8'))[1]);

pageTest('live: the Device calls panel shows the trace\'s last rows while open and is left alone while closed', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  const shown = () => page.evaluate(() => {
    const rows = studio.live.trace().trimEnd().split('\n');
    return { panel: document.getElementById('live-trace').textContent, header: rows[0], rows: rows.slice(1), strips: studio.live.view().strips };
  });
  const tailShown = async () => {
    const now = await shown();
    return now.panel === [now.header, ...now.rows.slice(-traceRowsShown)].join('\n');
  };
  // Band changes with the gear down and locked: each makes a few calls.
  let flips = 0;
  const flipUntil = async (rows) => {
    while ((await shown()).rows.length < rows) {
      await moveSlider(page, flips++ % 2 ? 170 : 150);
      await sleep(80);
    }
  };
  await page.$eval('#rate', (field) => {
    field.value = '50';
    field.dispatchEvent(new Event('change'));
  });
  await moveSlider(page, 170);
  await page.evaluate(() => studio.live.set({ lever: 'down' }));
  await waitForState(page, (s) => s.phaseName === 'Extended' && s.sounding.includes(4), 'the band 2 roar');

  const closed = await shown();
  await flipUntil(closed.rows.length + 20);
  await waitFor(async () => (await shown()).strips >= closed.strips + 3, 'the live view to draw');
  assert.equal((await shown()).panel, closed.panel, 'a closed panel is not written');

  await page.click('#trace-panel summary');
  await waitFor(tailShown, 'the open panel to show the rows so far');
  await flipUntil(traceRowsShown + 60);
  await waitFor(tailShown, `the open panel to show the last ${traceRowsShown} rows`);
  const scrolled = await page.$eval('#live-trace', (view) => view.scrollHeight - view.clientHeight - view.scrollTop);
  assert.ok(scrolled <= 2, `the panel is ${scrolled} pixels above its last row`);

  // Closed and opened again, after more rows: the tail again.
  await page.click('#trace-panel summary');
  const reopened = (await shown()).rows.length;
  await flipUntil(reopened + 30);
  await page.click('#trace-panel summary');
  await waitFor(tailShown, 'the reopened panel to show the last rows');
  assert.deepEqual(problems, []);
  await page.close();
});

// A hidden page makes no frames: the live view draws nothing while its tab
// is in the background, and once shown again draws what it missed, as one
// whole picture after more than 40 strips.
pageTest('live: a hidden page draws nothing, and shown again draws the whole picture and its strips', async (t) => {
  const { page, problems } = await harness.open(browser, baseUrl);
  await page.evaluate(() => studio.live.set({ lever: 'down', airspeed: 170 }));
  await waitFor(async () => (await page.evaluate(() => studio.live.view().strips)) > 2, 'the live view to draw strips');
  const other = await browser.newPage();
  try {
    await other.bringToFront();
    await sleep(300);
    if ((await page.evaluate(() => document.visibilityState)) !== 'hidden') {
      t.skip('this browser keeps a page in a background tab visible');
      await page.close();
      return;
    }
    const hidden = await page.evaluate(() => studio.live.view());
    // Longer than 40 strips take, at the slower pace of a steady flight.
    await sleep(21000);
    const after = await page.evaluate(() => studio.live.view());
    assert.deepEqual([after.wholes, after.strips], [hidden.wholes, hidden.strips], 'nothing drawn while hidden');
    await page.bringToFront();
    await waitFor(async () => {
      const shown = await page.evaluate(() => studio.live.view());
      return shown.wholes === hidden.wholes + 1 && shown.strips > hidden.strips;
    }, 'the whole picture, then strips, once shown');
  } finally {
    await other.close();
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// The cockpit on a laptop (1440 by 900 less the browser's own bars), a
// 1024 by 768 screen and a phone: the lever, the airspeed tape and the whole
// live view (its last slot lane, axis and legend) on screen at once with no
// scrolling, nothing wider than the screen, and on the two larger screens
// the live view's smallest text 10 pixels or more as drawn.
pageTest('cockpit: one screen at a laptop\'s, a small screen\'s and a phone\'s size, the live view readable', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  const sizes = [
    { width: 1440, height: 780, readable: true, inView: ['#travel', '#rate', '#volume', '#mute', '#save-flight', '#gear-state', '#gear-quiet'] },
    { width: 1024, height: 768, readable: true, inView: [] },
    { width: 390, height: 844, readable: false, inView: [] },
  ];
  // A quiet stretch, so that the live view has its Quiet line and lane.
  await page.evaluate(() => studio.live.set({ airspeed: 150, lever: 'down' }));
  await waitForState(page, (s) => s.phaseName === 'Extended', 'the gear down and locked');
  await moveSlider(page, 90);
  await waitForState(page, (s) => s.quiet && s.quiet.now, 'a quiet stretch');
  for (const size of sizes) {
    const what = `${size.width}x${size.height}`;
    await page.setViewport({ width: size.width, height: size.height });
    await page.waitForFunction(() => document.getElementById('gear-quiet').textContent !== '', { timeout: harness.waitLimitMs });
    await page.waitForFunction(() => studio.live.view().wholes > 0 && document.getElementById('live-timeline').width > 0, { timeout: harness.waitLimitMs });
    const seen = await page.evaluate((ids) => {
      const box = (e) => {
        const r = e.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width };
      };
      // The texts of the live view's last whole picture, as laid out, and
      // the scale the canvas is shown at.
      const canvas = document.getElementById('live-timeline');
      const drawn = studio.live.view();
      const sizes = drawn.labels.map((label) => label.size);
      const texts = new Set(drawn.labels.map((label) => label.text));
      // Every element drawn (a 1-pixel field kept in the tab order aside)
      // that reaches past the screen's sides, less a scroll bar's width
      // where the browser draws one.
      const shownWidth = document.documentElement.clientWidth;
      const wide = [...document.body.querySelectorAll('*')]
        .map((e) => ({ e, r: e.getBoundingClientRect() }))
        .filter(({ r }) => r.width > 1 && (r.left < -0.5 || r.right > shownWidth + 0.5))
        .map(({ e, r }) => `${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}.${e.className} ${Math.round(r.left)}..${Math.round(r.right)}`);
      return {
        boxes: Object.fromEntries(['#lever', '#gear-lights', '#airspeed', '#live-timeline', ...ids].map((id) => [id, box(document.querySelector(id))])),
        smallest: Math.min(...sizes) * (canvas.getBoundingClientRect().width / drawn.width),
        texts: sizes.length,
        slotLabel: texts.has('15  DownCue 5') && texts.has('time (s)') && texts.has('Retracting'),
        pageWidth: document.documentElement.scrollWidth,
        shownWidth,
        scrolled: [scrollX, scrollY],
        wide,
      };
    }, size.inView);
    assert.deepEqual(seen.scrolled, [0, 0], what);
    assert.ok(seen.slotLabel, `${what}: the live view draws its last lane, axis and legend`);
    for (const [id, b] of Object.entries(seen.boxes)) {
      assert.ok(b.width > 0, `${what}: ${id} is drawn`);
      assert.ok(b.left >= 0 && b.top >= 0 && b.right <= seen.shownWidth && b.bottom <= size.height, `${what}: ${id} at ${JSON.stringify(b)} is on screen`);
    }
    if (size.width < 700) assert.ok(seen.boxes['#live-timeline'].width >= 0.9 * seen.shownWidth, `${what}: the live view takes the phone's width`);
    assert.ok(seen.shownWidth >= size.width - 20, `${what}: ${seen.shownWidth} px shown`);
    assert.equal(seen.pageWidth, seen.shownWidth, `${what}: no sideways scrolling`);
    assert.deepEqual(seen.wide, [], `${what}: elements wider than the screen`);
    assert.ok(seen.texts > 50, `${what}: ${seen.texts} texts`);
    if (size.readable) assert.ok(seen.smallest >= 10, `${what}: the live view's smallest text is ${seen.smallest.toFixed(2)} px`);
    const picture = `cockpit_${size.width}${harness.browserName === 'chromium' ? '' : '_' + harness.browserName}.png`;
    await page.screenshot({ path: path.join(outputDir, picture) });
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// The gear lights as the live gauge's phase has them: dark up and locked,
// red on the way down and up, green down and locked.
pageTest('cockpit: the gear lights follow the gear, dark up, red in transit, green down', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  await page.$eval('#travel', (field) => {
    field.value = '2';
    field.dispatchEvent(new Event('change'));
  });
  const colours = { off: 'rgb(68, 74, 82)', transit: 'rgb(232, 50, 44)', down: 'rgb(46, 204, 64)' };
  const lightsWhen = async (phases, lights, what) => {
    await page.waitForFunction((wanted, colour) => {
      const state = studio.live.state();
      const shown = [...document.querySelectorAll('#gear-lights .light')].map((l) => getComputedStyle(l).backgroundColor);
      return state && wanted.includes(state.phaseName) && shown.length === 3 && shown.every((c) => c === colour);
    }, { timeout: harness.waitLimitMs }, phases, colours[lights]).catch(async () => {
      const state = await page.evaluate(() => studio.live.state());
      const shown = await page.$$eval('#gear-lights .light', (ls) => ls.map((l) => getComputedStyle(l).backgroundColor));
      throw new Error(`${what}: phase ${state && state.phaseName}, lights ${shown.join(' ')}; expected ${lights}`);
    });
  };
  await page.evaluate(() => studio.live.set({ airspeed: 150 }));
  await waitForState(page, (s) => s.started && s.updates > 2, 'the live session to run');
  await lightsWhen(['Retracted'], 'off', 'up and locked');
  await page.click('#lever');
  await lightsWhen(['ExtendCommanded', 'Extending'], 'transit', 'on the way down');
  await lightsWhen(['Extended'], 'down', 'down and locked');
  await page.click('#lever');
  await lightsWhen(['RetractCommanded', 'Retracting'], 'transit', 'on the way up');
  await lightsWhen(['Retracted'], 'off', 'up and locked again');
  // The gauge's own view of the controls comes with its state.
  const state = await waitForState(page, (s) => s.lever === 0 && s.airspeed === 150, 'the controls as the gauge read them');
  assert.equal(state.phaseName, 'Retracted');
  await page.evaluate(() => studio.live.set({ airspeed: 210, lever: 'down' }));
  await waitForState(page, (s) => s.lever === 16383 && s.airspeed === 210, 'the new controls read at the next update');
  assert.deepEqual(problems, []);
  await page.close();
});

// The airspeed tape by keyboard and by pointer: a press sets the airspeed
// at its place on the scale, a drag carries it, the keys step it, and the
// bands marked on it are the gauge's.
pageTest('cockpit: the airspeed tape by keyboard and pointer, its bands the gauge\'s', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  await page.setViewport({ width: 1440, height: 780 });
  const shown = () => page.$eval('#airspeed-value', (n) => Number(n.textContent));
  // A pointer's last move may reach the page after the driver's call has
  // returned (Firefox under load): the reading waits a little for it.
  const shownNear = async (knots) => {
    await page.waitForFunction((k) => Math.abs(Number(document.getElementById('airspeed-value').textContent) - k) <= 1, { timeout: 5000 }, knots).catch(() => {});
    return shown();
  };
  await page.focus('#airspeed');
  for (const [key, knots] of [['End', 300], ['ArrowDown', 295], ['ArrowLeft', 294], ['Home', 0], ['ArrowRight', 1], ['PageUp', 21], ['ArrowUp', 26]]) {
    await page.keyboard.press(key);
    assert.equal(await shown(), knots, key);
    assert.equal(await page.$eval('#airspeed', (t) => [t.value, t.getAttribute('aria-valuenow')].join()), `${knots},${knots}`, key);
  }
  const tick = (knots) => page.$eval(`#airspeed [data-knots="${knots}"]`, (line) => {
    const r = line.getBoundingClientRect();
    const tape = document.getElementById('airspeed').getBoundingClientRect();
    return { x: tape.left + tape.width * 0.7, y: r.top + r.height / 2 };
  });
  const at150 = await tick(150);
  await page.mouse.click(at150.x, at150.y);
  assert.ok(Math.abs((await shownNear(150)) - 150) <= 1, `a click at 150 knots gave ${await shown()}`);
  const at100 = await tick(100);
  const at250 = await tick(250);
  await page.mouse.move(at100.x, at100.y);
  await page.mouse.down();
  await page.mouse.move(at250.x, at250.y, { steps: 5 });
  assert.ok(Math.abs((await shownNear(250)) - 250) <= 1, `a drag from 100 to 250 knots gave ${await shown()}`);
  // Dragged past the scale's foot, it stops at 0.
  await page.mouse.move(at100.x, at100.y + 400, { steps: 3 });
  await page.mouse.up();
  assert.equal(await shownNear(0), 0, 'dragged below the scale');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'airspeed', 'the tape takes the focus');
  // A finger: pressed at 50 knots and slid up to 200. Headless Firefox's
  // remote agent cannot make touches, so Chromium alone is touched.
  if (harness.browserName === 'chromium') {
    const at50 = await tick(50);
    const at200 = await tick(200);
    await page.touchscreen.touchStart(at50.x, at50.y);
    assert.ok(Math.abs((await shownNear(50)) - 50) <= 1, `a touch at 50 knots gave ${await shown()}`);
    await page.touchscreen.touchMove(at200.x, at200.y);
    await page.touchscreen.touchEnd();
    assert.ok(Math.abs((await shownNear(200)) - 200) <= 1, `a finger slid to 200 knots gave ${await shown()}`);
    await moveSlider(page, 0);
  }
  await waitForState(page, (s) => s.airspeed === 0 && s.band === 0, 'the gauge to read the dragged airspeed');
  // The band edges drawn are the gauge's floors, which the band shown
  // changes at.
  const edges = await page.$$eval('#airspeed .edge', (lines) => lines.length);
  assert.equal(edges, 5);
  for (const [knots, band] of [[179, '2'], [180, '1'], [99, 'none'], [100, '5']]) {
    await moveSlider(page, knots);
    assert.equal(await page.$eval('#band-value', (n) => n.textContent), band, `${knots} knots`);
  }
  assert.match(await page.$eval('#band-help', (n) => n.textContent), /1 from 180, 2 from 160, 3 from 140, 4 from 120, 5 from 100/);
  assert.deepEqual(problems, []);
  await page.close();
});

flightTest('live: a scripted 60-second flight beside three long renders has no gap, little audio time, band changes heard in time', async () => {
  const { page, problems } = await harness.open(browser, baseUrl, { tap: true });
  await page.evaluate(() => studio.live.set({ airspeed: 175 }));
  await waitForState(page, (s) => s.started, 'the sound');
  const t0 = Date.now();
  await page.evaluate(() => studio.live.set({ lever: 'down' }));
  await waitForState(page, (s) => s.phaseName === 'Extended' && s.sounding.length > 0, 'gear down and locked', 12000);
  // From here to the lever going up a roar always sounds.
  await harness.armTap(page);
  const flight = fs.readFileSync(path.join(root, 'tools/scenarios/ten_minutes.scn'), 'utf8');
  await page.evaluate((text) => {
    window.renders = Promise.all([1, 2, 3].map(() => studio.render(text, 'ten_minutes.scn').then((r) => r.wav.length)));
  }, flight);
  // Across band edges with the gear down and locked, both ways, a few times.
  const speeds = [185, 165, 145, 125, 105, 125, 145, 165, 185, 155, 135, 115, 175];
  for (const knots of speeds) {
    await moveSlider(page, knots);
    await sleep(1500 + Math.random() * 1000);
  }
  const heard = await harness.readTap(page);
  // Below 100 knots and back into the band: a quiet stretch; then two band
  // changes, each starting its roar.
  await moveSlider(page, 90);
  await sleep(2000);
  await moveSlider(page, 175);
  await sleep(2000);
  const changes = [150, 125];
  for (const knots of changes) {
    await moveSlider(page, knots);
    await sleep(2000);
  }
  await page.evaluate(() => window.renders);
  await page.evaluate(() => studio.live.set({ lever: 'up' }));
  while (Date.now() - t0 < 60000) await sleep(500);
  const stats = await page.evaluate(() => studio.live.stats());
  const periodMs = 1000 / 18.2;
  console.log(`# ${harness.browserName} live: ${(stats.wallMs / 1000).toFixed(1)} s, ${heard.runs} silent runs heard in ${(heard.frames / 44100).toFixed(1)} s of roar, ` +
    `${stats.underruns} quanta the gauge left empty, audio ${(100 * stats.audioMs / stats.wallMs).toFixed(2)} % of real time, ` +
    `latencies ${stats.latencies.map((l) => l.ms.toFixed(1)).join(' ')} ms (bound ${(periodMs + 50).toFixed(1)})`);
  assert.deepEqual({ runs: heard.runs, silentFrames: heard.silentFrames }, { runs: 0, silentFrames: 0 });
  assert.ok(heard.frames > 0.9 * 19.5 * 44100, `heard ${heard.frames} frames of roar`);
  assert.equal(stats.underruns, 0);
  assert.ok(stats.wallMs >= 59000, `ran ${stats.wallMs} ms`);
  assert.ok(stats.played > 0.95 * (stats.wallMs / 1000) * 44100, `played ${stats.played} frames`);
  // A band change is heard at the next update the mixer makes. The latency
  // counts output frames, not the wall clock, and the mixer never runs more
  // than 40 ms ahead of what the speakers last said they played, so one
  // update period plus 50 ms bounds it however busy the machine: more means
  // the page let the mixer run ahead or lost the change.
  assert.equal(stats.latencies.length, speeds.length + changes.length);
  for (const latency of stats.latencies) assert.ok(latency.ms <= periodMs + 50, `latency ${latency.ms} ms`);

  // After the minute the live timeline still shows its lanes, the quiet
  // stretch and the two roars of the band changes, drawn as strips over
  // what it drew: the whole picture only at the start, each strip no wider
  // than the pixels the lanes moved by and the few it draws again, and with
  // fewer shapes than the whole (a strip still has each lane's piece, the
  // title, the axis and the Quiet lane).
  await sleep(500);
  const drawn = await page.evaluate(() => studio.live.view());
  for (const label of ['Gear position', 'Gear lever', 'Airspeed', 'Gear phase', 'Quiet', '7  Loop 3', '10  Loop 4'])
    assert.ok(drawn.labels.some((l) => l.text === label), label);
  assert.ok(await lanePixels(page, 'Quiet', QuietFill, 7) > 5, 'the quiet stretch');
  for (const slot of ['7  Loop 3', '10  Loop 4']) assert.ok(await lanePixels(page, slot, LoopFill) > 30, `the roar of ${slot}`);
  assert.ok(drawn.wholes <= 4, `${drawn.wholes} whole pictures`);
  assert.ok(drawn.strips >= 100, `${drawn.strips} strips`);
  assert.ok(drawn.mostPastShift <= 4, `a strip drew ${drawn.mostPastShift} pixels past what the lanes moved`);
  assert.ok(drawn.stripShapes * 2 < drawn.wholeShapes, `${drawn.stripShapes} shapes in a strip, ${drawn.wholeShapes} whole`);
  assert.deepEqual(problems, []);
  await page.close();
});

// The live sound is made where it is played: neither a main thread that
// does not answer for 2 s nor three long renders in the Workers may leave a
// gap in it, as a recorder on the page's output hears it.
flightTest('live: a main thread blocked for 2 s and three long renders leave no gap in the sound', async () => {
  const { page, problems } = await harness.open(browser, baseUrl, { tap: true });
  await page.evaluate(() => studio.live.set({ airspeed: 170, lever: 'down' }));
  await waitForState(page, (s) => s.phaseName === 'Extended' && s.sounding.includes(4), 'the band 2 roar', 12000);
  await sleep(300);
  await harness.armTap(page);
  const t0 = Date.now();
  const flight = fs.readFileSync(path.join(root, 'tools/scenarios/ten_minutes.scn'), 'utf8');
  await page.evaluate((text) => {
    window.renders = Promise.all([1, 2, 3].map(() => studio.render(text, 'ten_minutes.scn').then((r) => r.wav.length)));
  }, flight);
  await sleep(300);
  await page.evaluate(() => {
    const until = Date.now() + 2000;
    while (Date.now() < until);
  });
  const wavBytes = await page.evaluate(() => window.renders);
  await sleep(300);
  const heard = await harness.readTap(page);
  const seconds = (Date.now() - t0) / 1000;
  const state = await page.evaluate(() => studio.live.state());
  console.log(`# ${harness.browserName}: ${seconds.toFixed(1)} s with the main thread blocked for 2 s and three renders: ` +
    `${heard.runs} silent runs (${heard.silentFrames} frames, longest ${heard.longest}) in ${heard.frames} frames heard`);
  for (const bytes of wavBytes) assert.ok(bytes > 600 * 44100 * 4, `a render of ${bytes} bytes`);
  assert.ok(state.sounding.includes(4), 'the roar played on');
  assert.ok(heard.frames > 0.8 * seconds * 44100, `heard ${heard.frames} frames in ${seconds} s`);
  assert.deepEqual({ runs: heard.runs, silentFrames: heard.silentFrames }, { runs: 0, silentFrames: 0 });
  assert.deepEqual(problems, []);
  await page.close();
});

// What the page offers a keyboard: the interactive elements it has, each
// with its accessible name as a screen reader would read it (the page's own
// kinds of naming), and whether it shows where the focus is.
function controlsOfPage() {
  const nameOf = (e) => {
    if (e.getAttribute('aria-label')) return e.getAttribute('aria-label').trim();
    if (e.labels && e.labels.length) return [...e.labels].map((l) => l.textContent).join(' ').trim();
    if (e instanceof HTMLButtonElement || e instanceof HTMLAnchorElement) return e.textContent.trim();
    return (e.getAttribute('title') || '').trim();
  };
  // A part of the page it hides (the folder install, in a browser with no
  // folder picker) has no control to reach.
  const all = [...document.querySelectorAll('button, input, textarea, select, a[href], [tabindex]')]
    .filter((e) => !e.disabled && e.type !== 'hidden' && e.tabIndex >= 0 && !e.closest('[hidden]'));
  const key = (e) => e.id || `${e.tagName.toLowerCase()}#${all.indexOf(e)}`;
  const focused = document.activeElement;
  let current = null;
  if (focused && focused !== document.body && all.includes(focused)) {
    // A file input drawn by its label shows the focus on the label.
    const shown = focused.classList.contains('offscreen') ? focused.closest('label') : focused;
    current = { key: key(focused), outline: getComputedStyle(shown).outlineStyle };
  }
  return { expected: all.map((e) => ({ key: key(e), name: nameOf(e) })), current };
}

pageTest('keyboard: Tab reaches every control, each named; keys act where they belong; messages beside their fields', async () => {
  // A browser whose pages stay silent until a key or click, so that the
  // page can be seen before any flight.
  const quiet = await harness.launch({ sound: false });
  try {
    // Firefox's remote agent lets every page sound without a gesture
    // whatever its profile says, and says so: the page is told what a
    // browser that blocks sound would tell it.
    const preload = "navigator.getAutoplayPolicy = () => 'disallowed';";
    const { page, problems } = await harness.open(quiet, baseUrl, { preload });
    // Downloads are counted, not made.
    await page.evaluate(() => {
      window.saved = [];
      const click = HTMLAnchorElement.prototype.click;
      HTMLAnchorElement.prototype.click = function () {
        if (this.download) window.saved.push(this.download);
        else click.call(this);
      };
    });
    await page.$eval('#save-flight', (button) => button.click());
    assert.match(await page.$eval('#save-note', (n) => n.textContent), /Nothing to save yet/);
    assert.deepEqual(await page.evaluate(() => window.saved), [], 'no file before any flight');

    // The check's table, with a Listen button per slot, is drawn once the
    // page's first check (with its level figures) is in.
    await page.waitForFunction(() => document.querySelectorAll('#check tbody tr').length === 15, { timeout: harness.waitLimitMs });
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    const { expected } = await page.evaluate(controlsOfPage);
    const reached = [];
    // Tab on past the last control would leave the page for the browser's
    // own window (in Firefox the page then fires no change events).
    for (let i = 0; i < 2 * expected.length && reached.length < expected.length; i++) {
      await page.keyboard.press('Tab');
      const { current } = await page.evaluate(controlsOfPage);
      if (!current) continue;
      if (reached.some((r) => r.key === current.key)) break;
      reached.push(current);
    }
    assert.deepEqual(reached.map((r) => r.key).sort(), expected.map((e) => e.key).sort(), 'Tab reaches every control');
    for (const r of reached) assert.notEqual(r.outline, 'none', `${r.key} shows its focus`);
    for (const e of expected) assert.ok(e.name.length > 0, `${e.key} has a name`);
    const listens = expected.filter((e) => /^Listen/.test(e.name)).map((e) => e.name);
    assert.deepEqual(listens.map((name) => Number(name.match(/slot (\d+)/)[1])), [...Array(15).keys()].map((k) => k + 1), listens.join('; '));

    // The flight keys fly where the focus is in the cockpit or nowhere;
    // in a control with a use for them they do that control's job.
    const keys = [
      { focus: null, key: 'ArrowUp', airspeed: 105 },
      { focus: '#lever', key: 'PageUp', airspeed: 120 },
      { focus: '#airspeed', key: 'ArrowDown', airspeed: 95 },
      { focus: '#volume', key: 'ArrowUp', airspeed: 100, volume: true },
      { focus: '#volume', key: 'PageDown', airspeed: 100, volume: true },
      { focus: '#scenario-text', key: 'PageDown', airspeed: 100 },
      { focus: '#rate', key: 'ArrowUp', airspeed: 100 },
    ];
    for (const c of keys) {
      const what = `${c.key} on ${c.focus || 'nothing'}`;
      await page.evaluate(() => studio.live.set({ airspeed: 100 }));
      if (c.focus) await page.focus(c.focus);
      else await page.evaluate(() => document.activeElement && document.activeElement.blur());
      const volume = await page.$eval('#volume', (v) => v.value);
      await page.keyboard.press(c.key);
      assert.equal(Number(await page.$eval('#airspeed-value', (n) => n.textContent)), c.airspeed, what);
      assert.equal((await page.$eval('#volume', (v) => v.value)) !== volume, Boolean(c.volume), `${what}: the volume`);
    }
    await page.$eval('#rate', (field) => {
      field.value = '18.2';
      field.dispatchEvent(new Event('change'));
    });

    // A held G repeats its keydown: one press, one lever move.
    const lever = () => page.$eval('#lever', (b) => b.getAttribute('aria-pressed'));
    const before = await lever();
    await page.evaluate(() => {
      for (let i = 0; i < 16; i++) document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'g', repeat: i > 0, bubbles: true }));
    });
    assert.notEqual(await lever(), before, 'the first keydown moves the lever');
    await page.evaluate(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'g', bubbles: true })));
    assert.equal(await lever(), before, 'the next press moves it back');

    // A bad value is said beside its field, marked on it, and cleared once
    // corrected; the gauge keeps the last good one meanwhile.
    const typeInto = async (id, value) => {
      await page.focus(id);
      await page.$eval(id, (field) => field.select());
      await page.keyboard.type(value);
      await page.keyboard.press('Tab');
    };
    const statusBefore = await page.$eval('#status', (n) => n.textContent);
    for (const [value, message] of [['500', /Updates must be 1 to 100 per second \(not 500\)/], ['20', /^$/]]) {
      await typeInto('#rate', value);
      assert.match(await page.$eval('#timing-error', (n) => n.textContent), message, `updates ${value}`);
      assert.equal(await page.$eval('#rate', (f) => f.getAttribute('aria-invalid')), String(value === '500'), `updates ${value}`);
      assert.equal(await page.$eval('#status', (n) => n.textContent), statusBefore, `updates ${value}: the header stays`);
    }
    await waitForState(page, (s) => s.started && s.rate === 20 && s.updates > 3, 'the gauge at 20 updates a second', 5000);

    // Enter on the drop zone opens the files picker, and a sound picked so
    // is loaded. The picker is asked for by a click on the files input; what
    // the browser then shows is its own affair (headless Chromium under load
    // now and then opens it without telling the test), so the file is given
    // to that input as the picker would.
    await page.evaluate(() => {
      window.picked = 0;
      document.getElementById('pick-files').addEventListener('click', () => window.picked++);
    });
    await page.focus('#drop');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.picked), 1, 'Enter asks for the picker once');
    assert.ok(await page.$eval('#pick-files', (input) => input.multiple), 'the picker takes several files');
    const input = await page.$('#pick-files');
    await input.uploadFile(path.join(nativeSounds, 'QUAV_A320_gear_1.wav'));
    await page.waitForFunction(() => /Slot 1 replaced; the other slots keep their files/.test(document.getElementById('notices').textContent), { timeout: harness.waitLimitMs });
    assert.match(await page.$eval('#status', (n) => n.textContent), /installed with your sound files/);
    assert.equal(await page.evaluate(() => window.picked), 1, 'the picker was asked for once');

    // Once flown, the flight is saved and the note is gone.
    await page.$eval('#save-flight', (button) => button.click());
    assert.deepEqual(await page.evaluate(() => window.saved), ['flight.csv']);
    assert.equal(await page.$eval('#save-note', (n) => n.textContent), '');
    assert.deepEqual(problems, []);
  } finally {
    await quiet.close();
  }
});

pageTest('bad input: the page says what is wrong, refuses it and stays usable', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  const good = readFolder(nativeSounds);
  const cases = [
    { what: 'a text file in a slot', name: 'QUAV_A320_gear_2.wav', bytes: Buffer.from('RIFF? no, just text\n'), slot: 4, notice: null },
    { what: 'a 0-byte file', name: 'QUAV_A320_gear_2.wav', bytes: Buffer.alloc(0), slot: 4, notice: null },
    { what: 'a file above the size cap', name: 'QUAV_A320_gear_2.wav', bytes: Buffer.alloc(33 * 1024 * 1024), slot: 4, notice: /is 33\.0 MiB, above the 32\.0 MiB/ },
  ];
  for (const c of cases) {
    const files = good.filter((f) => f.name !== c.name).concat([{ name: c.name, bytes: c.bytes }]);
    const outcome = await setSounds(page, files);
    const report = await page.evaluate(() => studio.check());
    const row = report.find((r) => r.slot === c.slot);
    assert.equal(row.loads, false, c.what);
    const native = path.join(scratch, 'bad_' + c.what.replace(/\W+/g, '_'), 'Sound');
    fs.mkdirSync(native, { recursive: true });
    for (const f of files) if (!c.notice || f.name !== c.name) fs.writeFileSync(path.join(native, f.name), f.bytes);
    const nativeReport = JSON.parse(checkSound(native).stdout);
    assertSameCheck(report, nativeReport, c.what);
    const notices = await page.$eval('#notices', (n) => n.textContent);
    if (c.notice) {
      assert.match(notices, c.notice, c.what);
      assert.equal(outcome.refused.length, 1, c.what);
    } else {
      assert.ok(outcome.accepted.includes(c.name), c.what);
      const cell = await page.$$eval('#check tbody tr', (rows, slot) => rows[slot - 1].textContent, c.slot);
      assert.match(cell, /empty/, c.what);
    }
  }

  // A thousand files dropped on the page, fifteen of them sounds.
  const started = Date.now();
  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (let i = 0; i < 985; i++) transfer.items.add(new File([new Uint8Array(64)], `photo_${i}.jpg`));
    for (const f of list) transfer.items.add(new File([Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0))], f.name));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, good.map((f) => ({ name: f.name, data: f.bytes.toString('base64') })));
  await page.waitForFunction(() => /985 files ignored/.test(document.getElementById('notices').textContent), { timeout: harness.waitLimitMs });
  await page.waitForFunction(() => document.querySelectorAll('#check tbody tr.empty').length === 0, { timeout: harness.waitLimitMs });
  console.log(`# 1,000 dropped files sorted and the 15 sounds loaded in ${Date.now() - started} ms`);

  // A file one slip from its slot's name: the page names the slot and the
  // rename, as the check of the same folder names it.
  const clunk = good.find((f) => f.name === 'QUAV_A320_gear_1_dn.wav');
  const misnamed = good.filter((f) => f !== clunk).concat([{ name: 'QUAV_A320_gear_1_dm.wav', bytes: clunk.bytes }]);
  const nearOutcome = await setSounds(page, misnamed);
  assert.deepEqual(nearOutcome.near, [{ name: 'QUAV_A320_gear_1_dm.wav', slot: 3, file: 'QUAV_A320_gear_1_dn.wav', fix: "mv 'QUAV_A320_gear_1_dm.wav' 'QUAV_A320_gear_1_dn.wav'" }]);
  assert.match(await page.$eval('#notices', (n) => n.textContent), /QUAV_A320_gear_1_dm\.wav is ignored: .* Did you mean QUAV_A320_gear_1_dn\.wav \(slot 3\)\?/);
  const nearFolder = path.join(scratch, 'near');
  fs.mkdirSync(nearFolder);
  for (const f of misnamed) fs.writeFileSync(path.join(nearFolder, f.name), f.bytes);
  assert.deepEqual(JSON.parse(tool('check', nearFolder, '--json').stdout)[2].near_names, ['QUAV_A320_gear_1_dm.wav']);

  // A scenario with a mistake: the tool's own message, with its line.
  const broken = 'rate 18.2\nat 0 airspeed 170\nat 2 lever halfway\nend 10\n';
  fs.writeFileSync(path.join(scratch, 'scenario.scn'), broken);
  const native = tool('render', 'scenario.scn', '-o', path.join(scratch, 'never.wav'));
  assert.equal(native.status, 2);
  await page.$eval('#scenario-text', (area, text) => {
    area.value = text;
    area.dispatchEvent(new Event('input', { bubbles: true }));
  }, broken);
  await page.click('#render');
  await page.waitForFunction(() => document.getElementById('scenario-error').textContent !== '', { timeout: harness.waitLimitMs });
  const shown = await page.$eval('#scenario-error', (e) => e.textContent);
  assert.equal('gearwind: ' + shown + '\n', native.stderr);
  await assert.rejects(page.evaluate((text) => studio.render(text, 'scenario.scn'), broken), /scenario\.scn:3: lever setting 'halfway'/);
  // Still usable: a good render after the bad one.
  const after = await page.evaluate(async () => (await studio.render('rate 10\nat 0 airspeed 150\nat 0 lever down\nend 9\n', 'ok.scn')).events.length);
  assert.ok(after > 0);
  assert.deepEqual(problems, []);
  await page.close();
});

pageTest('listening to a slot plays it as the bank holds it: a short loop with its gap, a cue once', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  const folder = path.join(scratch, 'short_loop');
  fs.mkdirSync(folder);
  for (const file of readFolder(nativeSounds)) fs.writeFileSync(path.join(folder, file.name), file.bytes);
  // A loop of 1.0 s in a 1.3 s buffer: each pass ends in 0.3 s of padding.
  fs.writeFileSync(path.join(folder, 'QUAV_A320_gear_1.wav'), wav.make({ frames: 22050 }));
  await setSounds(page, readFolder(folder));
  const heard = async (slot) => page.evaluate(async (n) => Array.from((await studio.listen(n)) || []), slot);
  const pass = 57330;  // 1.3 s of output frames
  const loop = await heard(1);
  assert.equal(loop.length, 2 * Math.round(3.9 * 44100));
  const left = (frame) => loop[2 * frame];
  const silentFrom = (from, to) => { for (let f = from; f < to; f++) if (left(f) !== 0) return false; return true; };
  for (let round = 0; round < 3; round++) {
    assert.ok(!silentFrom(round * pass + 100, round * pass + 44000), `pass ${round + 1} sounds`);
    assert.ok(silentFrom(round * pass + 44101, (round + 1) * pass - 1), `pass ${round + 1} ends in its padding`);
  }
  for (let f = 0; f < pass; f += 997) assert.equal(left(f + pass), left(f), `frame ${f} the same on the next pass`);
  const cue = await heard(3);  // DownCue 1, 0.5 s, played once
  const cueLeft = (frame) => cue[2 * frame];
  let lastSound = 0;
  for (let f = 0; f < cue.length / 2; f++) if (cueLeft(f) !== 0) lastSound = f;
  assert.ok(lastSound > 20000 && lastSound < 22050, `the cue ends at its buffer's end (last sound at frame ${lastSound})`);
  assert.deepEqual(problems, []);
  await page.close();
});

pageTest('Stop ends a Listen and a render\'s playback, which mute the live sound while they play', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  await page.evaluate(() => studio.live.set({ airspeed: 170, lever: 'down' }));
  await waitForState(page, (s) => s.phaseName === 'Extended' && s.sounding.includes(4), 'the band 2 roar');
  await page.click('#render');
  await page.waitForFunction(() => !document.getElementById('play').disabled, { timeout: harness.waitLimitMs });
  const playback = () => page.evaluate(() => studio.playback());
  // Slot 1 plays 3.9 s, the bundled scenario 34 s: Stop comes well before.
  for (const { button, what, idle } of [
    { button: '#check button[data-slot="1"]', what: 'slot 1', idle: 'Listen' },
    { button: '#play', what: 'render', idle: 'Play' },
  ]) {
    await page.click(button);
    await page.waitForFunction((w) => studio.playback().playing === w, { timeout: harness.waitLimitMs }, what);
    assert.equal(await page.$eval(button, (b) => b.textContent), 'Stop', what);
    assert.equal((await playback()).liveGain, 0, `the live sound muted under ${what}`);
    await sleep(300);
    await page.click(button);
    assert.deepEqual(await playback(), { playing: null, liveGain: 1 }, `${what} stopped, the live sound back`);
    assert.equal(await page.$eval(button, (b) => b.textContent), idle, what);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

pageTest('new sounds during a flight: the gauge is installed again, keeps its roar silent until the band changes, restart starts afresh', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  await page.evaluate(() => studio.live.set({ airspeed: 170, lever: 'down' }));
  await waitForState(page, (s) => s.phaseName === 'Extended' && s.sounding.includes(4), 'the band 2 roar');
  await setSounds(page, readFolder(nativeSounds));
  const notices = await page.$eval('#notices', (n) => n.textContent);
  assert.match(notices, /remembers the roar it was playing/);
  // The page's quiet line says why, with the reason the render gives.
  let state = await waitForState(page, (s) => s.quiet && s.quiet.reason === 'reinstalled' && s.quiet.now, 'reinstalled, now', 3000);
  assert.deepEqual(state.sounding, []);
  assert.equal(state.phaseName, 'Extended');
  await page.waitForFunction(() => document.getElementById('gear-quiet').textContent.includes('reinstalled: the gauge was killed and installed again'), { timeout: 3000 });
  await page.evaluate(() => studio.live.set({ airspeed: 150 }));
  await waitForState(page, (s) => s.sounding.includes(7), 'the band 3 roar from the new sounds');
  // A restart: a fresh gauge with the lever still down plays from the start,
  // as the button's note says before it is pressed.
  const note = await page.$eval('#restart', (b) => document.getElementById(b.getAttribute('aria-describedby')).textContent);
  assert.match(note, /^The lever is down: .* with the gear up, so the gear comes down again from the start, with its extension sounds; this flight's \d+ s \(trace and snapshots\) will be cleared; Save flight keeps them first\.$/);
  await page.click('#restart');
  const restarted = await waitForState(page, (s) => s && s.started && s.updates > 0 && s.updates < 40, 'the fresh gauge');
  assert.notEqual(restarted.phaseName, 'Extended', 'the gear comes down again');
  const fresh = await page.evaluate(() => studio.live.trace());
  assert.ok(fresh.split('\n').length < 10, 'the trace starts again');
  assert.deepEqual(problems, []);
  await page.close();
});

// ---- Recorded flights: several files, long ones, files that are not text ----

// A recording as the recorder writes it: its install line (when it has a
// count), the header and CR LF rows at 18.2 a second, times from From. The
// lever goes down at 2 s into each Cycle seconds and up at half of it; the
// gear follows in 6 s; the airspeed is 170 knots, 150 in every other cycle.
function recording({ install, seconds, from = 0, cycle = 40 }) {
  let text = install === undefined ? '' : `# recorder install ${install} since its module was loaded\r\n`;
  text += 'time,tick,airspeed,lever,position\r\n';
  let position = 0;
  for (let k = 0; k / 18.2 < seconds; k++) {
    const t = k / 18.2;
    const into = t % cycle;
    const lever = into >= 2 && into < cycle / 2 ? 16383 : 0;
    position = lever > position ? Math.min(lever, position + 16383 / 6 / 18.2) : Math.max(lever, position - 16383 / 6 / 18.2);
    const airspeed = Math.floor(t / cycle) % 2 ? 150 : 170;
    text += `${from + t},${5000 + k},${airspeed},${lever},${Math.round(position)}\r\n`;
  }
  return text;
}

pageTest('recording files given together render as gearwind render A.csv B.csv renders them, a fresh load of the module too', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  await setSounds(page, readFolder(nativeSounds));
  const first = recording({ install: 1, seconds: 50 });
  const cases = [
    { what: 'a new install in the same module', files: [first, recording({ install: 2, seconds: 45 })], kinds: ['reinstall'] },
    { what: 'the module loaded afresh', files: [first, recording({ install: 1, seconds: 45 })], kinds: ['fresh-module'] },
    { what: 'a fresh load, then a new install in it', files: [first, recording({ install: 1, seconds: 30 }), recording({ install: 2, seconds: 45 })], kinds: ['fresh-module', 'reinstall'] },
    { what: 'a file that goes on past its size cap', files: [first, recording({ install: 1, seconds: 20, from: 50 })], kinds: ['goes-on'] },
  ];
  for (const [index, { what, files, kinds }] of cases.entries()) {
    const names = files.map((_, i) => `flight${index}_${i}.csv`);
    names.forEach((name, i) => fs.writeFileSync(path.join(scratch, name), files[i]));
    const traceFile = path.join(scratch, `joined${index}_trace.csv`);
    const wavFile = path.join(scratch, `joined${index}.wav`);
    const eventsFile = path.join(scratch, `joined${index}_events.json`);
    const run = tool('render', ...names, '--sounds', nativeSounds, '--trace', traceFile, '-o', wavFile, '--events', eventsFile);
    assert.equal(run.status, 0, `${what}: ${run.stderr}`);
    const shown = await page.evaluate(async (texts, given) => {
      const r = await studio.render(texts, given);
      let binary = '';
      for (let i = 0; i < r.wav.length; i += 0x8000) binary += String.fromCharCode(...r.wav.subarray(i, i + 0x8000));
      return { trace: r.trace, wav: btoa(binary), events: r.events, joins: r.joins };
    }, files, names);
    assert.deepEqual(shown.joins.map((join) => join.kind), kinds, what);
    assert.deepEqual(shown.joins.map((join) => `  joined    ${join.text}`), run.stdout.split('\n').filter((line) => line.startsWith('  joined ')), `${what}: joins`);
    const nativeTrace = fs.readFileSync(traceFile, 'utf8');
    assert.ok(nativeTrace.split('\n').length > 20, `${what}: the flight should make the gauge play`);
    assert.equal(shown.trace, nativeTrace, `${what}: trace`);
    const pageWav = Buffer.from(shown.wav, 'base64');
    assert.equal(pageWav.length, fs.statSync(wavFile).size, `${what}: WAV length`);
    assert.ok(pageWav.equals(fs.readFileSync(wavFile)), `${what}: WAV bytes`);
    // The events but for the last digits of the mix's peak in dBFS (the
    // browser's logarithm).
    const nativeEvents = JSON.parse(fs.readFileSync(eventsFile, 'utf8'));
    const [pageLevels, nativeLevels] = [shown.events.pop(), nativeEvents.pop()];
    assert.deepEqual(shown.events, nativeEvents, `${what}: events`);
    assert.deepEqual({ ...pageLevels, peak_dbfs: 0 }, { ...nativeLevels, peak_dbfs: 0 }, `${what}: levels entry`);
  }
  // The files opened together in the page are the same one flight.
  const input = await page.$('#open-scenario');
  await input.uploadFile(path.join(scratch, 'flight1_0.csv'), path.join(scratch, 'flight1_1.csv'));
  await page.waitForFunction(() => document.getElementById('render-events').textContent.includes('flight1_0.csv and 1 more'), { timeout: harness.waitLimitMs });
  const joined = tool('render', 'flight1_0.csv', 'flight1_1.csv', '--sounds', nativeSounds, '-o', path.join(scratch, 'joined_again.wav'));
  assert.deepEqual((await page.$eval('#render-events', (e) => e.textContent)).split('\n').filter((line) => line.startsWith('  joined ')),
    joined.stdout.split('\n').filter((line) => line.startsWith('  joined ')));
  // Its playback reads the WAV back as it plays, and Stop ends it.
  await page.click('#play');
  await page.waitForFunction(() => !document.getElementById('stop').disabled && document.getElementById('playhead').style.display === 'block', { timeout: harness.waitLimitMs });
  await page.click('#stop');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('stop').disabled, document.getElementById('playhead').style.display]), [true, 'none']);
  assert.deepEqual(problems, []);
  await page.close();
});

pageTest('a file that is not text is refused by its bytes with the message of gearwind render', async () => {
  const { page, problems } = await harness.open(browser, baseUrl);
  const cases = [
    { name: 'sound.csv', bytes: wav.make({ frames: 4410 }) },
    { name: 'late_binary.scn', bytes: Buffer.concat([Buffer.from('rate 18.2\nat 0 airspeed 170\n'), Buffer.from([0xff, 0xfe, 0x00, 0x01]), Buffer.from('\nend 5\n')]) },
  ];
  for (const { name, bytes } of cases) {
    fs.writeFileSync(path.join(scratch, name), bytes);
    const native = tool('render', name, '-o', path.join(scratch, 'never.wav'));
    assert.equal(native.status, 2, `${name}: ${native.stderr}`);
    const before = await page.$eval('#scenario-text', (area) => area.value);
    const input = await page.$('#open-scenario');
    await input.uploadFile(path.join(scratch, name));
    await page.waitForFunction(() => document.getElementById('scenario-error').textContent !== '', { timeout: harness.waitLimitMs });
    assert.equal('gearwind: ' + (await page.$eval('#scenario-error', (e) => e.textContent)) + '\n', native.stderr, name);
    assert.equal(await page.$eval('#scenario-text', (area) => area.value), before, `${name}: the text shown stays`);
    const refused = await page.evaluate((data, given) => studio.render(Uint8Array.from(atob(data), (c) => c.charCodeAt(0)), given).then(() => null, (error) => error.message), bytes.toString('base64'), name);
    assert.equal('gearwind: ' + refused + '\n', native.stderr, `${name}: studio.render`);
    await page.$eval('#scenario-error', (e) => { e.textContent = ''; });
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// The resident memory of the largest of the browser's page processes
// (Chromium's renderers, Firefox's content processes): the page's, with
// its Workers and worklet as its threads, is one of them.
// The tab's own memory: of the browser's page processes (renderers,
// Firefox's content processes), the largest one's resident heap, buffers
// and shared memory (RssAnon and RssShmem), as a browser's task manager
// counts a tab's footprint; the browser's code mapped from its files, which
// every one of its processes shares, is left out. Gives {own, rss}, rss
// that process's whole resident size, code included, for the record.
function pageMemoryBytes() {
  let largest = { own: 0, rss: 0 };
  for (const pid of harness.processTree(harness.rootPid(browser))) {
    try {
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!command.includes('--type=renderer') && !command.includes('-contentproc')) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const kB = (field) => Number((status.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]) * 1024;
      const own = kB('RssAnon') + kB('RssShmem');
      if (own > largest.own) largest = { own, rss: kB('VmRSS') };
    } catch {
      // gone meanwhile
    }
  }
  return largest;
}

pageTest('a 3-hour recorded flight renders to a file with the page under 300 MB', async () => {
  // The save picker answers with a file of the origin's private folder, as
  // a person choosing where to save would.
  const preload = `window.showSaveFilePicker = async () => (await navigator.storage.getDirectory()).getFileHandle('three_hours.wav', { create: true });`;
  const { page, problems } = await harness.open(browser, baseUrl, { preload });
  const seconds = 3 * 3600;
  const file = path.join(scratch, 'three_hours.csv');
  fs.writeFileSync(file, recording({ install: 1, seconds, cycle: 600 }));
  // The last update lasts as long as the one before it.
  let updates = 0;
  while (updates / 18.2 < seconds) updates++;
  const frames = Math.round((2 * ((updates - 1) / 18.2) - (updates - 2) / 18.2) * 44100);
  const input = await page.$('#open-scenario');
  await input.uploadFile(file);
  await page.waitForFunction(() => document.getElementById('scenario-text').placeholder.includes('three_hours.csv'), { timeout: harness.waitLimitMs });
  const baseline = pageMemoryBytes();
  const peak = { ...baseline };
  const sampler = setInterval(() => {
    const now = pageMemoryBytes();
    peak.own = Math.max(peak.own, now.own);
    peak.rss = Math.max(peak.rss, now.rss);
  }, 100);
  const t0 = Date.now();
  try {
    await page.click('#render-save');
    await page.waitForFunction(() => document.getElementById('scenario-error').textContent !== '' || document.getElementById('render-events').textContent.includes('saved in'), { timeout: 10 * harness.waitLimitMs, polling: 500 });
  } finally {
    clearInterval(sampler);
  }
  assert.equal(await page.$eval('#scenario-error', (e) => e.textContent), '');
  const mb = (bytes) => (bytes / 2 ** 20).toFixed(0);
  console.log(`# a 3-hour flight rendered to a file in ${((Date.now() - t0) / 1000).toFixed(1)} s; the tab's own memory at most ${mb(peak.own)} MB (${mb(baseline.own)} MB before), its process's whole resident size at most ${mb(peak.rss)} MB (${mb(baseline.rss)} MB before)`);
  assert.ok(peak.own < 300 * 2 ** 20, `the tab's own memory reached ${mb(peak.own)} MB`);
  const saved = await page.evaluate(async () => {
    const file = await (await (await navigator.storage.getDirectory()).getFileHandle('three_hours.wav')).getFile();
    const head = new DataView(await file.slice(0, 44).arrayBuffer());
    // Five minutes in, the gear is down and a roar loops.
    const roar = new Int16Array(await file.slice(44 + 300 * 44100 * 4, 44 + 301 * 44100 * 4).arrayBuffer());
    const result = { size: file.size, dataBytes: head.getUint32(40, true), loudest: Math.max(...roar.map(Math.abs)) };
    await (await navigator.storage.getDirectory()).removeEntry('three_hours.wav');
    return result;
  });
  assert.equal(saved.size, 44 + frames * 4);
  assert.equal(saved.dataBytes, frames * 4);
  assert.ok(saved.loudest > 1000, `the roar five minutes in peaks at ${saved.loudest}`);
  assert.match(await page.$eval('#render-events', (e) => e.textContent), new RegExp(`three_hours\\.csv: ${(frames / 44100).toFixed(2)} s of audio`));
  assert.deepEqual(problems, []);
  await page.close();
});
