// The request Worker: a fresh engine instance for every request.
import { engineFactory, wrapEngine } from './engine.js';

let factory = null;
// The next request's instance, made while the Worker waits for it.
let next = null;

function freshInstance() {
  const instance = next || factory();
  next = null;
  return instance;
}

self.onmessage = async (event) => {
  const { op, id, sounds } = event.data;
  if (op === 'engine') {
    factory = engineFactory(event.data);
    next = factory();
    return;
  }
  // The demo sounds, kept for the warm-up below (the reply hands its own
  // over).
  let demo = [];
  try {
    let engine = wrapEngine(await freshInstance());
    engine.writeSounds(sounds || []);
    let result = run(engine, event.data);
    if (engine.cutShort()) {
      engine = wrapEngine(await factory());
      engine.guardEachCall();
      engine.writeSounds(sounds || []);
      result = run(engine, event.data);
    }
    if (op === 'demo-sounds') demo = result.value.map((file) => ({ name: file.name, bytes: file.bytes.slice() }));
    self.postMessage({ id, result: result.value }, result.transfer);
  } catch (error) {
    self.postMessage({ id, error: String((error && error.message) || error) });
  }
  if (!next) next = factory();
  // A warm-up that fails costs nothing but its time: the request that
  // meets the same fault reports it.
  if (op === 'demo-sounds') await warmUp(demo).catch(() => {});
};

// The browser compiles a function fully only once it has run a while, and
// then for every instance of the module, in every Worker and the worklet:
// a short flight mixed on a spare instance while the page starts, so that
// the first render runs at nearly the speed of the later ones.
async function warmUp(sounds) {
  const engine = wrapEngine(await factory());
  engine.writeSounds(sounds);
  engine.mixOnly(engine.demoScenario(), 'overview_cycle.scn');
}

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
  else if (op === 'demo-sounds') {
    result = engine.demoSounds();
    for (const file of result) transfer.push(file.bytes.buffer);
  }
  else throw new Error('unknown request ' + op);
  return { value: result, transfer };
}
