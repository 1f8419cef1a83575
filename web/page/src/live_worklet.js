// The live gauge itself, on the audio thread: one engine instance that
// mixes each render quantum as the audio device asks for it, so that the
// sound needs nothing from the page's main thread or its Workers while it
// plays, and no queue of sound ahead can run dry.
//
// The controls come stamped with the audio context's frame they apply
// from. Each is applied at that frame, or at the first frame it still can
// be if it came late, and is logged with the gauge's frame it took effect
// at. The log goes to the live view's Worker (live_view_worker.js), which
// runs the same session beside this one from the same inputs, and makes
// the state, the trace and the timeline the page shows: none of that is
// laid out here.
import { engineFactory, wrapEngine } from './engine.js';

// The worklet scope has no performance clock; the engine's host reads one
// when it starts.
if (typeof globalThis.performance === 'undefined') globalThis.performance = { now: () => Date.now() };

// A report to the view every this many quanta (46 ms), and at once after a
// control.
const ReportQuanta = 16;

class GearWindLive extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const setup = options.processorOptions;
    this.begin = { op: 'begin', soundsId: setup.soundsId, rate: setup.rate, travel: setup.travel, lever: setup.lever, airspeed: setup.airspeed };
    this.engine = null;
    this.frames = 0; // output frames the gauge has mixed
    this.origin = null; // the context frame of the gauge's frame 0
    this.queue = []; // controls waiting for their frame
    this.log = []; // controls applied since the last report
    this.view = null;
    this.outbox = [];
    this.quanta = 0;
    this.silentQuanta = 0;
    // Date's milliseconds, summed over many quanta, estimate the time
    // spent without bias.
    this.audioMs = 0;
    this.failed = false;
    this.stopped = false;
    this.port.onmessage = (event) => this.receive(event.data);
    engineFactory(setup)()
      .then((M) => {
        const engine = wrapEngine(M);
        engine.writeSounds(setup.sounds);
        engine.liveStart(setup.rate, setup.travel);
        M._studio_live_set(setup.lever, setup.airspeed);
        this.engine = engine;
      })
      .catch((error) => this.fail(error));
  }

  receive(d) {
    if (d.op === 'view') {
      this.view = d.port;
      for (const message of this.outbox) this.view.postMessage(message);
      this.outbox = [];
    } else if (d.op === 'stop') this.stopped = true;
    else this.queue.push(d);
  }

  send(message) {
    if (this.view) this.view.postMessage(message);
    else this.outbox.push(message);
  }

  fail(error) {
    if (this.failed) return;
    this.failed = true;
    const message = String((error && error.message) || error);
    this.send({ op: 'failed', message });
    this.port.postMessage({ op: 'failed', message });
  }

  // The gauge's frame a control applies from.
  due(control) {
    return control.at - this.origin;
  }

  apply(control) {
    const M = this.engine.M;
    const entry = { op: control.op, frame: this.frames, stamp: Math.min(this.frames, Math.max(0, this.due(control))) };
    if (control.op === 'set') {
      M._studio_live_set(control.lever, control.airspeed);
      entry.lever = control.lever;
      entry.airspeed = control.airspeed;
    } else if (control.op === 'timing') {
      M._studio_live_timing(control.rate, control.travel);
      entry.rate = control.rate;
      entry.travel = control.travel;
    } else if (control.op === 'sounds') {
      // The simulator kills the gauge and installs it again with the new
      // sounds; the gauge's own state carries on.
      this.engine.writeSounds(control.sounds);
      entry.id = control.id;
      entry.ok = M._studio_live_reinstall() === 0;
      if (!entry.ok) entry.message = this.engine.message();
    }
    this.log.push(entry);
  }

  mix(left, right, offset, frames) {
    const M = this.engine.M;
    const pointer = M._studio_live_mix(frames);
    if (!pointer) {
      this.fail(new Error(this.engine.message()));
      return false;
    }
    const heap = M.HEAP16;
    let at = pointer >> 1;
    for (let k = offset; k < offset + frames; k++) {
      left[k] = heap[at++] / 32768;
      right[k] = heap[at++] / 32768;
    }
    this.frames += frames;
    return true;
  }

  process(inputs, outputs) {
    if (this.stopped) return false;
    const out = outputs[0];
    const left = out[0];
    const right = out[1] || out[0];
    const n = left.length;
    if (!this.engine || this.failed) {
      // The outputs come as silence.
      if (this.origin !== null) this.silentQuanta++;
      return true;
    }
    const started = Date.now();
    if (this.origin === null) {
      this.origin = currentFrame;
      this.send(this.begin);
    }
    let done = 0;
    for (;;) {
      while (this.queue.length > 0 && this.due(this.queue[0]) <= this.frames) this.apply(this.queue.shift());
      if (done >= n) break;
      let take = n - done;
      if (this.queue.length > 0) take = Math.min(take, this.due(this.queue[0]) - this.frames);
      if (!this.mix(left, right, done, take)) {
        this.silentQuanta++;
        break;
      }
      done += take;
    }
    this.audioMs += Date.now() - started;
    this.quanta++;
    if (this.quanta % ReportQuanta === 0 || this.log.length > 0) {
      this.send({ op: 'progress', frames: this.frames, log: this.log, audioMs: this.audioMs, silentQuanta: this.silentQuanta });
      this.log = [];
    }
    return true;
  }
}

registerProcessor('gear-wind-live', GearWindLive);
