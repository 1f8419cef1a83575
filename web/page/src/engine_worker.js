// The request Worker: a fresh engine instance for every request.
import { engineFactory, wrapEngine } from './engine.js';

let factory = null;

self.onmessage = async (event) => {
  const { op, id, sounds } = event.data;
  if (op === 'engine') {
    factory = engineFactory(event.data);
    return;
  }
  try {
    let engine = wrapEngine(await factory());
    engine.writeSounds(sounds || []);
    let result = run(engine, event.data);
    if (engine.cutShort()) {
      engine = wrapEngine(await factory());
      engine.guardEachCall();
      engine.writeSounds(sounds || []);
      result = run(engine, event.data);
    }
    self.postMessage({ id, result: result.value }, result.transfer);
  } catch (error) {
    self.postMessage({ id, error: String((error && error.message) || error) });
  }
};

function run(engine, { op, input, name, slot, frames, bytes, options }) {
  let result;
  const transfer = [];
  if (op === 'check') result = engine.check();
  else if (op === 'render') {
    result = engine.render(input, name);
    if (result.wav) transfer.push(result.wav.buffer);
  } else if (op === 'audition') {
    result = engine.audition(slot, frames);
    if (result) transfer.push(result.buffer);
  } else if (op === 'fit') {
    result = engine.fit(name, bytes, options);
    for (const file of result.files || []) transfer.push(file.bytes.buffer);
  } else if (op === 'mix-only') result = engine.mixOnly(input, name);
  else throw new Error('unknown request ' + op);
  return { value: result, transfer };
}
