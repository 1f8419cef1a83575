// Gear Wind Studio: the page around the engine. The engine (engine.js) is
// the gauge's own C++ built to WebAssembly; the page only moves data
// between it, the page's controls and WebAudio.
//
// Every render, check, fit and audition runs in a fresh engine instance in a
// Worker, and every live session in a fresh instance of its own, in the
// audio worklet: one instance is one simulator, with one gauge, one sound
// bank and one sound device, as one process is natively.
//
// The page's parts: the engine and its Workers (engine.js, workers.js,
// engine_worker.js), the sound (audio.js), the live session (live.js, with
// live_worklet.js on the audio thread and live_view_worker.js beside it),
// the Sound folder (folder.js, sounds.js), check.js, scenario.js, the
// Prepare view (prepare.js), and the views (cockpit.js, fly_view.js,
// live_view.js). This file starts them and gives scripts window.studio.
import { audio, playing, startAudio, stopPlayback } from './audio.js';
import { audition, refreshCheck } from './check.js';
import { MaxSoundFileBytes, SlotCount, useSpeedBands } from './constants.js';
import { wireCockpit } from './cockpit.js';
import { $, setStatus, sizeText } from './dom.js';
import { compileEngine, engineFactory, wrapEngine } from './engine.js';
import { fitTake } from './fit.js';
import { checkedFiles, folder, slots } from './folder.js';
import { wireFly } from './fly_view.js';
import { live, liveSnapshots, liveTrace, setControls, startLive, useEngine } from './live.js';
import { timelineDrawn, wireLiveView } from './live_view.js';
import { prepareCalls, wirePrepare } from './prepare.js';
import { blobSink, renderFlight, showScenario, wireScenario } from './scenario.js';
import { setSounds, wireSounds } from './sounds.js';
import { ask, startRequestWorker } from './workers.js';

// Makes a fresh engine instance, once the engine is compiled.
let makeEngine = null;

const ready = (async () => {
  const t0 = performance.now();
  $('file-cap').textContent = sizeText(MaxSoundFileBytes);
  const engine = await compileEngine();
  // The Workers first, and the demo sounds made in one: a Worker starts
  // only as this thread lets it, and the live view's Worker starts
  // meanwhile.
  startRequestWorker(engine);
  const demo = ask({ op: 'demo-sounds' });
  useEngine(engine);
  makeEngine = engineFactory(engine);
  const first = wrapEngine(await makeEngine());
  slots.namer = first;
  for (let slot = 1; slot <= SlotCount; slot++) {
    slots.names.push(first.slotFile(slot));
    slots.titles.push(first.slotTitle(slot));
  }
  useSpeedBands(first.speedBands());
  folder.demo = await demo;
  folder.files = folder.demo;
  showScenario(first.demoScenario(), 'overview_cycle.scn');
  await startLive();
  wireSounds();
  wireCockpit();
  wireFly();
  wireLiveView();
  wireScenario();
  wirePrepare();
  const checked = refreshCheck();
  // Where the browser lets a page sound without a click, it starts now.
  if (navigator.getAutoplayPolicy && navigator.getAutoplayPolicy('audiocontext') === 'allowed') startAudio();
  studio.readyMs = performance.now() - t0;
  setStatus('Ready: the gauge is installed with the demo sounds.');
  checked.catch(() => {});
})();
ready.catch((error) => setStatus('The studio could not start: ' + error.message, 'error'));

// ---- The scripting interface -----------------------------------------------

const studio = {
  ready,
  setSounds: async (files, options) => {
    await ready;
    return setSounds(files, options);
  },
  check: async () => {
    await ready;
    return ask({ op: 'check', sounds: checkedFiles() });
  },
  // gearwind render INPUT... --trace --events --explain: input a text or
  // the bytes of a file, or an array of them (recording files as one
  // flight), names their names.
  render: async (input, name = 'scenario.scn') => {
    await ready;
    const inputs = Array.isArray(input) ? input : [input];
    const names = Array.isArray(name) ? name : [name];
    if (names.length !== inputs.length) throw new Error(`${inputs.length} inputs and ${names.length} names; give each input its name`);
    const files = inputs.map((given, i) => ({ name: names[i], bytes: typeof given === 'string' ? new TextEncoder().encode(given) : given.slice() }));
    const result = await renderFlight(files, blobSink());
    return {
      trace: await result.trace.text(),
      wav: new Uint8Array(await result.wav.arrayBuffer()),
      events: JSON.parse(await result.events.text()),
      levels: result.levels,
      summary: result.summary,
      joins: result.plan.joins,
      notes: result.plan.notes,
    };
  },
  demoSounds: () => folder.demo.map((file) => ({ name: file.name, bytes: file.bytes.slice() })),
  // The Sound folder the bank loads now, as setSounds took it.
  sounds: () => folder.files.map((file) => ({ name: file.name, bytes: file.bytes.slice() })),
  // A fresh engine instance, for the page's parts outside these modules
  // (install.js).
  engine: async () => {
    await ready;
    return wrapEngine(await makeEngine());
  },
  // Plays slot 1 to 15 as the Listen button does; the samples played
  // (interleaved stereo at 44.1 kHz), or null for a slot that is empty.
  listen: async (slot) => {
    await ready;
    return audition(slot);
  },
  // gearwind fit in the page: the take {name, bytes} into slot or slots,
  // or with bands: true the roar into the five loops, with options holding
  // fit's flags camelCased (loudness, bandStep, cueGain, gain, crossfade,
  // from, to, rate, stereo, candidates, noHighpass, channel; with bands
  // band, pitchStep, brightnessStep, and upCue and downCue: takes
  // {name, bytes}, or names of takes given in takes; wave). apply: true puts the files into the live bank. Gives
  // the files written and the report of 'gearwind fit --json'; rejects
  // with the tool's message, its exit status as the error's status.
  fit: async (request) => {
    await ready;
    return fitTake(request);
  },
  prepare: prepareCalls,
  // The one-shot playing ('slot 4', 'render' or null) and the live
  // sound's gain (0 while a one-shot plays over it).
  playback: () => ({ playing: playing(), liveGain: audio ? audio.live.gain.value : null }),
  stopPlayback,
  mixOnly: async (input, name = 'flight.scn') => {
    await ready;
    return ask({ op: 'mix-only', input, name });
  },
  live: {
    set: (change) => {
      startAudio();
      setControls(change);
    },
    // As last reported by the live gauge, a few times a second; lever and
    // airspeed as the gauge read them at its last update.
    state: () => (live && live.state ? { ...live.state, started: live.started } : null),
    trace: liveTrace,
    snapshots: liveSnapshots,
    // The sound's health since the sound came on: underruns (render quanta
    // the gauge left silent, its engine not started or failed), frames
    // played and mixed, the audio thread's time spent mixing, the latencies
    // of band changes with the gear down.
    stats: () => live && live.stats,
    // How the live timeline was drawn: whole pictures and strips.
    view: () => structuredClone(timelineDrawn),
    start: () => startAudio(),
    restart: async () => {
      await startLive();
    },
  },
};
window.studio = studio;
