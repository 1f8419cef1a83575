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

// CTest runs the suite as two tests side by side (QUAV_STUDIO_PART): the
// 60-second live flight, and the page's other tests, about a minute each.
// With no part named, every test runs.
const part = process.env.QUAV_STUDIO_PART || '';
if (!['', 'flight', 'pages'].includes(part)) throw new Error(`QUAV_STUDIO_PART is '${part}'; expected flight or pages`);
const pageTest = part === 'flight' ? test.skip : test;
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

// gearwind fit's flags for the page's options.
function fitFlags(options) {
  const flags = { loudness: '--loudness', bandStep: '--band-step', cueGain: '--cue-gain', gain: '--gain',
    crossfade: '--crossfade', from: '--from', to: '--to', rate: '--rate', candidates: '--candidates', channel: '--channel' };
  const switches = { stereo: '--stereo', noHighpass: '--no-highpass' };
  const args = [];
  for (const [key, value] of Object.entries(options)) {
    if (key in switches) args.push(...(value ? [switches[key]] : []));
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
  ];
  for (const c of cases) {
    const folder = path.join(scratch, 'fit_' + c.name.replace(/\W+/g, '_'));
    fs.mkdirSync(path.join(folder, 'Sound'), { recursive: true });
    fs.writeFileSync(path.join(folder, c.name), c.bytes);
    const slotFlags = c.slot ? ['--slot', String(c.slot)] : ['--slots', c.slots.join(',')];
    const native = spawnSync(gearwind, ['fit', c.name, ...slotFlags, ...fitFlags(c.options), '-o', 'Sound', '--json'],
      { cwd: folder, encoding: 'utf8' });
    assert.equal(native.status, 0, `${c.name}: ${native.stderr}`);
    const nativeReport = JSON.parse(native.stdout);
    const fitted = await page.evaluate(async (request) => {
      const bytes = Uint8Array.from(atob(request.data), (ch) => ch.charCodeAt(0));
      const r = await studio.fit({ name: request.name, bytes, slot: request.slot, slots: request.slots, options: request.options });
      return { report: r.report, files: r.files.map((f) => ({ name: f.name, data: btoa(Array.from(f.bytes, (b) => String.fromCharCode(b)).join('')) })) };
    }, { name: c.name, data: c.bytes.toString('base64'), slot: c.slot, slots: c.slots, options: c.options });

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
  await page.setViewport({ width: 1440, height: 1800 });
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
  await sleep(500);
  const picture = harness.browserName === 'chromium' ? 'studio_after_gear_cycle.png' : `studio_after_gear_cycle_${harness.browserName}.png`;
  await page.screenshot({ path: path.join(outputDir, picture), fullPage: true });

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
    const { page, problems } = await harness.open(quiet, baseUrl);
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
    await page.waitForFunction(() => /14 slot files are missing/.test(document.getElementById('notices').textContent), { timeout: harness.waitLimitMs });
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
