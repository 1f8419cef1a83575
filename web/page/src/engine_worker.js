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

// A render's stretches of audio: about 1 MiB each, with their trace rows
// and events on the same buffer. The page acknowledges each stretch once it
// has put it away, handing its buffer back for the next; at most two wait
// unacknowledged, so that a disk slower than the mixer holds the render
// back rather than the page's memory, and the same few buffers carry the
// whole flight.
const StretchFrames = 1 << 18;
const InFlight = 2;
const acks = new Map(); // request id -> {count, wake}
const spare = []; // buffers handed back

function acknowledged(id, count) {
  const entry = acks.get(id);
  return new Promise((resolve) => {
    if (entry.count >= count) resolve();
    else entry.wake = () => entry.count >= count && resolve();
  });
}

// Renders one part of a flight in engine, posting its stretches as {id,
// stretch, sent} (sent.count counts them over the flight); gives the part's
// figures, entries saying whether its events had any. Each step is guarded
// as one job: a trap that cuts one short leaves the instance unusable, so
// the part is rendered again on a fresh instance that guards each call,
// through the stretches already sent (the same steps give the same
// stretches) and on from the one cut short, which then tells of the trap
// in the host's words.
async function renderSection(id, first, names, title, part, prior, sent, { sounds, inputs }) {
  let engine = first;
  const failed = engine.renderStart(names, title, part, prior);
  if (failed) return failed;
  let entries = false;
  for (let steps = 0; ; steps++) {
    let stretch = engine.renderStep(StretchFrames, spare.pop());
    if (stretch.error && engine.cutShort()) {
      engine = wrapEngine(await factory());
      engine.guardEachCall();
      engine.writeSounds(sounds || []);
      engine.writeInputs(inputs);
      const again = engine.renderStart(names, title, part, prior);
      if (again) return again;
      for (let k = 0; k < steps && !stretch.error; k++) stretch = engine.renderStep(StretchFrames);
      if (!stretch.error) stretch = engine.renderStep(StretchFrames, spare.pop());
    }
    if (stretch.error) return stretch;
    entries = entries || stretch.events.length > 0;
    self.postMessage({ id, stretch, sent: ++sent.count }, [stretch.audio]);
    if (!stretch.more) break;
    if (sent.count >= InFlight) await acknowledged(id, sent.count - InFlight + 1);
  }
  return { ...engine.renderFinish(), entries };
}

// The parts a flight renders in: the module loaded afresh is a fresh one,
// so each part after such a join renders in a fresh engine.
function partsOf(plan) {
  const parts = [{ from: 0, fromTime: plan.start, until: -1, untilTime: plan.end, join: null }];
  for (const join of plan.joins) {
    if (join.kind !== 'fresh-module') continue;
    const before = parts[parts.length - 1];
    before.until = join.update;
    before.untilTime = join.time;
    parts.push({ from: join.update, fromTime: join.time, until: -1, untilTime: plan.end, join });
  }
  return parts;
}

// Renders the flight of inputs ([{name, bytes}]) with sounds: the WAV's
// header first, as a stretch of its own, then each part's stretches. Gives
// {plan, parts: [{summary, faults, levels, svg, join}]} or {error, status}.
async function renderFlight(id, first, { inputs, sounds, title }) {
  const names = inputs.map((file) => file.name);
  first.writeInputs(inputs);
  const plan = first.renderPlan(names);
  if (plan.error) return plan;
  acks.set(id, { count: 0, wake: null });
  const sent = { count: 0 };
  try {
    const header = first.wavHeader(plan.frames);
    self.postMessage({ id, stretch: { audio: header.buffer, bytes: header.length, trace: new Uint8Array(0), events: new Uint8Array(0) }, sent: ++sent.count }, [header.buffer]);
    const parts = [];
    let prior = null;
    let entries = false;
    for (const part of partsOf(plan)) {
      let engine = first;
      if (part.from > 0) {
        engine = wrapEngine(await freshInstance());
        engine.writeSounds(sounds || []);
        engine.writeInputs(inputs);
      }
      const result = await renderSection(id, engine, names, title, part, prior, sent, { sounds, inputs });
      if (result.error) return result;
      entries = entries || result.entries;
      parts.push({ ...result, join: part.join });
      prior = { samples: result.levels.samples, clipped: result.levels.clipped, peak_dbfs: result.levels.peak_dbfs, entries };
    }
    return { plan, parts };
  } finally {
    acks.delete(id);
  }
}

self.onmessage = async (event) => {
  const { op, id, sounds } = event.data;
  if (op === 'engine') {
    factory = engineFactory(event.data);
    next = factory();
    return;
  }
  if (op === 'ack') {
    if (event.data.buffer) spare.push(event.data.buffer);
    const entry = acks.get(id);
    if (entry) {
      entry.count = event.data.count;
      if (entry.wake) entry.wake();
    }
    return;
  }
  // The demo sounds, kept for the warm-up below (the reply hands its own
  // over).
  let demo = [];
  try {
    let engine = wrapEngine(await freshInstance());
    engine.writeSounds(sounds || []);
    let result;
    if (op === 'render') {
      result = { value: await renderFlight(id, engine, event.data), transfer: [] };
    } else {
      result = run(engine, event.data);
      if (engine.cutShort()) {
        engine = wrapEngine(await factory());
        engine.guardEachCall();
        engine.writeSounds(sounds || []);
        result = run(engine, event.data);
      }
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

function run(engine, { op, input, name, slot, frames, bytes, options, takes }) {
  let result;
  const transfer = [];
  if (op === 'check') result = engine.check();
  else if (op === 'check-view') result = engine.checkView();
  else if (op === 'audition') {
    result = engine.audition(slot, frames);
    if (result) transfer.push(result.buffer);
  } else if (op === 'fit') {
    result = engine.fit(name, bytes, options, takes);
    for (const file of result.files || []) transfer.push(file.bytes.buffer);
  } else if (op === 'mix-only') result = engine.mixOnly(input, name);
  else if (op === 'demo-sounds') {
    result = engine.demoSounds();
    for (const file of result) transfer.push(file.bytes.buffer);
  } else throw new Error('unknown request ' + op);
  return { value: result, transfer };
}
