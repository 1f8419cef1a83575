// The request Worker: a fresh engine instance for every request.
import { engineFactory, wrapEngine } from './engine.js';

let factory = null;

// A render's stretches of audio: about 4 MiB each. The page acknowledges
// each stretch once it has put it away; at most two wait unacknowledged, so
// that a disk slower than the mixer holds the render back rather than the
// page's memory.
const StretchFrames = 1 << 20;
const InFlight = 2;
const acks = new Map(); // request id -> {count, wake}

function acknowledged(id, count) {
  const entry = acks.get(id);
  return new Promise((resolve) => {
    if (entry.count >= count) resolve();
    else entry.wake = () => entry.count >= count && resolve();
  });
}

// Renders one part of a flight in this fresh instance, posting its
// stretches as {id, stretch} and answering with the part's figures.
async function renderPart(id, engine, { names, title, part, prior }) {
  const failed = engine.renderStart(names, title, part, prior);
  if (failed) return failed;
  acks.set(id, { count: 0, wake: null });
  try {
    for (let sent = 1; ; sent++) {
      const stretch = engine.renderStep(StretchFrames);
      if (stretch.error) return stretch;
      self.postMessage({ id, stretch, sent }, [stretch.audio.buffer]);
      if (!stretch.more) break;
      if (sent >= InFlight) await acknowledged(id, sent - InFlight + 1);
    }
  } finally {
    acks.delete(id);
  }
  return engine.renderFinish();
}

self.onmessage = async (event) => {
  const { op, id, sounds, input, name, slot, frames, bytes, options } = event.data;
  if (op === 'engine') {
    factory = engineFactory(event.data);
    return;
  }
  if (op === 'ack') {
    const entry = acks.get(id);
    if (entry) {
      entry.count = event.data.count;
      if (entry.wake) entry.wake();
    }
    return;
  }
  try {
    const engine = wrapEngine(await factory());
    engine.writeSounds(sounds || []);
    let result;
    const transfer = [];
    if (op === 'check') result = engine.check();
    else if (op === 'text-refusal') result = engine.textRefusal(bytes, name);
    else if (op === 'render-plan') {
      engine.writeInputs(event.data.inputs);
      result = engine.renderPlan(event.data.inputs.map((file) => file.name));
    } else if (op === 'render-part') {
      engine.writeInputs(event.data.inputs);
      result = await renderPart(id, engine, event.data);
    } else if (op === 'wav-header') result = engine.wavHeader(frames);
    else if (op === 'audition') {
      result = engine.audition(slot, frames);
      if (result) transfer.push(result.buffer);
    } else if (op === 'fit') {
      result = engine.fit(name, bytes, options);
      for (const file of result.files || []) transfer.push(file.bytes.buffer);
    } else if (op === 'mix-only') result = engine.mixOnly(input, name);
    else throw new Error('unknown request ' + op);
    self.postMessage({ id, result }, transfer);
  } catch (error) {
    self.postMessage({ id, error: String((error && error.message) || error) });
  }
};
