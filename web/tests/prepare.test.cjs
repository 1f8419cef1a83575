// The studio page's Prepare view in headless Chromium (or Firefox ESR, with
// QUAV_BROWSER=firefox), against gearwind fit: takes generated here, dropped
// or picked onto the view's rows, must put into the bank the bytes the tool
// writes for the same take and options; moving the section fits with the
// --from and --to the tool is then given; the roar row is fit --bands;
// Undo gives each slot its file before; fit's refusals and warnings are
// shown beside their rows in the tool's words.
//
// Needs the web build (QUAV_STUDIO) and the native tool (QUAV_GEARWIND).
// The picture of the view goes to QUAV_TEST_OUTPUT.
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
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-prepare-test-'));
fs.mkdirSync(outputDir, { recursive: true });

// Takes as a designer brings them: a roar, a whine and a clunk, one too
// short for a loop and one too quiet for a cue.
const takes = {
  'roar.wav': wav.take({ rate: 44100, seconds: 6, seed: 3 }),
  'roar24.wav': wav.take({ rate: 48000, seconds: 5, bits: 24, seed: 11 }),
  'whine.wav': wav.take({ rate: 32000, seconds: 2, seed: 7, onset: 0.2, decay: 0.6 }),
  'clunk.wav': wav.take({ rate: 44100, seconds: 1, bits: 24, seed: 5, onset: 0.1, decay: 0.08 }),
  'short.wav': wav.take({ rate: 44100, seconds: 0.5, seed: 2 }),
  'quiet.wav': wav.encode(Float64Array.from({ length: 22050 }, (_, i) => {
    const t = i / 22050;
    return t < 0.05 ? 0 : 0.0008 * Math.exp(-(t - 0.05) / 0.1) * Math.sin(2 * Math.PI * 300 * t);
  }), { rate: 22050, channels: 1 }),
};
for (const [name, bytes] of Object.entries(takes)) fs.writeFileSync(path.join(scratch, name), bytes);

// gearwind fit on the takes into a fresh folder: {status, stderr, report,
// files: {name: Buffer}}.
let nativeRuns = 0;
function nativeFit(args) {
  const out = path.join(scratch, `native-${++nativeRuns}`);
  fs.mkdirSync(out);
  const run = spawnSync(gearwind, ['fit', ...args, '-o', out, '--json'], { cwd: scratch, encoding: 'utf8' });
  const files = {};
  for (const name of fs.readdirSync(out)) files[name] = fs.readFileSync(path.join(out, name));
  return { status: run.status, stderr: run.stderr, report: run.status === 0 ? JSON.parse(run.stdout) : null, files };
}

let server = null;
let baseUrl = '';
let browser = null;

test.before(async () => {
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
  await opened.page.setViewport({ width: 1440, height: 1000 });
  return opened;
}

const asBase64 = (bytes) => Buffer.from(bytes).toString('base64');

// The bank as the page holds it: {name: base64}.
const bank = (page) => page.evaluate(() => {
  const out = {};
  for (const file of studio.sounds()) {
    let text = '';
    for (let i = 0; i < file.bytes.length; i += 0x8000) text += String.fromCharCode(...file.bytes.subarray(i, i + 0x8000));
    out[file.name] = btoa(text);
  }
  return out;
});

const finished = (page) => page.evaluate(() => studio.prepare.state().finished);

// Waits until the view has finished more jobs than before, and all of them.
async function settle(page, before, jobs = 1) {
  await page.waitForFunction((count) => studio.prepare.state().finished >= count, { timeout: harness.waitLimitMs }, before + jobs);
  await page.evaluate(() => studio.prepare.settled());
}

// A take onto a row's drop target, as a drop from the desktop ('drop') or
// through the target's picker ('pick').
async function give(page, key, name, via) {
  const before = await finished(page);
  if (via === 'drop') {
    await page.evaluate((target, file, data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], file));
      document.querySelector(`.prepare-drop[data-target="${target}"]`).dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, key, name, asBase64(takes[name]));
  } else {
    // From the keyboard: Enter on the drop target asks its input for the
    // picker, and the file is given to that input as the picker would.
    const id = `prepare-pick-${key.replace(':', '-')}`;
    await page.evaluate((input) => {
      window.picked = 0;
      document.getElementById(input).addEventListener('click', () => window.picked++, { once: true });
    }, id);
    await page.focus(`.prepare-drop[data-target="${key}"]`);
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.picked), 1, `Enter on ${key}'s drop target asks for the picker`);
    await (await page.$('#' + id)).uploadFile(path.join(scratch, name));
  }
  await settle(page, before);
}

