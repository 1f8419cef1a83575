// Gear Wind Studio: the page around the engine. The engine (engine.js) is
// the gauge's own C++ built to WebAssembly; this file only moves data
// between it, the page's controls and WebAudio.
//
// Every render, check and audition runs in a fresh engine instance in a
// Worker, and every live session in a fresh instance of its own: one
// instance is one simulator, with one gauge, one sound bank and one sound
// device, as one process is natively.
'use strict';

(() => {
  const OutputRate = 44100;
  // The mixer keeps between LowWaterFrames and LowWaterFrames +
  // ChunkFrames ahead of the speakers (17 to 40 ms): enough to ride out a
  // busy machine, little enough that a control change is heard at once.
  // Chunks of this size keep the messages to the audio thread, which cost
  // far more than the mixing, few.
  const LowWaterFrames = 768;
  const ChunkFrames = 1024;
  // A Sound folder file larger than this is refused; the gauge reads at most
  // 1.3 s of a sound, which even at 192 kHz stereo 16-bit is under 1 MiB.
  const MaxSoundFileBytes = 32 * 1024 * 1024;
  const MaxScenarioBytes = 16 * 1024 * 1024;
  const RenderCapMinutes = 15;
  const LiveWindowSeconds = 30;
  const TraceRowsShown = 400;
  const LeverUp = 0;
  const LeverDown = 16383;

  const $ = (id) => document.getElementById(id);
  const status = $('status');

  // ---- The engine --------------------------------------------------------

  const engineSource = self.GearWindEngineSource;

  // The engine's factory from its source, with its WebAssembly compiled
  // once: every instance made from it has memory and state of its own (a
  // fresh simulator) but shares the compiled code, so that a fresh instance
  // costs little and runs at full speed from its start.
  function engineFactory(source) {
    const create = new Function(source + '\nreturn createGearWind;')();
    // The WebAssembly is embedded as the base64 of a data: URL.
    const marker = 'wasmBinaryFile="data:application/octet-stream;base64,';
    const start = source.indexOf(marker);
    if (start < 0) return create;
    const end = source.indexOf('"', start + marker.length);
    const text = atob(source.slice(start + marker.length, end));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    const compiled = WebAssembly.compile(bytes);
    return () => create({
      instantiateWasm(imports, receive) {
        compiled.then((module) => WebAssembly.instantiate(module, imports)).then((instance) => receive(instance));
        return {};
      },
    });
  }

  // The calls on one instance; used in the page and, as source text, in
  // the Worker too, so that both speak to the engine alike.
  function wrapEngine(M) {
    const text = (pointer) => M.UTF8ToString(pointer);
    const withText = (value, use) => {
      const bytes = M.lengthBytesUTF8(value) + 1;
      const pointer = M._malloc(bytes);
      M.stringToUTF8(value, pointer, bytes);
      try {
        return use(pointer);
      } finally {
        M._free(pointer);
      }
    };
    if (M._studio_init() !== 0) throw new Error('the engine could not make its folders');
    const soundDir = '/sim/Sound';
    return {
      M,
      text,
      withText,
      message: () => text(M._studio_message()),
      writeSounds(files) {
        for (const name of M.FS.readdir(soundDir))
          if (name !== '.' && name !== '..') M.FS.unlink(soundDir + '/' + name);
        for (const file of files) M.FS.writeFile(soundDir + '/' + file.name, file.bytes);
      },
      demoSounds() {
        if (M._studio_write_demo_sounds() !== 0) throw new Error(text(M._studio_message()));
        return M.FS.readdir(soundDir)
          .filter((name) => name.endsWith('.wav'))
          .map((name) => ({ name, bytes: M.FS.readFile(soundDir + '/' + name) }));
      },
      slotFile: (slot) => text(M._studio_slot_file(slot)),
      slotTitle: (slot) => text(M._studio_slot_title(slot)),
      demoScenario: () => text(M._studio_demo_scenario()),
      check: () => JSON.parse(text(M._studio_check_json())),
      render(input, name) {
        const result = withText(input, (i) => withText(name, (n) => M._studio_render(i, n)));
        if (result !== 0) return { error: text(M._studio_message()), status: result };
        return {
          trace: text(M._studio_render_trace()),
          wav: M.FS.readFile('/out/render.wav'),
          events: JSON.parse(text(M._studio_render_events())),
          summary: text(M._studio_render_summary()),
          faults: JSON.parse(text(M._studio_render_faults())),
          levels: JSON.parse(text(M._studio_render_levels())),
          svg: text(M._studio_render_svg(NaN)),
        };
      },
      mixOnly(input, name) {
        const t0 = performance.now();
        const frames = withText(input, (i) => withText(name, (n) => M._studio_mix_only(i, n)));
        return { frames, ms: performance.now() - t0 };
      },
      // The take's files for the slots the options name, and the report
      // 'gearwind fit --json' prints, or {error, status} as the tool would
      // exit.
      fit(name, bytes, options) {
        const pointer = M._malloc(Math.max(bytes.length, 1));
        let status;
        try {
          M.HEAPU8.set(bytes, pointer);
          status = withText(name, (n) => withText(JSON.stringify(options), (o) => M._studio_fit(pointer, bytes.length, n, o)));
        } finally {
          M._free(pointer);
        }
        if (status !== 0) return { error: text(M._studio_message()), status };
        const folder = '/fit/Sound';
        const files = M.FS.readdir(folder)
          .filter((file) => file !== '.' && file !== '..')
          .sort()
          .map((file) => ({ name: file, bytes: M.FS.readFile(folder + '/' + file) }));
        return { files, report: JSON.parse(text(M._studio_fit_report())) };
      },
      audition(slot, frames) {
        const pointer = M._studio_audition(slot, frames);
        if (!pointer) return null;
        return new Int16Array(M.HEAP16.buffer, pointer, frames * 2).slice();
      },
    };
  }

  // The Worker: a fresh instance for every request.
  function workerMain() {
    const factory = engineFactory(self.GearWindEngineSource);
    self.onmessage = async (event) => {
      const { id, op, sounds, input, name, slot, frames, bytes, options } = event.data;
      try {
        const engine = wrapEngine(await factory());
        engine.writeSounds(sounds || []);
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
        self.postMessage({ id, result }, transfer);
      } catch (error) {
        self.postMessage({ id, error: String((error && error.message) || error) });
      }
    };
  }

  let worker = null;
  let nextRequest = 1;
  const pending = new Map();

  function startWorker() {
    const source =
      'self.GearWindEngineSource = ' + JSON.stringify(engineSource) + ';\n' +
      engineFactory.toString() + '\n' + wrapEngine.toString() + '\n(' + workerMain.toString() + ')();\n';
    // A Worker from a Blob: a page opened from file:// may not start one
    // from a file beside it.
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    worker = new Worker(url);
    worker.onmessage = (event) => {
      const { id, result, error } = event.data;
      const waiting = pending.get(id);
      pending.delete(id);
      if (!waiting) return;
      if (error !== undefined) waiting.reject(new Error(error));
      else waiting.resolve(result);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      for (const [, waiting] of pending) waiting.reject(new Error('the render worker failed: ' + event.message));
      pending.clear();
    };
  }

  function ask(request) {
    return new Promise((resolve, reject) => {
      const id = nextRequest++;
      pending.set(id, { resolve, reject });
      worker.postMessage({ id, sounds: currentSounds, ...request });
    });
  }

  const createGearWind = engineFactory(engineSource);

  // ---- Sounds ----------------------------------------------------------------

  let currentSounds = [];  // [{name, bytes}], the Sound folder
  let soundsAreDemo = true;
  let slotNames = [];      // slot 1 to 15: the file name in the Sound folder

  function notice(textValue, kind) {
    const item = document.createElement('li');
    item.textContent = textValue;
    if (kind) item.className = kind;
    $('notices').appendChild(item);
  }

  function clearNotices() {
    $('notices').textContent = '';
  }

  function slotOfName(name) {
    const wanted = name.toLowerCase();
    return slotNames.findIndex((slotName) => slotName.toLowerCase() === wanted) + 1;
  }

  function sizeText(bytes) {
    if (bytes >= 1024 * 1024) return (bytes / 1024 / 1024).toFixed(1) + ' MiB';
    if (bytes >= 1024) return (bytes / 1024).toFixed(1) + ' KiB';
    return bytes + ' bytes';
  }

  // Sorts what was dropped or picked into the files the gauge will open and
  // the rest; reads only the former. Items: {name, size, read()}.
  async function chooseSoundFiles(items) {
    const accepted = [];
    const refused = [];
    const ignored = [];
    const bySlot = new Map();
    for (const item of items) {
      const slot = slotOfName(item.name);
      if (slot === 0) {
        ignored.push(item.name);
        continue;
      }
      if (item.size > MaxSoundFileBytes) {
        refused.push({ name: item.name, why: `is ${sizeText(item.size)}, above the ${sizeText(MaxSoundFileBytes)} a sound file may have here; slot ${slot} is left out` });
        continue;
      }
      if (bySlot.has(slot)) {
        refused.push({ name: item.name, why: `is a second file for slot ${slot} (the first was ${bySlot.get(slot).name}); it is left out` });
        continue;
      }
      bySlot.set(slot, item);
    }
    for (const [, item] of [...bySlot].sort((a, b) => a[0] - b[0])) {
      try {
        accepted.push({ name: item.name, bytes: new Uint8Array(await item.read()) });
      } catch (error) {
        refused.push({ name: item.name, why: 'could not be read: ' + error.message });
      }
    }
    return { accepted, refused, ignored };
  }

  async function installSounds(files, label) {
    currentSounds = files;
    $('sound-set').textContent = `Sounds: ${label} (${files.length} of 15 slot files present).`;
    const checking = refreshCheck();
    if (live) {
      // The simulator kills the gauge and installs it again when its sounds
      // change; the gauge's own state lives on through that.
      const done = await reinstallLive(files);
      if (!done.ok) notice('The gauge could not be installed again: ' + done.message, 'bad');
      else if (done.started) {
        const state = done.state;
        if (state.sounding.length === 0 && state.phaseName === 'Extended' && state.band > 0)
          notice('The gauge was killed and installed again with the new sounds, as the simulator does. ' +
            'It remembers the roar it was playing, so it starts the new roar only when the airspeed band ' +
            'changes or the gear cycles (the quiet line says "reinstalled"). Restart the simulator for a ' +
            'fresh start.', 'warn');
        else
          notice('The gauge was killed and installed again with the new sounds, as the simulator does; ' +
            'its gear state carries on. Restart the simulator for a fresh start.');
      }
    }
    await checking;
  }

  async function setSounds(files) {
    const items = files.map((file) => ({
      name: file.name,
      size: file.bytes.byteLength,
      read: async () => file.bytes,
    }));
    return takeSounds(items);
  }

  async function takeSounds(items) {
    clearNotices();
    const { accepted, refused, ignored } = await chooseSoundFiles(items);
    for (const entry of refused) notice(`${entry.name} ${entry.why}.`, 'bad');
    if (ignored.length > 0) {
      const shown = ignored.slice(0, 5).join(', ');
      notice(`${ignored.length} file${ignored.length === 1 ? '' : 's'} ignored: the gauge loads no file of that name (${shown}${ignored.length > 5 ? ', …' : ''}).`, 'warn');
    }
    if (accepted.length === 0) {
      notice('No sound the gauge loads was among them; the sounds stay as they were.', 'bad');
      return { accepted: [], refused, ignored };
    }
    const missing = 15 - accepted.length;
    if (missing > 0) notice(`${missing} slot file${missing === 1 ? ' is' : 's are'} missing from the new set; ${missing === 1 ? 'that slot stays' : 'those slots stay'} empty, as in the simulator.`, 'warn');
    soundsAreDemo = false;
    await installSounds(accepted, 'your files');
    return { accepted: accepted.map((file) => file.name), refused, ignored };
  }

  async function entriesOfDrop(dataTransfer) {
    const items = [];
    const walk = async (entry) => {
      if (entry.isFile) {
        const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
        items.push({ name: file.name, size: file.size, read: () => file.arrayBuffer() });
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        for (;;) {
          const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
          if (batch.length === 0) break;
          for (const child of batch) await walk(child);
        }
      }
    };
    const entries = [...dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
    if (entries.length > 0) for (const entry of entries) await walk(entry);
    else for (const file of dataTransfer.files) items.push({ name: file.name, size: file.size, read: () => file.arrayBuffer() });
    return items;
  }

  function fileItems(fileList) {
    return [...fileList].map((file) => ({ name: file.name, size: file.size, read: () => file.arrayBuffer() }));
  }

  // ---- Check -------------------------------------------------------------

  let lastCheck = [];

  function formatText(format) {
    if (!format) return '';
    if (format.tag !== 1) return `format tag ${format.tag}`;
    return `${format.bits_per_sample}-bit ${format.channels === 1 ? 'mono' : format.channels === 2 ? 'stereo' : format.channels + ' channels'} ${(format.samples_per_sec / 1000).toFixed(format.samples_per_sec % 1000 ? 2 : 0)} kHz`;
  }

  function showCheck(report) {
    lastCheck = report;
    const body = $('check').querySelector('tbody');
    body.textContent = '';
    for (const row of report) {
      const tr = document.createElement('tr');
      tr.className = row.loads ? (row.note && /silence/.test(row.note) ? 'silent' : '') : 'empty';
      const cells = [
        String(row.slot) + ' ' + slotTitles[row.slot - 1],
        row.file,
        row.loads ? 'loads' : 'empty',
        formatText(row.format),
        row.data_bytes == null ? '' : `${row.data_bytes} / ${row.buffer_bytes == null ? '–' : row.buffer_bytes}`,
        row.loads ? row.note : row.reason + (row.status == null ? '' : ` (status ${row.status})`),
      ];
      cells.forEach((value, index) => {
        const td = document.createElement('td');
        td.textContent = value == null ? '' : value;
        if (index === 2) td.className = 'verdict';
        tr.appendChild(td);
      });
      const td = document.createElement('td');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Listen';
      button.disabled = !row.loads;
      button.addEventListener('click', () => audition(row.slot));
      td.appendChild(button);
      tr.appendChild(td);
      body.appendChild(tr);
    }
  }

  let checkRun = 0;
  async function refreshCheck() {
    const run = ++checkRun;
    try {
      const report = await ask({ op: 'check' });
      if (run === checkRun) showCheck(report);
      return report;
    } catch (error) {
      notice('The check failed: ' + error.message, 'bad');
      throw error;
    }
  }

  // Plays the slot as the bank holds it and gives back what was played.
  async function audition(slot) {
    await startAudio();
    const loop = (slot - 1) % 3 === 0;
    const seconds = loop ? 3 * 1.3 : (slot - 1) % 3 === 1 ? 1.5 : 0.7;
    const frames = Math.round(seconds * OutputRate);
    const samples = await ask({ op: 'audition', slot, frames });
    if (!samples) {
      notice(`Slot ${slot} did not load, so there is nothing to hear.`, 'warn');
      return null;
    }
    playSamples(samples, 0);
    return samples;
  }

  // ---- Audio -------------------------------------------------------------

  // The ring buffer's far end: plays the chunks the page sends, in order,
  // and says how many frames it has played. A frame not there in time is
  // an underrun: silence is played and counted, and the frames played stay
  // the mixer's own count.
  const workletSource = `
class GearWindRing extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];
    this.offset = 0;
    this.played = 0;
    this.underruns = 0;
    this.started = false;
    this.quanta = 0;
    this.ring = null;
    // Each live session brings a ring of its own; what an earlier one left
    // unplayed is dropped with it.
    this.port.onmessage = (event) => {
      if (!event.data.ring) return;
      if (this.ring) this.ring.close();
      this.ring = event.data.ring;
      this.chunks = [];
      this.offset = 0;
      this.played = 0;
      this.underruns = 0;
      this.started = false;
      this.ring.onmessage = (message) => {
        this.chunks.push(message.data.chunk);
        this.started = true;
      };
    };
  }
  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out[1] || out[0];
    const n = left.length;
    let i = 0;
    while (i < n && this.chunks.length > 0) {
      const chunk = this.chunks[0];
      const frames = chunk.length >> 1;
      const take = Math.min(n - i, frames - this.offset);
      for (let k = 0; k < take; k++) {
        left[i + k] = chunk[2 * (this.offset + k)];
        right[i + k] = chunk[2 * (this.offset + k) + 1];
      }
      i += take;
      this.offset += take;
      if (this.offset >= frames) { this.chunks.shift(); this.offset = 0; }
    }
    if (i < n) {
      for (let k = i; k < n; k++) { left[k] = 0; right[k] = 0; }
      if (this.started) this.underruns++;
    }
    this.played += i;
    this.quanta++;
    if (this.ring && (this.quanta % 2 === 0 || i < n))
      this.ring.postMessage({ played: this.played, underruns: this.underruns });
    return true;
  }
}
registerProcessor('gear-wind-ring', GearWindRing);
`;

  let audio = null;  // {context, gain, ring}
  let audioStarting = null;

  function startAudio() {
    if (audio) return audio.context.state === 'running' ? Promise.resolve(audio) : audio.context.resume().then(() => audio);
    if (audioStarting) return audioStarting;
    audioStarting = (async () => {
      const context = new AudioContext({ sampleRate: OutputRate, latencyHint: 'interactive' });
      // From file:// a worklet loads only from a data: URL.
      await context.audioWorklet.addModule('data:text/javascript;base64,' + btoa(workletSource));
      const gain = context.createGain();
      gain.connect(context.destination);
      const ring = new AudioWorkletNode(context, 'gear-wind-ring', { numberOfInputs: 0, outputChannelCount: [2] });
      ring.connect(gain);
      audio = { context, gain, ring };
      applyVolume();
      if (context.state !== 'running') await context.resume();
      $('audio-note').textContent = 'Sound on.';
      connectRing();
      return audio;
    })();
    return audioStarting;
  }

  function applyVolume() {
    if (!audio) return;
    audio.gain.gain.value = $('mute').checked ? 0 : Number($('volume').value);
  }

  function toFloat(samples) {
    const out = new Float32Array(samples.length);
    for (let i = 0; i < samples.length; i++) out[i] = samples[i] / 32768;
    return out;
  }

  let oneShot = null;
  function playSamples(samples, offsetSeconds, onEnded) {
    if (!audio) return null;
    if (oneShot) {
      oneShot.onended = null;
      oneShot.stop();
    }
    const frames = samples.length >> 1;
    const buffer = audio.context.createBuffer(2, frames, OutputRate);
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    for (let i = 0; i < frames; i++) {
      left[i] = samples[2 * i] / 32768;
      right[i] = samples[2 * i + 1] / 32768;
    }
    const source = audio.context.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.gain);
    source.onended = () => {
      if (oneShot === source) oneShot = null;
      if (onEnded) onEnded();
    };
    source.start(0, offsetSeconds);
    oneShot = source;
    return source;
  }

  // ---- Live --------------------------------------------------------------

  // The live gauge runs in a Worker of its own, which mixes straight into
  // the worklet's ring over a MessagePort: the sound then never waits for
  // the page's own work (drawing, renders, scripts). The Worker reports to
  // the page a few times a second; the page keeps the flight so far.
  function liveMain() {
    const factory = engineFactory(self.GearWindEngineSource);
    const OutputRate = 44100;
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
    const state = () => JSON.parse(engine.text(M._studio_live_state()));

    function bandOf(airspeed) {
      if (!(airspeed >= 100)) return 0;
      return airspeed >= 180 ? 1 : airspeed >= 160 ? 2 : airspeed >= 140 ? 3 : airspeed >= 120 ? 4 : 5;
    }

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

    // Messages are handled one after another, so that none finds the
    // engine still starting.
    let handled = Promise.resolve();
    self.onmessage = (event) => {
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
          if (M._studio_live_start(d.rate, d.travel) !== 0) throw new Error('the gauge would not start: ' + engine.message());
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
  }

  let live = null;
  const controls = { lever: LeverUp, airspeed: 0 };

  function startLive() {
    if (live) stopLive();
    const source =
      'self.GearWindEngineSource = ' + JSON.stringify(engineSource) + ';\n' +
      engineFactory.toString() + '\n' + wrapEngine.toString() + '\n(' + liveMain.toString() + ')();\n';
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    const current = {
      worker: new Worker(url),
      state: null,
      stats: null,
      started: false,
      trace: [],
      snapshots: [],
      traceShown: [],
      svg: '',
      reinstalled: null,
    };
    URL.revokeObjectURL(url);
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
            traceDirty = true;
          }
          if (d.svg) current.svg = d.svg;
          resolve();
        } else if (d.op === 'reinstalled') {
          current.state = d.state;
          if (current.reinstalled) current.reinstalled(d);
        } else if (d.op === 'failed') {
          status.textContent = 'The live gauge failed: ' + d.message;
          status.className = 'error';
          reject(new Error(d.message));
        }
      };
    });
    current.worker.postMessage({
      op: 'start', sounds: currentSounds, lowWater: LowWaterFrames, chunk: ChunkFrames, rate: Number($('rate').value),
      travel: Number($('travel').value), lever: controls.lever, airspeed: controls.airspeed,
    });
    $('live-trace').textContent = 'update,tick,buffer,call,value';
    if (audio && audio.context.state === 'running') connectRing();
    return begun;
  }

  function stopLive() {
    if (!live) return;
    live.worker.terminate();
    live = null;
  }

  // A fresh ring for the live gauge: one end to the worklet, one to the
  // live Worker.
  function connectRing() {
    if (!live || live.ringConnected) return;
    const channel = new MessageChannel();
    audio.ring.port.postMessage({ ring: channel.port1 }, [channel.port1]);
    live.worker.postMessage({ op: 'ring', port: channel.port2 }, [channel.port2]);
    live.ringConnected = true;
  }

  function reinstallLive(files) {
    return new Promise((resolve) => {
      live.reinstalled = (d) => {
        live.reinstalled = null;
        resolve(d);
      };
      live.worker.postMessage({ op: 'sounds', sounds: files });
    });
  }

  function bandOf(airspeed) {
    if (!(airspeed >= 100)) return 0;
    if (airspeed >= 180) return 1;
    if (airspeed >= 160) return 2;
    if (airspeed >= 140) return 3;
    if (airspeed >= 120) return 4;
    return 5;
  }

  function leverValue(value) {
    if (value === 'up') return LeverUp;
    if (value === 'down') return LeverDown;
    const number = Number(value);
    if (!Number.isFinite(number)) throw new Error(`lever ${value} is not 'up', 'down' or a number`);
    return number;
  }

  function setControls(change) {
    const before = controls.airspeed;
    if (change.lever !== undefined) controls.lever = leverValue(change.lever);
    if (change.airspeed !== undefined) {
      const airspeed = Number(change.airspeed);
      if (!Number.isFinite(airspeed)) throw new Error(`airspeed ${change.airspeed} is not a number`);
      controls.airspeed = airspeed;
    }
    $('airspeed').value = String(Math.max(0, Math.min(300, controls.airspeed)));
    showControls();
    if (live)
      live.worker.postMessage({ op: 'set', lever: controls.lever, airspeed: controls.airspeed, before, rate: Number($('rate').value) });
  }

  function showControls() {
    const down = controls.lever >= LeverDown / 2;
    $('lever').textContent = 'Gear lever: ' + (down ? 'DOWN' : 'UP');
    $('lever').setAttribute('aria-pressed', String(down));
    $('airspeed-value').textContent = String(controls.airspeed);
    const band = bandOf(controls.airspeed);
    $('band-value').textContent = band ? String(band) : 'none';
  }

  let traceDirty = false;
  let lastDraw = 0;
  let svgShown = '';
  function drawLive() {
    if (!live || !live.state) return;
    const state = live.state;
    const sounding = state.sounding.map((slot) => `${slot} ${slotTitles[slot - 1]}`).join(', ') || 'nothing';
    $('gear-state').textContent =
      `time ${state.time.toFixed(2)} s, update ${state.updates}, position ${state.position === undefined ? '–' : Math.round(state.position)}, ` +
      `phase ${state.phaseName || '–'}, band ${state.band || 'none'}; sounding: ${sounding}` +
      (live.started ? '' : ' (waiting for the sound to be switched on)');
    // Why the gauge stayed quiet where a sound might be expected, as the
    // engine explains it (the reasons of gearwind render --explain).
    const quiet = state.quiet;
    $('gear-quiet').textContent = !quiet ? '' :
      (quiet.now ? `Quiet now (since ${quiet.from.toFixed(2)} s), ${quiet.reason}: ` :
        `Last quiet, ${quiet.from.toFixed(2)} s to ${quiet.to.toFixed(2)} s, ${quiet.reason}: `) + quiet.text;
    if (live.svg !== svgShown) {
      svgShown = live.svg;
      $('live-timeline').src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(live.svg);
    }
    if (traceDirty) {
      const view = $('live-trace');
      view.textContent = 'update,tick,buffer,call,value\n' + live.traceShown.join('\n');
      view.scrollTop = view.scrollHeight;
      traceDirty = false;
    }
  }

  function drawLoop(now) {
    if (now - lastDraw > 200) {
      lastDraw = now;
      drawLive();
    }
    requestAnimationFrame(drawLoop);
  }

  function saveText(textValue, name, type) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([textValue], { type }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
  }

  const traceHeader = 'update,tick,buffer,call,value';
  const snapshotHeader = 'time,tick,airspeed,lever,position';
  const liveTrace = () => (live ? [traceHeader, ...live.trace].join('\n') + '\n' : '');
  const liveSnapshots = () => (live ? [snapshotHeader, ...live.snapshots].join('\n') + '\n' : '');

  // ---- Scenario ----------------------------------------------------------

  let lastRender = null;  // {wav, trace, svg, samples, seconds, axis}
  let scenarioName = 'scenario.scn';

  function wavSamples(wav) {
    // The engine's own 44-byte header, then the samples.
    return new Int16Array(wav.buffer, wav.byteOffset + 44, (wav.byteLength - 44) >> 1);
  }

  function axisOf(svg) {
    const read = (name) => Number((svg.match(new RegExp(name + '="([^"]+)"')) || [])[1]);
    return { t0: read('data-t0'), t1: read('data-t1'), left: read('data-plot-left'), right: read('data-plot-right'), width: read(' width') };
  }

  function setLink(id, blob, name) {
    const link = $(id);
    if (link.href) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.classList.remove('disabled');
  }

  async function renderScenario(input, name) {
    const result = await ask({ op: 'render', input, name });
    if (result.error) {
      const error = new Error(result.error);
      error.status = result.status;
      throw error;
    }
    return result;
  }

  async function renderFromPage() {
    const input = $('scenario-text').value;
    const errorLine = $('scenario-error');
    errorLine.textContent = '';
    if (input.length > MaxScenarioBytes) {
      errorLine.textContent = `${scenarioName}: the text is ${sizeText(input.length)}, above the ${sizeText(MaxScenarioBytes)} the studio takes.`;
      return;
    }
    $('render').disabled = true;
    $('render').textContent = 'Rendering…';
    try {
      const result = await renderScenario(input, scenarioName);
      const stem = scenarioName.replace(/\.[^.]*$/, '');
      lastRender = { ...result, samples: wavSamples(result.wav), axis: axisOf(result.svg) };
      $('render-timeline').src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(result.svg);
      setLink('download-wav', new Blob([result.wav], { type: 'audio/wav' }), stem + '.wav');
      setLink('download-trace', new Blob([result.trace], { type: 'text/csv' }), stem + '_trace.csv');
      setLink('download-svg', new Blob([result.svg], { type: 'image/svg+xml' }), stem + '.svg');
      $('play').disabled = false;
      $('render-events').textContent = `${scenarioName}: ${(lastRender.samples.length / 2 / OutputRate).toFixed(2)} s of audio, ${result.trace.split('\n').length - 2} device calls\n` +
        `The mix: ${result.levels.text}\n` +
        (result.levels.clipped > 0 ? 'Warning: the mix clipped, as the sound device will: lower the loudest sounds or refit them (gearwind fit --loudness)\n' : '') +
        (result.faults.length ? 'Faults the host saw: ' + result.faults.join('; ') + '\n' : '') +
        result.summary;
    } catch (error) {
      errorLine.textContent = error.message;
    } finally {
      $('render').disabled = false;
      $('render').textContent = 'Render';
    }
  }

  let playheadTimer = 0;
  async function playRender() {
    if (!lastRender) return;
    await startAudio();
    const started = audio.context.currentTime;
    const head = $('playhead');
    const { axis } = lastRender;
    cancelAnimationFrame(playheadTimer);
    playSamples(lastRender.samples, 0, () => {
      head.style.display = 'none';
      cancelAnimationFrame(playheadTimer);
    });
    const move = () => {
      const seconds = axis.t0 + (audio.context.currentTime - started);
      const x = axis.left + ((seconds - axis.t0) / (axis.t1 - axis.t0)) * (axis.right - axis.left);
      head.style.left = (x / axis.width) * 100 + '%';
      head.style.display = 'block';
      playheadTimer = requestAnimationFrame(move);
    };
    move();
  }

  // ---- Wiring ------------------------------------------------------------

  let slotTitles = [];

  function typingInto(target) {
    return target instanceof HTMLTextAreaElement ||
      (target instanceof HTMLInputElement && (target.type === 'text' || target.type === 'number'));
  }

  function wire() {
    document.addEventListener('pointerdown', () => startAudio(), { once: true });
    document.addEventListener('keydown', (event) => {
      startAudio();
      if (typingInto(event.target) || event.ctrlKey || event.metaKey || event.altKey) return;
      let airspeed = controls.airspeed;
      if (event.key === 'g' || event.key === 'G') setControls({ lever: controls.lever >= LeverDown / 2 ? LeverUp : LeverDown });
      else if (event.key === 'ArrowUp') airspeed += 5;
      else if (event.key === 'ArrowDown') airspeed -= 5;
      else if (event.key === 'PageUp') airspeed += 20;
      else if (event.key === 'PageDown') airspeed -= 20;
      else return;
      event.preventDefault();
      if (airspeed !== controls.airspeed) setControls({ airspeed: Math.max(0, Math.min(300, airspeed)) });
    });
    $('lever').addEventListener('click', () => startAudio() && setControls({ lever: controls.lever >= LeverDown / 2 ? LeverUp : LeverDown }));
    // The slider keeps its own arrow keys from doubling the page's.
    $('airspeed').addEventListener('keydown', (event) => {
      if (['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown'].includes(event.key)) event.preventDefault();
    });
    $('airspeed').addEventListener('input', () => {
      startAudio();
      setControls({ airspeed: Number($('airspeed').value) });
    });
    const timing = () => {
      const rate = Number($('rate').value);
      const travel = Number($('travel').value);
      if (!(rate >= 1 && rate <= 100) || !(travel >= 0.5 && travel <= 60)) {
        status.textContent = 'Updates must be 1 to 100 per second and the travel 0.5 to 60 s.';
        status.className = 'error';
        return;
      }
      status.className = '';
      if (live) live.worker.postMessage({ op: 'timing', rate, travel });
    };
    $('rate').addEventListener('change', timing);
    $('travel').addEventListener('change', timing);
    $('volume').addEventListener('input', applyVolume);
    $('mute').addEventListener('change', applyVolume);
    $('save-flight').addEventListener('click', () => {
      if (live) saveText(liveSnapshots(), 'flight.csv', 'text/csv');
    });
    $('restart').addEventListener('click', async () => {
      clearNotices();
      await startLive();
      notice('The simulator was restarted: a fresh gauge, sound bank and sound device.');
    });
    $('use-demo').addEventListener('click', async () => {
      clearNotices();
      soundsAreDemo = true;
      await installSounds(demoSet, 'the demo set, made here');
    });
    const drop = $('drop');
    drop.addEventListener('dragover', (event) => {
      event.preventDefault();
      drop.classList.add('over');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', async (event) => {
      event.preventDefault();
      drop.classList.remove('over');
      takeSounds(await entriesOfDrop(event.dataTransfer)).catch((error) => notice(error.message, 'bad'));
    });
    for (const id of ['pick-folder', 'pick-files'])
      $(id).addEventListener('change', (event) => {
        takeSounds(fileItems(event.target.files)).catch((error) => notice(error.message, 'bad'));
        event.target.value = '';
      });
    $('open-scenario').addEventListener('change', async (event) => {
      const file = event.target.files[0];
      event.target.value = '';
      if (!file) return;
      if (file.size > MaxScenarioBytes) {
        $('scenario-error').textContent = `${file.name} is ${sizeText(file.size)}, above the ${sizeText(MaxScenarioBytes)} the studio takes.`;
        return;
      }
      scenarioName = file.name;
      $('scenario-text').value = await file.text();
      renderFromPage();
    });
    $('scenario-text').addEventListener('input', () => { scenarioName = 'scenario.scn'; });
    $('render').addEventListener('click', renderFromPage);
    $('play').addEventListener('click', playRender);
  }

  let demoSet = [];

  const ready = (async () => {
    const t0 = performance.now();
    $('file-cap').textContent = sizeText(MaxSoundFileBytes);
    $('render-cap').textContent = String(RenderCapMinutes);
    const first = wrapEngine(await createGearWind());
    for (let slot = 1; slot <= 15; slot++) {
      slotNames.push(first.slotFile(slot));
      slotTitles.push(first.slotTitle(slot));
    }
    demoSet = first.demoSounds();
    currentSounds = demoSet;
    $('scenario-text').value = first.demoScenario();
    scenarioName = 'overview_cycle.scn';
    startWorker();
    await startLive();
    wire();
    requestAnimationFrame(drawLoop);
    showControls();
    const checked = refreshCheck();
    // Where the browser lets a page sound without a click, it starts now.
    if (navigator.getAutoplayPolicy && navigator.getAutoplayPolicy('audiocontext') === 'allowed') startAudio();
    studio.readyMs = performance.now() - t0;
    status.textContent = 'Ready: the gauge is installed with the demo sounds.';
    checked.catch(() => {});
  })();
  ready.catch((error) => {
    status.textContent = 'The studio could not start: ' + error.message;
    status.className = 'error';
  });

  // ---- The scripting interface -----------------------------------------------

  const studio = {
    ready,
    setSounds: async (files) => {
      await ready;
      return setSounds(files);
    },
    check: async () => {
      await ready;
      return ask({ op: 'check' });
    },
    render: async (input, name = 'scenario.scn') => {
      await ready;
      const result = await renderScenario(input, name);
      return { trace: result.trace, wav: result.wav, events: result.events, levels: result.levels, summary: result.summary };
    },
    demoSounds: () => demoSet.map((file) => ({ name: file.name, bytes: file.bytes.slice() })),
    // Plays slot 1 to 15 as the Listen button does; the samples played
    // (interleaved stereo at 44.1 kHz), or null for a slot that is empty.
    listen: async (slot) => {
      await ready;
      return audition(slot);
    },
    // gearwind fit in the page: the take {name, bytes} into slot or slots,
    // with options holding fit's flags camelCased (loudness, bandStep,
    // cueGain, gain, crossfade, from, to, rate, stereo). Gives the files
    // written and the report of 'gearwind fit --json'; rejects with the
    // tool's message, its exit status as the error's status.
    fit: async ({ name, bytes, slot, slots, options = {} }) => {
      await ready;
      const asked = { ...options };
      if (slot !== undefined) asked.slot = slot;
      if (slots !== undefined) asked.slots = slots;
      const result = await ask({ op: 'fit', name, bytes, options: asked });
      if (result.error) {
        const error = new Error(result.error);
        error.status = result.status;
        throw error;
      }
      return result;
    },
    mixOnly: async (input, name = 'flight.scn') => {
      await ready;
      return ask({ op: 'mix-only', input, name });
    },
    live: {
      set: (change) => {
        startAudio();
        setControls(change);
      },
      // As last reported by the live gauge, a few times a second.
      state: () => (live && live.state ? { ...live.state, started: live.started } : null),
      trace: liveTrace,
      snapshots: liveSnapshots,
      // The sound's health since live mode started: underruns, frames played
      // and mixed, the time spent mixing and sending, the latencies of band
      // changes with the gear down.
      stats: () => live && live.stats,
      start: () => startAudio(),
      restart: async () => {
        await startLive();
      },
    },
  };
  window.studio = studio;
})();
