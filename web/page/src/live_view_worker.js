// The live view's Worker: the same live session as the audio worklet's,
// run beside it from the same inputs (the sounds, the timing and every
// control at the gauge's frame the worklet applied it at), so that it
// makes the same device calls. From it come what the page shows and keeps:
// the gear's state, the trace and snapshot rows, the timeline's layout, and
// the latencies of band changes. The sound never waits for any of it.
//
// Before the sound is on there is no worklet: the session here stands
// idle, so that the page shows the gauge as installed.
import { LiveWindowSeconds, OutputRate, bandOf, useSpeedBands } from './constants.js';
import { engineFactory, wrapEngine } from './engine.js';

// The most frames mixed in one call: within the engine's mix buffer.
const MaxMixFrames = 1 << 16;

let factory = null;
// The instance of the session to come, made as soon as the engine came.
let made = null;
let engine = null;
let M = null;
const soundSets = new Map(); // id: the Sound folder's files
const soundWaiters = new Map();
const session = {
  started: false, startedAt: 0, frames: 0, airspeed: 0, audioMs: 0, silentQuanta: 0,
  traceRows: 0, snapshotRows: 0, latencies: [], waiting: null, lastPublish: 0, lastView: 0, failed: false,
  viewWhole: false, viewState: null, changed: false,
};
let pendingTrace = [];
let pendingSnapshots = [];

function soundsOf(id) {
  if (soundSets.has(id)) return Promise.resolve(soundSets.get(id));
  return new Promise((resolve) => soundWaiters.set(id, resolve));
}

// A fresh simulator with the sounds and settings given.
async function fresh(setup) {
  const sounds = await soundsOf(setup.soundsId);
  const instance = made || factory();
  made = null;
  engine = wrapEngine(await instance);
  M = engine.M;
  useSpeedBands(engine.speedBands());
  engine.writeSounds(sounds);
  engine.liveStart(setup.rate, setup.travel);
  M._studio_live_set(setup.lever, setup.airspeed);
  Object.assign(session, { frames: 0, airspeed: setup.airspeed, traceRows: 0, snapshotRows: 0, waiting: null });
  // Only the newest set can still be asked for.
  for (const id of soundSets.keys()) if (id < setup.soundsId) soundSets.delete(id);
}

function fail(message) {
  session.failed = true;
  self.postMessage({ op: 'failed', message });
}

function mixTo(frame) {
  while (!session.failed && session.frames < frame) {
    const frames = Math.min(frame - session.frames, MaxMixFrames);
    if (!M._studio_live_mix(frames)) fail(engine.message());
    session.frames += frames;
  }
}

async function apply(entry) {
  if (entry.op === 'set') {
    // A band change with the gear down and locked is timed from the
    // moment it was asked for until the update that starts the new roar.
    const phase = engine.liveState().phaseName;
    if (bandOf(session.airspeed) !== bandOf(entry.airspeed) && bandOf(entry.airspeed) > 0 && phase === 'Extended')
      session.waiting = { stamp: entry.stamp, rate: engine.liveState().rate };
    M._studio_live_set(entry.lever, entry.airspeed);
    session.airspeed = entry.airspeed;
  } else if (entry.op === 'timing') {
    M._studio_live_timing(entry.rate, entry.travel);
  } else if (entry.op === 'sounds') {
    engine.writeSounds(await soundsOf(entry.id));
    M._studio_live_reinstall();
    publish(true);
    self.postMessage({ op: 'reinstalled', id: entry.id, ok: entry.ok, message: entry.message || '', state: engine.liveState(), started: true });
  }
}

