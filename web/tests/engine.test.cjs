// The engine under node, without a browser: its number writer against the
// native standard library's std::to_chars on a corpus of doubles, since the
// trace's tick column must come out byte for byte the same.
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
