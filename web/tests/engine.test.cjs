// The engine under node, without a browser: its number writer against the
// native standard library's std::to_chars on a corpus of doubles, since the
// trace's tick column must come out byte for byte the same; and a render
// with the gauge's calls guarded one by one against one guarded whole.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.resolve(__dirname, '../..');
const engineFile = path.resolve(process.env.QUAV_ENGINE || path.join(root, 'build/web/web/gearwind_engine.js'));
const reference = path.resolve(process.env.QUAV_TO_CHARS || path.join(root, 'build/native/to_chars_reference'));

// Every exponent from random bits, update times, powers of two, and
// numbers near the fixed/scientific change-over.
function corpus() {
  let seed = 0x9e3779b97f4a7c15n;
  const next = () => {
    seed ^= seed << 13n; seed &= 0xffffffffffffffffn;
    seed ^= seed >> 7n;
    seed ^= seed << 17n; seed &= 0xffffffffffffffffn;
    return seed;
  };
  const view = new DataView(new ArrayBuffer(8));
  const values = [0, -0, 1, 0.1, 100, 1e20, 1e21, 1e22, 5e-324, 1.7976931348623157e308, 123456789012345680000];
  for (let i = 0; i < 40000; i++) {
    view.setBigUint64(0, next());
    values.push(view.getFloat64(0));
    values.push(i / 18.2);
    values.push(2 ** ((i % 2098) - 1074));
    values.push(Number(next() % 100000000n) * 10 ** ((i % 40) - 20));
  }
  return values.filter(Number.isFinite);
}

test('the web build writes every double as std::to_chars does natively', async () => {
  const values = corpus();
  const bits = values.map((v) => {
    const view = new DataView(new ArrayBuffer(8));
    view.setFloat64(0, v);
    return view.getBigUint64(0).toString(16);
  });
  const run = spawnSync(reference, { input: bits.join('\n') + '\n', encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.equal(run.status, 0, `${reference}: ${run.error || run.stderr}`);
  const expected = run.stdout.split('\n');
  const M = await require(engineFile)();
  const wrong = [];
  values.forEach((v, i) => {
    const got = M.UTF8ToString(M._studio_format_number(v));
    if (got !== expected[i]) wrong.push(`${bits[i]}: ${got} instead of ${expected[i]}`);
  });
  assert.deepEqual(wrong.slice(0, 10), []);
});

// A render guards its calls into the gauge as one job; after a trap the page
// renders again on an instance that guards each call, which must make the
// same flight into the same bytes.
test('a render guarded call by call comes out as one guarded as a whole', async () => {
  const create = require(engineFile);
  const render = async (eachCall) => {
    const M = await create();
    assert.equal(M._studio_init(), 0);
    assert.equal(M._studio_write_demo_sounds(), 0, M.UTF8ToString(M._studio_message()));
    if (eachCall) M._studio_guard_each_call();
    const text = (value) => {
      const bytes = M.lengthBytesUTF8(value) + 1;
      const pointer = M._malloc(bytes);
      M.stringToUTF8(value, pointer, bytes);
      return pointer;
    };
    // The flight rendered as the page renders it: a stretch at a time.
    M.FS.mkdirTree('/in');
    M.FS.writeFile('/in/overview_cycle.scn', M.UTF8ToString(M._studio_demo_scenario()));
    const names = text(JSON.stringify(['overview_cycle.scn']));
    const planText = M.UTF8ToString(M._studio_render_plan(names));
    assert.notEqual(planText, '', M.UTF8ToString(M._studio_message()));
    const plan = JSON.parse(planText);
    assert.equal(M._studio_render_start(names, text('overview_cycle.scn'), 0, plan.start, -1, plan.end, text('')), 0, M.UTF8ToString(M._studio_message()));
    const audio = [];
    let trace = '';
    let events = '';
    for (let status = 1; status === 1; ) {
      status = M._studio_render_step(1 << 16);
      assert.ok(status >= 0, M.UTF8ToString(M._studio_message()));
      const pointer = M._studio_render_audio();
      audio.push(Buffer.from(M.HEAPU8.slice(pointer, pointer + 2 * M._studio_render_audio_samples())));
      trace += M.UTF8ToString(M._studio_render_trace());
      events += M.UTF8ToString(M._studio_render_events());
    }
    assert.equal(M._studio_cut_short(), 0);
    return { wav: Buffer.concat(audio), trace, events };
  };
  const whole = await render(false);
  const each = await render(true);
  assert.ok(whole.trace.split('\n').length > 10, 'the cycle makes device calls');
  assert.ok(each.wav.equals(whole.wav), 'the WAV files differ');
  assert.equal(each.trace, whole.trace);
  assert.equal(each.events, whole.events);
});
