// The studio's speed figures, each the median of 5 in one run: the engine
// mixing the ten-minute flight in the browser (in the page's Worker, no
// file written) beside the same engine natively (render_bench, run in turn
// with the browser's runs), the check of the fifteen demo slots with their
// level figures, fit of a take into the five loops beside gearwind fit of
// it, how soon the page is ready, the share of real time the live sound
// costs the audio thread, and the share of a core the whole browser takes
// while the page flies (QUAV_SPEED_ONLY=flying measures only that). Then
// the gaps in the live sound, heard by a recorder on the page's output, in
// 60 s of flight beside three ten-minute renders: with the browser free,
// and with it kept on 2 cores beside two busy loops.
//
//   node web/tests/speed.cjs      (after the native and web presets are built;
//                                  QUAV_SPEED_VERBOSE=1 prints every run;
//                                  QUAV_BROWSER=firefox measures Firefox ESR;
//                                  QUAV_SPEED_ONLY=engine only the five
//                                  launches: engine, page ready, check, fit;
//                                  QUAV_STUDIO and QUAV_NATIVE_BUILD measure
//                                  another build's page and native tools)
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const harness = require('./harness.cjs');
const wav = require('./wav_fixtures.cjs');

const root = path.resolve(__dirname, '../..');
const nativeBuild = path.resolve(process.env.QUAV_NATIVE_BUILD || path.join(root, 'build/native'));
const flight = fs.readFileSync(path.join(root, 'tools/scenarios/ten_minutes.scn'), 'utf8');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// 60 s of flight across the bands with the gear down, three ten-minute
// renders started at its start; what the recorder on the output heard.
async function flightGaps(url, cores) {
  const busy = cores ? [1, 2].map(() => spawn('taskset', ['-c', cores, process.execPath, '-e', 'for (;;) {}'], { stdio: 'ignore' })) : [];
  const browser = await harness.launch({ cores });
  try {
    const { page } = await harness.open(browser, url, { tap: true });
    await page.evaluate(() => studio.live.set({ lever: 'down', airspeed: 170 }));
    await page.waitForFunction(() => { const s = studio.live.state(); return s && s.phaseName === 'Extended' && s.sounding.length > 0; }, { timeout: 30000 });
    await harness.armTap(page);
    await page.evaluate((text) => {
      window.renders = Promise.all([1, 2, 3].map(() => studio.render(text, 'ten_minutes.scn')));
    }, flight);
    const t0 = Date.now();
    for (let i = 0; Date.now() - t0 < 60000; i++) {
      await page.evaluate((knots) => studio.live.set({ airspeed: knots }), [185, 165, 145, 125, 105][i % 5]);
      await sleep(2000);
    }
    const heard = await harness.readTap(page);
    const stats = await page.evaluate(() => studio.live.stats());
    await page.evaluate(() => window.renders.then(() => true));
    return { ...heard, underruns: stats.underruns };
  } finally {
    await browser.close();
    for (const loop of busy) loop.kill();
  }
}

// The share of one core all the browser's processes take while the page
// flies, visible, its live view drawing: 30 s, gear down, across the bands.
async function flyingCpu(url) {
  const browser = await harness.launch();
  try {
    const { page } = await harness.open(browser, url);
    await page.evaluate(() => studio.live.set({ lever: 'down', airspeed: 170 }));
    await page.waitForFunction(() => { const s = studio.live.state(); return s && s.phaseName === 'Extended' && s.sounding.length > 0; }, { timeout: 30000 });
    await page.$eval('#live-timeline', (view) => view.scrollIntoView());
    const visible = await page.evaluate(() => document.visibilityState);
    if (visible !== 'visible') throw new Error(`the page is ${visible}, not visible`);
    const cpu0 = harness.browserCpuSeconds(browser);
    const t0 = Date.now();
    for (let i = 0; Date.now() - t0 < 30000; i++) {
      await page.evaluate((knots) => studio.live.set({ airspeed: knots }), [185, 165, 145, 125, 105][i % 5]);
      await sleep(2000);
    }
    return (100 * (harness.browserCpuSeconds(browser) - cpu0)) / ((Date.now() - t0) / 1000);
  } finally {
    await browser.close();
  }
}

