// The live session: one simulator flown from the page's controls. Its
// gauge runs in the audio worklet (live_worklet.js), which mixes the sound
// as it is played; the live view's Worker (live_view_worker.js) runs the
// same session beside it for what the page shows. This side starts and
// restarts both, stamps the controls with the audio frame they apply from,
// and keeps the flight so far.
import liveViewSource from 'bundle:live_view_worker';
import { audio, whenAudioStarts } from './audio.js';
import { LeverDown, LeverUp } from './constants.js';
import { $, setStatus } from './dom.js';
import { folder } from './folder.js';
import { startWorker } from './workers.js';

let engine = null; // {glue, module}
let nextSounds = 1;
let nextReply = 1;
export let live = null;
export const controls = { lever: LeverUp, airspeed: 0 };
// Run on every report of the live gauge, on new trace rows and on every
// change of the controls.
export const liveListeners = { report: [], controls: [], trace: [] };

// The update rate and travel time last set, which a fresh gauge starts with.
const timingNow = { rate: 18.2, travel: 6 };

// The view's Worker of the next session, started ahead: a Worker takes
// longer to start than the page takes to make the demo sounds.
let spareWorker = null;

function takeWorker() {
  const worker = spareWorker || startWorker(liveViewSource, engine);
  spareWorker = null;
  return worker;
}

export function useEngine(compiled) {
  engine = compiled;
  spareWorker = startWorker(liveViewSource, engine);
  timingNow.rate = Number($('rate').value);
  timingNow.travel = Number($('travel').value);
  whenAudioStarts(() => connectSound(live));
}

function timing() {
  return { ...timingNow };
}

// Hands the view's Worker a Sound folder, by id, ahead of its use.
function shareSounds(current, files) {
  current.files = files;
  current.soundsId = nextSounds++;
  current.worker.postMessage({ op: 'sounds', id: current.soundsId, files });
}

export function startLive() {
  if (live) stopLive();
  const current = {
    worker: takeWorker(),
    node: null,
    state: null,
    stats: null,
    started: false,
    trace: [],
    snapshots: [],
    views: [], // the timeline's pictures not yet drawn, whole or strips
    replies: new Map(),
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
        if (d.trace.length) for (const listener of liveListeners.trace) listener(current);
        if (d.view) {
          // A whole picture makes what came before it moot.
          if (!d.view.strip) current.views.length = 0;
          current.views.push(d.view);
        }
        for (const listener of liveListeners.report) listener(current);
        resolve();
      } else if (d.op === 'reinstalled') {
        current.state = d.state;
        const reply = current.replies.get(d.id);
        current.replies.delete(d.id);
        if (reply) reply(d);
      } else if (d.op === 'failed') {
        setStatus('The live gauge failed: ' + d.message, 'error');
        reject(new Error(d.message));
      }
    };
  });
  shareSounds(current, folder.files);
  current.worker.postMessage({ op: 'idle', soundsId: current.soundsId, ...timing(), ...controls });
  for (const listener of liveListeners.trace) listener(current);
  if (audio && audio.context.state === 'running') connectSound(current);
  return begun;
}

function stopLive() {
  if (!live) return;
  if (live.node) {
    live.node.port.postMessage({ op: 'stop' });
    live.node.disconnect();
  }
  live.worker.terminate();
  live = null;
}

// The session's gauge in the audio worklet, with a port of its own to the
// view's Worker.
function connectSound(current) {
  if (!current || current.node) return;
  const node = new AudioWorkletNode(audio.context, 'gear-wind-live', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: {
      glue: engine.glue, module: engine.module, sounds: current.files, soundsId: current.soundsId, ...timing(), ...controls,
    },
  });
  node.port.onmessage = (event) => {
    if (event.data.op === 'failed') setStatus('The live gauge failed: ' + event.data.message, 'error');
  };
  node.onprocessorerror = () => setStatus('The live gauge stopped: its audio worklet failed. Restart the simulator.', 'error');
  const channel = new MessageChannel();
  node.port.postMessage({ op: 'view', port: channel.port1 }, [channel.port1]);
  current.worker.postMessage({ op: 'audio', port: channel.port2 }, [channel.port2]);
  node.connect(audio.live);
  current.node = node;
}

// The audio context's frame now: a control applies from here.
function now() {
  return Math.round(audio.context.currentTime * audio.context.sampleRate);
}

function tell(control) {
  if (live && live.node) live.node.port.postMessage({ ...control, at: now() });
}

// The simulator kills the gauge and installs it again when its sounds
// change; the gauge's own state lives on through that. Resolves to
// {ok, message, state, started}.
export function reinstallLive(files) {
  const current = live;
  shareSounds(current, files);
  return new Promise((resolve) => {
    if (current.node) {
      current.replies.set(current.soundsId, resolve);
      tell({ op: 'sounds', id: current.soundsId, sounds: files });
    } else {
      // No sound yet: the idle session takes the new folder afresh.
      const reply = 'idle' + nextReply++;
      current.replies.set(reply, resolve);
      current.worker.postMessage({ op: 'idle', soundsId: current.soundsId, reply, ...timing(), ...controls });
    }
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
  if (change.lever !== undefined) controls.lever = leverValue(change.lever);
  if (change.airspeed !== undefined) {
    const airspeed = Number(change.airspeed);
    if (!Number.isFinite(airspeed)) throw new Error(`airspeed ${change.airspeed} is not a number`);
    controls.airspeed = airspeed;
  }
  for (const listener of liveListeners.controls) listener(controls);
  tell({ op: 'set', lever: controls.lever, airspeed: controls.airspeed });
}

export function toggleLever() {
  setControls({ lever: controls.lever >= LeverDown / 2 ? LeverUp : LeverDown });
}

// A new update rate or travel time, from the next update on; a gauge that
// starts later starts with it.
export function setTiming(rate, travel) {
  timingNow.rate = rate;
  timingNow.travel = travel;
  tell({ op: 'timing', rate, travel });
}

export const traceHeader = 'update,tick,buffer,call,value';
const snapshotHeader = 'time,tick,airspeed,lever,position';
export const liveTrace = () => (live ? [traceHeader, ...live.trace].join('\n') + '\n' : '');
export const liveSnapshots = () => (live ? [snapshotHeader, ...live.snapshots].join('\n') + '\n' : '');
