// The live gauge's Worker: one engine instance, which mixes straight into
// the worklet's ring over a MessagePort, so that the sound never waits for
// the page's own work (drawing, renders, scripts). It reports to the page a
// few times a second; the page keeps the flight so far.
import { OutputRate, bandOf } from './constants.js';
import { engineFactory, wrapEngine } from './engine.js';

let factory = null;
let engine = null;
let M = null;
let ring = null;
const live = {
  started: false, produced: 0, played: 0, underruns: 0, audioMs: 0, startedAt: 0,
  traceRows: 0, snapshotRows: 0, latencies: [], waiting: null, lastPublish: 0, failed: false,
};
let pendingTrace = [];
let pendingSnapshots = [];
let lastSvg = 0;
const state = () => engine.liveState();

function publish(force) {
  const now = performance.now();
  if (!force && now - live.lastPublish < 50) return;
  live.lastPublish = now;
  takeRows();
  const message = {
    op: 'report',
    state: state(),
    trace: pendingTrace,
    snapshots: pendingSnapshots,
    stats: {
      underruns: live.underruns, played: live.played, produced: live.produced,
      audioMs: live.audioMs, wallMs: live.started ? now - live.startedAt : 0,
      latencies: live.latencies.slice(),
    },
    started: live.started,
  };
  pendingTrace = [];
  pendingSnapshots = [];
  if (now - lastSvg > 250 || force) {
    lastSvg = now;
    message.svg = engine.text(M._studio_live_svg(30));
  }
  self.postMessage(message);
}

function takeRows() {
  const trace = engine.text(M._studio_live_trace_since(live.traceRows)).split('\n').filter(Boolean);
  live.traceRows += trace.length;
  for (const line of trace) {
    pendingTrace.push(line);
    const [update, , , call, value] = line.split(',');
    if (live.waiting && call === 'Play' && value === '1') {
      const frames = M._studio_live_update_frame(Number(update)) - live.waiting.played;
      live.latencies.push({ frames, ms: (frames / OutputRate) * 1000, updatePeriodMs: 1000 / live.waiting.rate });
      live.waiting = null;
    }
  }
  const shots = engine.text(M._studio_live_snapshots_since(live.snapshotRows)).split('\n').filter(Boolean);
  live.snapshotRows += shots.length;
  for (const line of shots) pendingSnapshots.push(line);
}

// Mixes whole chunks once the ring holds less than the low water mark.
function feed() {
  if (!live.started || live.failed) return;
  const t0 = performance.now();
  const ahead = live.produced - live.played;
  if (ahead < live.lowWater) {
    const frames = Math.ceil((live.lowWater - ahead) / live.chunk) * live.chunk;
    const pointer = M._studio_live_mix(frames);
    if (!pointer) {
      live.failed = true;
      self.postMessage({ op: 'failed', message: engine.message() });
      return;
    }
    const samples = new Int16Array(M.HEAP16.buffer, pointer, frames * 2);
    const chunk = new Float32Array(frames * 2);
    for (let i = 0; i < chunk.length; i++) chunk[i] = samples[i] / 32768;
    ring.postMessage({ chunk }, [chunk.buffer]);
    live.produced += frames;
  }
  live.audioMs += performance.now() - t0;
  publish(false);
}

// Messages are handled one after another, so that none finds the engine
// still starting.
let handled = Promise.resolve();
self.onmessage = (event) => {
  if (event.data.op === 'engine') {
    factory = engineFactory(event.data);
    return;
  }
  handled = handled.then(() => handle(event.data));
};

async function handle(d) {
  try {
    if (d.op === 'start') {
      engine = wrapEngine(await factory());
      M = engine.M;
      engine.writeSounds(d.sounds);
      live.lowWater = d.lowWater;
      live.chunk = d.chunk;
      engine.liveStart(d.rate, d.travel);
      M._studio_live_set(d.lever, d.airspeed);
      publish(true);
    } else if (d.op === 'ring') {
      ring = d.port;
      ring.onmessage = (report) => {
        live.played = report.data.played;
        live.underruns = report.data.underruns;
        feed();
      };
      live.started = true;
      live.startedAt = performance.now();
      feed();
    } else if (d.op === 'set') {
      if (live.started && bandOf(d.before) !== bandOf(d.airspeed) && bandOf(d.airspeed) > 0 && state().phaseName === 'Extended')
        live.waiting = { played: live.played, rate: d.rate };
      M._studio_live_set(d.lever, d.airspeed);
    } else if (d.op === 'timing') {
      M._studio_live_timing(d.rate, d.travel);
    } else if (d.op === 'sounds') {
      engine.writeSounds(d.sounds);
      const ok = M._studio_live_reinstall() === 0;
      self.postMessage({ op: 'reinstalled', ok, message: ok ? '' : engine.message(), state: state(), started: live.started });
      publish(true);
    }
  } catch (error) {
    self.postMessage({ op: 'failed', message: String((error && error.message) || error) });
  }
}