(async () => {
  if (process.env.QUAV_SPEED_ONLY === 'flying') {
    const { server, url } = await harness.serve();
    const shares = [];
    for (let i = 0; i < 3; i++) shares.push(await flyingCpu(url));
    server.close();
    if (process.env.QUAV_SPEED_VERBOSE) console.log('flying: ' + shares.map((x) => x.toFixed(1) + ' %').join(', '));
    console.log(`| Studio page in ${harness.browserName === 'firefox' ? 'Firefox' : 'Chromium'} while flying, all its processes | ${median(shares).toFixed(1)} % of one core | 30 s from /proc, page visible, gear down, airspeed changed every 2 s; the median of 3 launches |`);
    return;
  }
  // The native engine's time for the same flight, one bench run of its
  // own; taken in turn with the browser's, so that both see the machine in
  // the same state (on a shared machine, minutes apart can differ twofold).
  const nativeOnce = () => {
    const bench = spawnSync(path.join(nativeBuild, 'tools/render/render_bench'),
      ['--benchmark_repetitions=1', '--benchmark_min_warmup_time=0.3', '--benchmark_format=json'],
      { encoding: 'utf8' });
    if (bench.status !== 0) throw new Error('render_bench failed: ' + bench.stderr);
    return JSON.parse(bench.stdout).benchmarks[0].real_time;
  };

  // A 10-second 24-bit stereo take at 48 kHz into the five loops at a
  // loudness target: resampling, the section search, the loudness and true
  // peak of every loop. gearwind fit's time is the command's, start to end.
  const take = wav.take({ rate: 48000, channels: 2, bits: 24, seconds: 10 });
  const fitOptions = { slots: [1, 4, 7, 10, 13], options: { loudness: -20 } };
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-speed-'));
  fs.writeFileSync(path.join(scratch, 'roar.wav'), take);
  const nativeFitOnce = () => {
    fs.rmSync(path.join(scratch, 'Sound'), { recursive: true, force: true });
    fs.mkdirSync(path.join(scratch, 'Sound'));
    const t0 = process.hrtime.bigint();
    const run = spawnSync(path.join(nativeBuild, 'gearwind'),
      ['fit', 'roar.wav', '--slots', '1,4,7,10,13', '--loudness', '-20', '-o', 'Sound', '--json'], { cwd: scratch });
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (run.status !== 0) throw new Error('gearwind fit failed: ' + run.stderr);
    return ms;
  };
  const pageFitOnce = (page) => page.evaluate(async (data, request) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const t0 = performance.now();
    await studio.fit({ name: 'roar.wav', bytes, ...request });
    return performance.now() - t0;
  }, take.toString('base64'), fitOptions);
  const checkOnce = (page) => page.evaluate(async () => {
    const t0 = performance.now();
    const report = await studio.check();
    if (!report.every((slot) => slot.levels)) throw new Error('a slot without its level figures');
    return performance.now() - t0;
  });

  const { server, url } = await harness.serve();
  // The engine's speed on a silent page, so that the live gauge does not
  // share the machine with it. On a shared (virtual) machine one launch of
  // the browser may run its Worker at twice the time of the next, for the
  // whole of its life: so each round is a browser launched afresh, and the
  // medians are taken over launches.
  const mixOnce = async (page) =>
    (await page.evaluate((text) => studio.mixOnly(text, 'ten_minutes.scn'), flight)).ms;
  const ready = [];
  const firsts = [];
  const mix = [];
  const natives = [];
  const ratios = [];
  const checks = [];
  const fits = [];
  const nativeFits = [];
  const fitRatios = [];
  for (let i = 0; i < 5; i++) {
    const quiet = await harness.launch({ sound: false });
    const { page } = await harness.open(quiet, url);
    ready.push(await page.evaluate(() => studio.readyMs));
    // The browser compiles the engine's hot code fully only after it has
    // run a while: three runs warm it up, and the first is reported too.
    firsts.push(await mixOnce(page));
    await mixOnce(page);
    await mixOnce(page);
    natives.push(nativeOnce());
    mix.push(await mixOnce(page));
    ratios.push(natives[i] / mix[i]);
    await checkOnce(page);
    await checkOnce(page);
    checks.push(await checkOnce(page));
    await pageFitOnce(page);
    nativeFits.push(nativeFitOnce());
    fits.push(await pageFitOnce(page));
    fitRatios.push(nativeFits[i] / fits[i]);
    await quiet.close();
    if (process.env.QUAV_SPEED_VERBOSE)
      console.log(`launch ${i + 1}: ready ${ready[i].toFixed(0)} ms, first run ${firsts[i].toFixed(1)} ms, ` +
                  `native ${natives[i].toFixed(1)} ms, browser ${mix[i].toFixed(1)} ms, check ${checks[i].toFixed(1)} ms, ` +
                  `fit ${fits[i].toFixed(1)} ms (native ${nativeFits[i].toFixed(1)} ms)`);
  }
  const first = median(firsts);
  const native = median(natives);
  const web = median(mix);
  const name = harness.browserName === 'firefox' ? 'Firefox' : 'Chromium';
  const engineRows = () => {
    console.log(`| Studio engine in ${name}, 10 min flight, mixing only | ${web.toFixed(1)} ms (${(600000 / web).toFixed(0)}× real time) | ${median(ratios).toFixed(2)} × the native engine (${native.toFixed(1)} ms; the median of the five launches' ratios) |`);
    console.log(`| Studio engine in ${name}, the same, first run of a fresh page | ${first.toFixed(1)} ms | ${(native / first).toFixed(2)} × the native engine |`);
  };
  const laterRows = () => {
    console.log(`| Studio page ready (engine, demo sounds, bank) | ${median(ready).toFixed(0)} ms | |`);
    console.log(`| Studio check in ${name}, the 15 demo slots with their level figures (a fresh engine in the Worker) | ${median(checks).toFixed(1)} ms | |`);
    console.log(`| Studio fit in ${name}, 10 s 24-bit stereo 48 kHz take into the five loops at -20 LUFS | ${median(fits).toFixed(0)} ms | ${median(fitRatios).toFixed(2)} × gearwind fit natively (${median(nativeFits).toFixed(0)} ms, the whole command; the median of the five launches' ratios) |`);
  };
  if (process.env.QUAV_SPEED_ONLY === 'engine') {
    server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
    console.log('| What | Speed | Beside it |');
    console.log('| --- | --- | --- |');
    engineRows();
    laterRows();
    return;
  }
  const browser = await harness.launch();
  const { page } = await harness.open(browser, url);
  const share = [];
  for (let i = 0; i < 5; i++) {
    await page.evaluate(() => studio.live.restart());
    await page.evaluate(() => studio.live.set({ lever: 'down', airspeed: 170 }));
    await new Promise((resolve) => setTimeout(resolve, 10000));
    const stats = await page.evaluate(() => studio.live.stats());
    share.push((100 * stats.audioMs) / stats.wallMs);
  }
  await browser.close();
  const flying = [];
  for (let i = 0; i < 3; i++) flying.push(await flyingCpu(url));
  const free = await flightGaps(url, null);
  const twoCores = await flightGaps(url, '0,1');
  server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
  const gaps = (g) => `${g.runs} gaps of silence (${(1000 * g.silentFrames / 44100).toFixed(1)} ms in all) in ${(g.frames / 44100).toFixed(1)} s heard; ${g.underruns} quanta left empty by the gauge`;
  console.log('| What | Speed | Beside it |');
  console.log('| --- | --- | --- |');
  engineRows();
  console.log(`| Studio live sound (mixing on the audio thread) | ${median(share).toFixed(2)} % of real time | gear down, roar looping, 10 s runs |`);
  console.log(`| Studio page in ${name} while flying, all its processes | ${median(flying).toFixed(1)} % of one core | 30 s from /proc, page visible, gear down, airspeed changed every 2 s; the median of 3 launches |`);
  laterRows();
  console.log(`| Studio live sound in ${name}, 60 s of flight beside three 10 min renders | ${gaps(free)} | |`);
  console.log(`| The same, the browser on 2 cores beside two busy loops | ${gaps(twoCores)} | |`);
})().catch((error) => {
  console.error('speed.cjs: ' + error.message);
  process.exit(1);
});
