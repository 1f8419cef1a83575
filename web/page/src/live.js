// The live session: one simulator flown from the page's controls. The
// gauge runs in a Worker of its own (live_worker.js), which mixes into the
// audio worklet's ring; this side starts and restarts it, passes the
// controls on and keeps the flight so far.
import liveWorkerSource from 'bundle:live_worker';
import { audio, whenAudioStarts } from './audio.js';
import { LeverDown, LeverUp, TraceRowsShown } from './constants.js';
import { $, setStatus } from './dom.js';
import { folder } from './folder.js';
import { startWorker } from './workers.js';

// The mixer keeps between LowWaterFrames and LowWaterFrames + ChunkFrames
// ahead of the speakers (17 to 40 ms): enough to ride out a busy machine,
// little enough that a control change is heard at once. Chunks of this
// size keep the messages to the audio thread, which cost far more than the
// mixing, few.
const LowWaterFrames = 768;
const ChunkFrames = 1024;

let engine = null; // {glue, module}
export let live = null;
export const controls = { lever: LeverUp, airspeed: 0 };
// Run on every report of the live gauge and every change of the controls.
export const liveListeners = { report: [], controls: [], trace: [] };

export function useEngine(compiled) {
  engine = compiled;
  whenAudioStarts(() => connectRing());
}

export function startLive() {
  if (live) stopLive();
  const current = {
    worker: startWorker(liveWorkerSource, engine),
    state: null,
    stats: null,
    started: false,
    trace: [],
    snapshots: [],
    traceShown: [],
    svg: '',
    reinstalled: null,
  };
  live = current;
  const begun = new Promise((resolve, reject) => {
    current.worker.onmessage = (event) => {
      const d = event.data;
      if (d.op === 'report') {
        current.state = d.state;
        current.stats = d.stats;
        current.started = d.started;
        for (const line of d.trace) current.trace.push(line);
        for (const line of d.snapshots) current.snapshots.push(line);
        if (d.trace.length) {
          current.traceShown.push(...d.trace);
          if (current.traceShown.length > TraceRowsShown) current.traceShown.splice(0, current.traceShown.length - TraceRowsShown);
          for (const listener of liveListeners.trace) listener(current);
        }
        if (d.svg) current.svg = d.svg;
        for (const listener of liveListeners.report) listener(current);
        resolve();
      } else if (d.op === 'reinstalled') {
        current.state = d.state;
        if (current.reinstalled) current.reinstalled(d);
      } else if (d.op === 'failed') {
        setStatus('The live gauge failed: ' + d.message, 'error');
        reject(new Error(d.message));
      }
    };
  });
  current.worker.postMessage({
    op: 'start', sounds: folder.files, lowWater: LowWaterFrames, chunk: ChunkFrames, rate: Number($('rate').value),
    travel: Number($('travel').value), lever: controls.lever, airspeed: controls.airspeed,
  });
  for (const listener of liveListeners.trace) listener(current);
  if (audio && audio.context.state === 'running') connectRing();
  return begun;
}

function stopLive() {
  if (!live) return;
  live.worker.terminate();
  live = null;
}

// A fresh ring for the live gauge: one end to the worklet, one to the live
// Worker.
function connectRing() {
  if (!live || live.ringConnected) return;
  const channel = new MessageChannel();
  audio.ring.port.postMessage({ ring: channel.port1 }, [channel.port1]);
  live.worker.postMessage({ op: 'ring', port: channel.port2 }, [channel.port2]);
  live.ringConnected = true;
}

// The simulator kills the gauge and installs it again when its sounds
// change; the gauge's own state lives on through that. Resolves to
// {ok, message, state, started}.
export function reinstallLive(files) {
  return new Promise((resolve) => {
    live.reinstalled = (d) => {
      live.reinstalled = null;
      resolve(d);
    };
    live.worker.postMessage({ op: 'sounds', sounds: files });
  });
}

function leverValue(value) {
  if (value === 'up') return LeverUp;
  if (value === 'down') return LeverDown;
  const number = Number(value);
  if (!Number.isFinite(number)) throw new Error(`lever ${value} is not 'up', 'down' or a number`);
  return number;
}

export function setControls(change) {
  const before = controls.airspeed;
  if (change.lever !== undefined) controls.lever = leverValue(change.lever);
  if (change.airspeed !== undefined) {
    const airspeed = Number(change.airspeed);
    if (!Number.isFinite(airspeed)) throw new Error(`airspeed ${change.airspeed} is not a number`);
    controls.airspeed = airspeed;
  }
  for (const listener of liveListeners.controls) listener(controls);
  if (live) live.worker.postMessage({ op: 'set', lever: controls.lever, airspeed: controls.airspeed, before, rate: Number($('rate').value) });
}

export function toggleLever() {
  setControls({ lever: controls.lever >= LeverDown / 2 ? LeverUp : LeverDown });
}

export function setTiming(rate, travel) {
  if (live) live.worker.postMessage({ op: 'timing', rate, travel });
}

const traceHeader = 'update,tick,buffer,call,value';
const snapshotHeader = 'time,tick,airspeed,lever,position';
export const liveTrace = () => (live ? [traceHeader, ...live.trace].join('\n') + '\n' : '');
export const liveSnapshots = () => (live ? [snapshotHeader, ...live.snapshots].join('\n') + '\n' : '');
