// The engine: the gauge's own C++ built to WebAssembly. engine.js beside
// the page holds its JavaScript glue as text and its WebAssembly as base64.
// The page compiles the WebAssembly once; every instance made from the
// compiled module has memory and state of its own (a fresh simulator) but
// shares the code, so that a fresh instance costs little and runs at full
// speed from its start. The page's Workers and its audio worklet are
// handed the glue and the compiled module, and make their instances alike.

// {glue, module}: what an instance is made from.
export async function compileEngine(wrapped = self.GearWindEngine) {
  return { glue: wrapped.glue, module: await WebAssembly.compile(fromBase64(wrapped.wasm)) };
}

// The browser's own decoder where it has one: decoding the 3 MB character
// by character took longer than compiling them.
function fromBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const chars = atob(text);
  const bytes = new Uint8Array(chars.length);
  for (let i = 0; i < chars.length; i++) bytes[i] = chars.charCodeAt(i);
  return bytes;
}

// A function that makes a fresh instance, resolving to the emscripten
// module object.
export function engineFactory({ glue, module }) {
  const create = new Function(glue + '\nreturn createGearWind;')();
  return () =>
    new Promise((resolve, reject) => {
      create({
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(module, imports).then((instance) => receive(instance), reject);
          return {};
        },
      }).then(resolve, reject);
    });
}