async function setField(page, id, value) {
  await page.$eval(`#${id}`, (field, text) => {
    field.value = text;
    field.dispatchEvent(new Event('change'));
  }, value);
}

// Each slot file the tool wrote is in the bank byte for byte, and the rest
// of the bank is as it was.
function assertBankHas(now, before, native, what) {
  const written = Object.keys(native.files).filter((name) => !/_candidate/.test(name));
  assert.ok(written.length > 0, what + ': the tool wrote no file');
  for (const name of written) assert.equal(now[name], asBase64(native.files[name]), `${what}: ${name} differs from the tool's`);
  for (const name of Object.keys(before)) if (!written.includes(name)) assert.equal(now[name], before[name], `${what}: ${name} changed`);
}

test('a take dropped or picked onto a slot or a band gives the bank the files gearwind fit writes', async () => {
  const { page, problems } = await openPage();
  const cases = [
    { key: 'slot:7', take: 'roar.wav', via: 'drop', loudness: '-23', args: ['--slot', '7', '--loudness', '-23'] },
    { key: 'slot:9', take: 'clunk.wav', via: 'pick', loudness: '', args: ['--slot', '9'] },
    { key: 'band:2', take: 'roar24.wav', via: 'drop', loudness: '-20', args: ['--slots', '4,5,6', '--loudness', '-20', '--band-step', '3'], step: '3' },
  ];
  for (const c of cases) {
    await setField(page, 'prepare-loudness', c.loudness);
    await setField(page, 'prepare-band-step', c.step || '');
    const before = await bank(page);
    await give(page, c.key, c.take, c.via);
    const native = nativeFit([c.take, ...c.args]);
    assert.equal(native.status, 0, native.stderr);
    assertBankHas(await bank(page), before, native, `${c.take} onto ${c.key}`);
    const state = await page.evaluate(() => studio.prepare.state());
    for (const row of native.report.slots)
      assert.deepEqual(state.messages['slot:' + row.slot].map((line) => line.kind), ['done', ...row.warnings.map(() => 'warn')], c.key);
    // A loop's three best sections, as --candidates 3 lists them.
    if (c.key !== 'slot:9') {
      const loop = native.report.slots.find((row) => row.role === 'loop').slot;
      const listed = nativeFit([c.take, '--slot', String(loop), '--candidates', '3', ...(c.loudness ? ['--loudness', c.loudness] : [])]);
      const strip = ({ preview, ...rest }) => rest;
      assert.deepEqual(state.targets[c.key].candidates.map(strip), listed.report.candidates[0].sections.map(strip), c.key);
    }
  }
  // The waveform the view draws comes of the fit itself, which it leaves
  // as it is: the same files and report as without it.
  const withWave = await page.evaluate(async (data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const plain = await studio.fit({ name: 'roar.wav', bytes, slots: [7, 8], options: {} });
    const drawn = await studio.fit({ name: 'roar.wav', bytes, slots: [7, 8], options: { wave: true } });
    const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
    return {
      reports: [plain.report, drawn.report],
      files: plain.files.length === drawn.files.length && plain.files.every((f, i) => f.name === drawn.files[i].name && same(f.bytes, drawn.files[i].bytes)),
      wave: { seconds: drawn.wave.seconds, columns: [drawn.wave.lowest.length, drawn.wave.highest.length], levels: drawn.wave.level_db.length, lowest: Math.min(...drawn.wave.lowest), highest: Math.max(...drawn.wave.highest) },
      without: 'wave' in plain,
    };
  }, asBase64(takes['roar.wav']));
  assert.deepEqual(withWave.reports[1], withWave.reports[0]);
  assert.equal(withWave.files, true);
  assert.equal(withWave.without, false);
  assert.deepEqual({ ...withWave.wave, lowest: withWave.wave.lowest < -0.1, highest: withWave.wave.highest > 0.1 }, { seconds: 6, columns: [1000, 1000], levels: 600, lowest: true, highest: true });

  // The loop of the take shown (band 2's) round its seam, then a candidate:
  // the button reads Stop while it plays, and it or Stop ends it.
  for (const [button, stop] of [['#prepare-seam', '#prepare-seam'], ['#prepare-candidates li:nth-child(2) button', '#prepare-stop']]) {
    const label = await page.$eval(button, (b) => b.textContent);
    await page.$eval(button, (b) => b.click());
    await page.waitForFunction(() => !document.getElementById('prepare-stop').disabled, { timeout: harness.waitLimitMs });
    assert.equal(await page.$eval(button, (b) => b.textContent), 'Stop', button);
    await page.$eval(stop, (b) => b.click());
    assert.equal(await page.$eval('#prepare-stop', (b) => b.disabled), true, button);
    assert.equal(await page.$eval(button, (b) => b.textContent), label, button);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('moving the section by keys, the mouse or a finger fits with its --from and --to, and Undo takes each fit back in turn', async () => {
  const { page, problems } = await openPage();
  const demo = await bank(page);
  await give(page, 'slot:7', 'roar.wav', 'pick');
  const chosen = await bank(page);
  const sectionOf = () => page.evaluate(() => studio.prepare.state().targets['slot:7']);

  // Four presses of the right arrow: 0.2 s later, fitted once they stop.
  const first = await sectionOf();
  let before = await finished(page);
  await page.focus('#prepare-wave');
  for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowRight');
  await settle(page, before);
  const keyed = await sectionOf();
  assert.equal(keyed.fitted.from, Math.floor((first.section.from + 0.2) * 1000) / 1000);
  const byKeys = nativeFit(['roar.wav', '--slot', '7', '--from', String(keyed.fitted.from), '--to', String(keyed.fitted.to)]);
  assert.equal(byKeys.status, 0, byKeys.stderr);
  assertBankHas(await bank(page), chosen, byKeys, 'moved by keys');
  const afterKeys = await bank(page);

  // Dragged a fifth of the waveform to the left.
  const box = await (await page.$('#prepare-wave')).boundingBox();
  const seconds = await page.evaluate(() => studio.prepare.state().targets['slot:7'].section);
  const xOf = (t) => box.x + (t / 6) * box.width;
  before = await finished(page);
  const middle = xOf((seconds.from + seconds.to) / 2);
  await page.mouse.move(middle, box.y + box.height / 2);
  await page.mouse.down();
  for (let step = 1; step <= 5; step++) await page.mouse.move(middle - (step * box.width) / 25, box.y + box.height / 2);
  await page.mouse.up();
  await settle(page, before);
  const dragged = await sectionOf();
  assert.ok(Math.abs(dragged.fitted.from - (seconds.from - 1.2)) < 0.05, `dragged to ${dragged.fitted.from}, from ${seconds.from}`);
  const byMouse = nativeFit(['roar.wav', '--slot', '7', '--from', String(dragged.fitted.from), '--to', String(dragged.fitted.to)]);
  assert.equal(byMouse.status, 0, byMouse.stderr);
  assertBankHas(await bank(page), afterKeys, byMouse, 'dragged');
  const afterMouse = await bank(page);

  // And by a finger, back a fifth to the right. Headless Firefox's
  // WebDriver BiDi cannot make touches (NS_ERROR_ILLEGAL_VALUE), so there the
  // undo below has one fit fewer to take back.
  let touchedToo = false;
  if (harness.browserName === 'chromium') {
    const touched = await page.evaluate(() => studio.prepare.state().targets['slot:7'].section);
    before = await finished(page);
    const at = xOf((touched.from + touched.to) / 2);
    await page.touchscreen.touchStart(at, box.y + box.height / 2);
    for (let step = 1; step <= 5; step++) await page.touchscreen.touchMove(at + (step * box.width) / 25, box.y + box.height / 2);
    await page.touchscreen.touchEnd();
    await settle(page, before);
    const fingered = await sectionOf();
    assert.ok(Math.abs(fingered.fitted.from - (touched.from + 1.2)) < 0.05, `touched to ${fingered.fitted.from}, from ${touched.from}`);
    const byTouch = nativeFit(['roar.wav', '--slot', '7', '--from', String(fingered.fitted.from), '--to', String(fingered.fitted.to)]);
    assertBankHas(await bank(page), afterMouse, byTouch, 'touched');
    touchedToo = true;
  } else console.log('# the finger drag is left to Chromium: this Firefox makes no touches');

  // Undo, one fit at a time, back to the demo's loop; then nothing to undo.
  const name = 'QUAV_A320_gear_3.wav';
  const undoButton = '#prepare-rows tr[data-row="slot:7"] .prepare-undo';
  const undone = [...(touchedToo ? [afterMouse] : []), afterKeys, chosen, demo];
  for (const expected of undone) {
    before = await finished(page);
    await page.$eval(undoButton, (button) => button.click());
    await settle(page, before);
    assert.equal((await bank(page))[name], expected[name]);
  }
  assert.deepEqual(await bank(page), demo);
  assert.equal(await page.$eval(undoButton, (button) => button.disabled), true);

  // A fit, then a folder dropped in the Sounds section (the demo set with
  // band 2's loop in band 3's slot): that is the newer choice, and Undo
  // leaves it.
  await give(page, 'slot:7', 'roar.wav', 'drop');
  await page.evaluate(() => {
    const set = studio.demoSounds();
    set.find((file) => file.name === 'QUAV_A320_gear_3.wav').bytes = set.find((file) => file.name === 'QUAV_A320_gear_2.wav').bytes;
    return studio.setSounds(set);
  });
  const dropped = await bank(page);
  assert.equal(dropped[name], demo['QUAV_A320_gear_2.wav']);
  before = await finished(page);
  await page.$eval(undoButton, (button) => button.click());
  await settle(page, before);
  assert.deepEqual(await bank(page), dropped);
  assert.deepEqual(await page.evaluate(() => studio.prepare.state().messages['slot:7']),
    [{ text: 'its file was replaced in the Sounds section since; there is no fit of this view to undo', kind: 'warn' }]);
  assert.equal(await page.$eval(undoButton, (button) => button.disabled), true);
  assert.deepEqual(problems, []);
  await page.close();
});

test('five bands from one roar fills the loops and cues as gearwind fit --bands, and Fit all fifteen fits them again', async () => {
  const { page, problems } = await openPage();
  await setField(page, 'prepare-loudness', '-23');
  await setField(page, 'prepare-band-step', '1.5');
  const before = await bank(page);
  const bands = (lufs, ...more) => nativeFit(['roar.wav', '--bands', '--loudness', lufs, '--band-step', '1.5', ...more]);
  const cues = ['--up-cue', 'whine.wav', '--down-cue', 'clunk.wav'];
  const click = async (selector) => {
    const start = await finished(page);
    await page.$eval(selector, (button) => button.click());
    await settle(page, start);
  };

  // The roar alone: the five loops; then round the second of its best
  // sections for band 3, whose loop is then exactly it.
  await give(page, 'roar', 'roar.wav', 'drop');
  assertBankHas(await bank(page), before, bands('-23'), 'five loops');
  await click('#prepare-candidates li:nth-child(2) button:nth-of-type(2)');
  const roar = await page.evaluate(() => studio.prepare.state().targets.roar);
  assert.equal(roar.section.from, roar.candidates[1].from);
  const window = ['--from', String(roar.fitted.from), '--to', String(roar.fitted.to)];
  const moved = await bank(page);
  assertBankHas(moved, before, bands('-23', ...window), 'five loops round the second candidate');

  // fit keeps the cues' takes inside that stretch too, and the whine is
  // shorter: refused as the tool refuses it, the bank left alone.
  await give(page, 'roar-up', 'whine.wav', 'pick');
  const refused = bands('-23', '--up-cue', 'whine.wav', ...window);
  assert.equal(refused.status, 2);
  const said = await page.evaluate(() => studio.prepare.state().messages.roar);
  assert.equal(said[0].text, `refused (exit status 2): ${refused.stderr.trim().replace(/^gearwind fit: /, '')}`);
  assert.deepEqual(await bank(page), moved);

  // With the section fit's own choice, the roar, the whine and the clunk
  // fill all fifteen slots in one fit.
  await give(page, 'roar-down', 'clunk.wav', 'drop');
  await click('#prepare-fit-chooses');
  const all = bands('-23', ...cues);
  assert.equal(Object.keys(all.files).length, 15);
  assertBankHas(await bank(page), before, all, 'five bands with their cues');

  await setField(page, 'prepare-loudness', '-20');
  await click('#prepare-fit-all');
  assertBankHas(await bank(page), before, bands('-20', ...cues), 'fit all fifteen at -20 LUFS');
  const loops = [1, 4, 7, 10, 13];
  assert.deepEqual(await page.evaluate(() => studio.prepare.state().undo), Array.from({ length: 15 }, (_, i) => (loops.includes(i + 1) ? 4 : 2)));
  // The view at 1440 wide, the roar's waveform with its sections.
  await page.setViewport({ width: 1440, height: 1400 });
  const box = await (await page.$('#prepare-section')).boundingBox();
  const picture = harness.browserName === 'chromium' ? 'studio_prepare.png' : `studio_prepare_${harness.browserName}.png`;
  await page.screenshot({ path: path.join(outputDir, picture), clip: { x: 0, y: box.y, width: 1440, height: box.height } });
  assert.deepEqual(problems, []);
  await page.close();
});

test("fit's refusals and warnings are shown beside their rows in the tool's words, and a refused take leaves the bank alone", async () => {
  const { page, problems } = await openPage();
  const cases = [
    { key: 'slot:4', take: 'short.wav', kind: 'bad' },
    { key: 'band:5', take: 'short.wav', kind: 'bad', args: ['--slots', '13,14,15'] },
    { key: 'slot:10', take: 'roar.wav', kind: 'bad', step: '3', args: ['--slot', '10', '--band-step', '3'] },
    { key: 'slot:12', take: 'quiet.wav', kind: 'warn' },
  ];
  for (const c of cases) {
    await setField(page, 'prepare-band-step', c.step || '');
    const before = await bank(page);
    await give(page, c.key, c.take, 'drop');
    const native = nativeFit([c.take, ...(c.args || ['--slot', c.key.slice(5)])]);
    const row = await page.$eval(`#prepare-rows tr[data-row="${c.key}"] .prepare-message`, (cell) => [...cell.children].map((line) => ({ text: line.textContent, kind: line.className })));
    if (c.kind === 'bad') {
      assert.equal(native.status, 2);
      assert.deepEqual(row, [{ text: `refused (exit status 2): ${native.stderr.trim().replace(/^gearwind fit: /, '')}`, kind: 'bad' }], c.key);
      assert.deepEqual(await bank(page), before, c.key);
    } else {
      assert.equal(native.status, 0, native.stderr);
      assert.deepEqual(row.slice(1), native.report.slots[0].warnings.map((text) => ({ text, kind: 'warn' })), c.key);
      assert.ok(row.length > 1, 'the quiet cue is warned of');
    }
  }
  // Two cues of one name would be one file in fit's folder: refused.
  {
    const before = await bank(page);
    const start = await finished(page);
    await page.evaluate(async (files) => {
      const bytes = (data) => Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      await studio.prepare.take('roar-up', { name: 'cue.wav', bytes: bytes(files.whine) });
      await studio.prepare.take('roar-down', { name: 'cue.wav', bytes: bytes(files.clunk) });
      await studio.prepare.take('roar', { name: 'roar.wav', bytes: bytes(files.roar) });
    }, { whine: asBase64(takes['whine.wav']), clunk: asBase64(takes['clunk.wav']), roar: asBase64(takes['roar.wav']) });
    await settle(page, start, 3);
    assert.deepEqual((await page.evaluate(() => studio.prepare.state().messages.roar))[0],
      { text: 'The whine and the clunk are two files both called cue.wav: rename one of them and drop it again.', kind: 'bad' });
    assert.deepEqual(await bank(page), before);
  }

  // A file too large for a take is said beside its row, unread.
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    const mebibyte = new Uint8Array(1 << 20);
    transfer.items.add(new File(Array.from({ length: 257 }, () => mebibyte), 'video.wav'));
    document.querySelector('.prepare-drop[data-target="slot:3"]').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  });
  assert.deepEqual(await page.evaluate(() => studio.prepare.state().messages['slot:3']),
    [{ text: 'video.wav is 257 MiB, above the 256 MiB a take may have here; cut it shorter first.', kind: 'bad' }]);

  // A loudness target that is not a number is said beside the settings,
  // and nothing is fitted.
  await setField(page, 'prepare-band-step', '');
  await page.click('#prepare-loudness');
  await page.type('#prepare-loudness', '--');
  const before = await bank(page);
  const start = await finished(page);
  await page.evaluate((data) => studio.prepare.take('slot:1', { name: 'roar.wav', bytes: Uint8Array.from(atob(data), (c) => c.charCodeAt(0)) }), asBase64(takes['roar.wav']));
  await settle(page, start);
  assert.match(await page.$eval('#prepare-settings-error', (p) => p.textContent), /^The loudness target is not a number/);
  assert.equal(await page.$eval('#prepare-loudness', (field) => field.getAttribute('aria-invalid')), 'true');
  assert.deepEqual(await bank(page), before);
  assert.deepEqual(problems, []);
  await page.close();
});
