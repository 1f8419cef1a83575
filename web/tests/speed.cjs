// The studio's speed figures, each the median of 5 in one run: the engine
// mixing the ten-minute flight in Chromium (in the page's Worker, no file
// written) beside the same engine natively (render_bench), how soon the
// page is ready, and the share of real time the live sound costs the page.
//
//   node web/tests/speed.cjs      (after the native and web presets are built)
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const harness = require('./harness.cjs');

const root = path.resolve(__dirname, '../..');
const flight = fs.readFileSync(path.join(root, 'tools/scenarios/ten_minutes.scn'), 'utf8');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

(async () => {
  const bench = spawnSync(path.join(root, 'build/native/tools/render_bench'),
    ['--benchmark_repetitions=5', '--benchmark_report_aggregates_only=true', '--benchmark_format=json'],
    { encoding: 'utf8' });
  if (bench.status !== 0) throw new Error('render_bench failed: ' + bench.stderr);
  const native = JSON.parse(bench.stdout).benchmarks.find((b) => b.aggregate_name === 'median').real_time;

  const { server, url } = await harness.serve();
  // The engine's speed on a silent page, so that the live gauge does not
  // share the machine with it.
  const quiet = await harness.launch({ sound: false });
  const ready = [];
  let page;
  for (let i = 0; i < 5; i++) {
    if (page) await page.close();
    ({ page } = await harness.open(quiet, url));
    ready.push(await page.evaluate(() => studio.readyMs));
  }
  // The browser compiles the engine's hot code fully only after it has run
  // a while: the first three runs warm it up, and the first is reported too.
  const mixOnce = async () => (await page.evaluate((text) => studio.mixOnly(text, 'ten_minutes.scn'), flight)).ms;
  const first = await mixOnce();
  await mixOnce();
  await mixOnce();
  const mix = [];
  for (let i = 0; i < 5; i++) mix.push(await mixOnce());
  await quiet.close();
  const browser = await harness.launch();
  ({ page } = await harness.open(browser, url));
  const share = [];
  for (let i = 0; i < 5; i++) {
    await page.evaluate(() => studio.live.restart());
    await page.evaluate(() => studio.live.set({ lever: 'down', airspeed: 170 }));
    await new Promise((resolve) => setTimeout(resolve, 10000));
    const stats = await page.evaluate(() => studio.live.stats());
    share.push((100 * stats.audioMs) / stats.wallMs);
  }
  await browser.close();
  server.close();
  const web = median(mix);
  console.log('| What | Speed | Beside it |');
  console.log('| --- | --- | --- |');
  console.log(`| Studio engine in Chromium, 10 min flight, mixing only | ${web.toFixed(1)} ms (${(600000 / web).toFixed(0)}× real time) | ${(native / web).toFixed(2)} × the native engine (${native.toFixed(1)} ms) |`);
  console.log(`| Studio engine in Chromium, the same, first run of a fresh page | ${first.toFixed(1)} ms | ${(native / first).toFixed(2)} × the native engine |`);
  console.log(`| Studio live sound (mixing and messaging, in the page) | ${median(share).toFixed(2)} % of real time | gear down, roar looping, 10 s runs |`);
  console.log(`| Studio page ready (engine, demo sounds, bank) | ${median(ready).toFixed(0)} ms | |`);
})().catch((error) => {
  console.error('speed.cjs: ' + error.message);
  process.exit(1);
});