// Room in a render's stretch buffer for its trace rows and events beside
// its audio: a stretch of 2^18 frames has some 110 updates, about 12 KiB of
// trace rows; a larger stretch's texts get a larger buffer.
const StretchTextRoom = 64 * 1024;

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The calls on one instance, so that the page, its Workers and its worklet
// speak to the engine alike.
export function wrapEngine(M) {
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
    // A render guards its calls into the gauge as one job; after a trap
    // has cut one short, this instance is fit for nothing more, and the job
    // runs again on a fresh one that guards each call.
    cutShort: () => M._studio_cut_short() !== 0,
    guardEachCall: () => M._studio_guard_each_call(),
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
    speedBands: () => JSON.parse(text(M._studio_speed_bands())),
    nearName: (name) => JSON.parse(withText(name, (n) => text(M._studio_near_name(n)))),
    demoScenario: () => text(M._studio_demo_scenario()),
    check: () => JSON.parse(text(M._studio_check_json())),
    // The check and, slot by slot, what 'gearwind check' prints of it
    // beside its JSON (the status as printed, the name hints, the figures'
    // lines, the fix as fit's options).
    checkView() {
      const report = JSON.parse(text(M._studio_check_json()));
      return { report, texts: JSON.parse(text(M._studio_check_texts())) };
    },
    statusText: (status) => text(M._studio_status_text(status)),
    // The readers' refusal of a binary file (the message gearwind render
    // gives), or '' for bytes that may be read as text.
    textRefusal(bytes, name) {
      const pointer = M._malloc(Math.max(bytes.length, 1));
      try {
        M.HEAPU8.set(bytes, pointer);
        return withText(name, (n) => text(M._studio_text_refusal(pointer, bytes.length, n)));
      } finally {
        M._free(pointer);
      }
    },
    // A render's inputs, [{name, bytes}], in the folder it reads them from.
    writeInputs(files) {
      for (const file of files) M.FS.writeFile('/in/' + file.name, file.bytes, { canOwn: true });
    },
    // The flight the inputs make ({updates, start, end, frames, joins,
    // notes}), or {error, status}.
    renderPlan(names) {
      const plan = withText(JSON.stringify(names), (n) => text(M._studio_render_plan(n)));
      if (plan === '') return { error: text(M._studio_message()), status: M._studio_render_plan_status() };
      return JSON.parse(plan);
    },
    wavHeader(frames) {
      const pointer = M._studio_render_header(frames);
      return M.HEAPU8.slice(pointer, pointer + M._studio_render_header_size());
    },
    // Starts rendering the updates [part.from, part.until) of the inputs
    // (until -1: to the end), prior the figures of the parts before.
    renderStart(names, title, part, prior) {
      const status = withText(JSON.stringify(names), (n) => withText(title, (t) => withText(prior ? JSON.stringify(prior) : '', (p) =>
        M._studio_render_start(n, t, part.from, part.fromTime, part.until, part.untilTime, p))));
      return status === 0 ? null : { error: text(M._studio_message()), status };
    },
    // The next stretch: {more, audio (an ArrayBuffer, given back if it was
    // large enough), bytes (of audio at its start), trace, events
    // (Uint8Arrays of their UTF-8 on the same buffer, after the audio)}, or
    // {error, status}. One buffer carries all three, so that a render
    // handing it back and forth makes no new buffer or string a stretch.
    renderStep(frames, given) {
      const status = M._studio_render_step(frames);
      if (status < 0) return { error: text(M._studio_message()), status: -status };
      const bytes = 2 * M._studio_render_audio_samples();
      const pointer = M._studio_render_audio();
      const trace = M._studio_render_trace();
      const traceEnd = M.HEAPU8.indexOf(0, trace);
      const events = M._studio_render_events();
      const eventsEnd = M.HEAPU8.indexOf(0, events);
      const traceBytes = traceEnd - trace;
      const needed = bytes + traceBytes + (eventsEnd - events);
      const audio = given && given.byteLength >= needed ? given : new ArrayBuffer(Math.max(needed, 4 * frames + StretchTextRoom));
      const out = new Uint8Array(audio);
      out.set(M.HEAPU8.subarray(pointer, pointer + bytes));
      out.set(M.HEAPU8.subarray(trace, traceEnd), bytes);
      out.set(M.HEAPU8.subarray(events, eventsEnd), bytes + traceBytes);
      return {
        more: status === 1,
        audio,
        bytes,
        trace: out.subarray(bytes, bytes + traceBytes),
        events: out.subarray(bytes + traceBytes, needed),
      };
    },
    // After the last stretch.
    renderFinish() {
      return {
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
    // takes: the cues' own takes [{name, bytes}] that options.upCue and
    // options.downCue name, put beside the take; a cue may also be given
    // in the options as its take, {name, bytes}, as the command line names
    // its file.
    fit(name, bytes, options, takes = []) {
      options = { ...options };
      takes = [...takes];
      for (const key of ['upCue', 'downCue']) {
        const cue = options[key];
        if (cue === undefined || typeof cue === 'string') continue;
        if (!cue || typeof cue.name !== 'string' || cue.name === '' || cue.name.includes('/') || !(cue.bytes instanceof Uint8Array))
          return { error: `fit options: '${key}' must be a take, {name, bytes}`, status: 2 };
        if (cue.name === name && !sameBytes(cue.bytes, bytes))
          return { error: `fit options: '${key}' is called ${cue.name} as the roar's take is; give it its own name`, status: 2 };
        if (cue.name !== name && !takes.some((t) => t.name === cue.name)) takes.push(cue);
        options[key] = cue.name;
      }
      M.FS.mkdirTree('/fit-takes');
      for (const take of takes) M.FS.writeFile('/fit-takes/' + take.name, take.bytes);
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
      const report = JSON.parse(text(M._studio_fit_report()));
      return options.wave ? { files, report, wave: JSON.parse(text(M._studio_fit_wave())) } : { files, report };
    },
    audition(slot, frames) {
      const pointer = M._studio_audition(slot, frames);
      if (!pointer) return null;
      return new Int16Array(M.HEAP16.buffer, pointer, frames * 2).slice();
    },
    // The live session's calls.
    liveStart(rate, travel) {
      if (M._studio_live_start(rate, travel) !== 0) throw new Error('the gauge would not start: ' + text(M._studio_message()));
    },
    liveState: () => JSON.parse(text(M._studio_live_state())),
  };
}