function takeRows() {
  const trace = engine.text(M._studio_live_trace_since(session.traceRows)).split('\n').filter(Boolean);
  session.traceRows += trace.length;
  for (const line of trace) {
    pendingTrace.push(line);
    const [update, , , call, value] = line.split(',');
    if (session.waiting && call === 'Play' && value === '1') {
      const frames = M._studio_live_update_frame(Number(update)) - session.waiting.stamp;
      session.latencies.push({ frames, ms: (frames / OutputRate) * 1000, updatePeriodMs: 1000 / session.waiting.rate });
      session.waiting = null;
    }
  }
  const shots = engine.text(M._studio_live_snapshots_since(session.snapshotRows)).split('\n').filter(Boolean);
  session.snapshotRows += shots.length;
  for (const line of shots) pendingSnapshots.push(line);
}

// Reports keep what scripts read fresh; the page draws when one brings a
// strip of the timeline. Each strip costs the page a frame: one comes
// every ChangingStripMs while the picture shows something new (device
// calls, the gear travelling, the controls moved), and at a slower pace
// while it only moves the lanes on.
const PublishEveryMs = 100;
const ChangingStripMs = 300;
const SteadyStripMs = 450;

// What a strip would show that the last one did not.
function changedSince(shown, state, calls) {
  return calls > 0 || !shown || shown.position !== state.position || shown.lever !== state.lever || shown.airspeed !== state.airspeed;
}

function publish(force) {
  const now = performance.now();
  if (!force && now - session.lastPublish < PublishEveryMs) return;
  session.lastPublish = now;
  takeRows();
  const state = engine.liveState();
  const message = {
    op: 'report',
    state,
    trace: pendingTrace,
    snapshots: pendingSnapshots,
    stats: {
      underruns: session.silentQuanta, played: session.frames, produced: session.frames,
      audioMs: session.audioMs, wallMs: session.started ? now - session.startedAt : 0,
      latencies: session.latencies.slice(),
    },
    started: session.started,
  };
  session.changed = session.changed || changedSince(session.viewState, state, pendingTrace.length);
  pendingTrace = [];
  pendingSnapshots = [];
  // The timeline's new strip; the page scrolls what it drew and draws it,
  // with the rest of what it shows.
  if (now - session.lastView > (session.changed ? ChangingStripMs : SteadyStripMs) || force || session.viewWhole) {
    session.lastView = now;
    session.viewState = state;
    session.changed = false;
    message.view = JSON.parse(engine.text(M._studio_live_view(LiveWindowSeconds, session.viewWhole ? 1 : 0)));
    session.viewWhole = false;
  }
  self.postMessage(message);
}

// What the worklet says, in order.
async function fromAudio(d) {
  if (d.op === 'begin') {
    await fresh(d);
    session.started = true;
    session.startedAt = performance.now();
    publish(true);
  } else if (d.op === 'progress') {
    if (session.failed) return;
    for (const entry of d.log) {
      mixTo(entry.frame);
      await apply(entry);
    }
    mixTo(d.frames);
    session.audioMs = d.audioMs;
    session.silentQuanta = d.silentQuanta;
    publish(false);
  } else if (d.op === 'failed') {
    fail(d.message);
  }
}

// Messages are handled one after another, so that none finds the engine
// still starting.
let handled = Promise.resolve();
const inOrder = (work) => {
  handled = handled.then(work).catch((error) => fail(String((error && error.message) || error)));
};

self.onmessage = (event) => {
  const d = event.data;
  if (d.op === 'engine') {
    factory = engineFactory(d);
    made = factory();
  } else if (d.op === 'view-whole') session.viewWhole = true;
  else if (d.op === 'sounds') {
    // Kept apart from the other messages: the worklet's log may name a
    // set before its turn comes.
    soundSets.set(d.id, d.files);
    const waiter = soundWaiters.get(d.id);
    soundWaiters.delete(d.id);
    if (waiter) waiter(d.files);
  } else if (d.op === 'idle')
    inOrder(async () => {
      if (session.started) return;
      await fresh(d);
      publish(true);
      if (d.reply !== undefined) self.postMessage({ op: 'reinstalled', id: d.reply, ok: true, message: '', state: engine.liveState(), started: false });
    });
  else if (d.op === 'audio') d.port.onmessage = (message) => inOrder(() => fromAudio(message.data));
};
