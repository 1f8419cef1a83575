// The Scenario section: a scenario, or one or more snapshot CSVs read as one
// flight, rendered as gearwind render renders them, with its timeline,
// downloads and playback with a playhead.
//
// A render streams: the engine renders a stretch at a time, and each
// stretch's audio goes into the WAV file (one chosen with the save picker
// where the browser has it, else a Blob built from the stretches) and its
// trace rows and events into Blobs of their own, so that the page holds
// nothing that grows with the flight's length but the files the user keeps.
// Playback reads the WAV back a few seconds at a time, the live sound
// muted meanwhile.
import { audio, beginPlayback, playing, startAudio, stopPlayback } from './audio.js';
import { OutputRate } from './constants.js';
import { $, setLink, sizeText, svgSource } from './dom.js';
import { slots } from './folder.js';
import { ask } from './workers.js';

let lastRender = null; // {wav (Blob or File), headerBytes, svgs, axis, ...}
// The opened files, [{name, file}] (a File, read again for each render),
// while the text shown is theirs; null once the text is typed.
export const scenario = { name: 'scenario.scn', files: null };

// A file's text is shown for editing up to this size; larger, or several,
// the files are rendered as they are. Files opened of up to this size in all
// render at once; larger ones wait for Render or Render to a file, so that
// a long flight's WAV goes where the user says.
const ShownTextBytes = 2 * 1024 * 1024;
// A text's bytes wait in one buffer of this size and go into a Blob when
// it is full.
const TextPieceBytes = 1024 * 1024;

function axisOf(svg) {
  const read = (name) => Number((svg.match(new RegExp(name + '="([^"]+)"')) || [])[1]);
  return { t0: read('data-t0'), t1: read('data-t1'), left: read('data-plot-left'), right: read('data-plot-right'), width: read(' width') };
}

function inputError(message, status) {
  const error = new Error(message);
  error.status = status;
  return error;
}

// A Blob built from a text's bytes (Uint8Arrays) as they come, through one
// buffer used again for each piece.
function textCollector(type) {
  const pieces = [];
  let waiting = null;
  let used = 0;
  const flush = () => {
    if (used) pieces.push(new Blob([waiting.subarray(0, used)]));
    used = 0;
  };
  return {
    add(bytes) {
      if (!bytes.length) return;
      if (bytes.length >= TextPieceBytes) {
        flush();
        pieces.push(new Blob([bytes]));
        return;
      }
      if (used + bytes.length > TextPieceBytes) flush();
      waiting = waiting || new Uint8Array(TextPieceBytes);
      waiting.set(bytes, used);
      used += bytes.length;
    },
    blob() {
      flush();
      waiting = null;
      return new Blob(pieces, { type });
    },
  };
}

// Where a render's WAV goes: a Blob built from its stretches, or the file
// of a handle from the save picker, written as the render goes.
export function blobSink() {
  const pieces = [];
  return {
    write: async (bytes) => {
      pieces.push(new Blob([bytes]));
    },
    close: async () => new Blob(pieces, { type: 'audio/wav' }),
    abort: async () => {},
  };
}

export async function fileSink(handle) {
  const writable = await handle.createWritable();
  return {
    write: (bytes) => writable.write(bytes),
    close: async () => {
      await writable.close();
      return handle.getFile();
    },
    abort: () => writable.abort(),
  };
}

// Renders inputs ([{name, bytes}]: one scenario or several snapshot CSVs,
// as gearwind render A.csv B.csv takes them; the bytes are handed to the
// render and are gone from the page after) with the current sounds, the
// WAV into sink. Gives {wav, headerBytes, trace, events (Blobs), levels,
// summary, faults, svgs (one a part), plan}; rejects with the tool's message
// (name:line: ...) and its exit status as the error's status.
export async function renderFlight(inputs, sink) {
  const names = inputs.map((file) => file.name);
  const twice = names.find((name, i) => names.indexOf(name) !== i);
  if (twice !== undefined) throw inputError(`${twice} is given twice; a flight's files each have a name of their own`, 2);
  const title = names[0] + (names.length > 1 ? ` and ${names.length - 1} more` : '');
  const trace = textCollector('text/csv');
  const events = textCollector('application/json');
  let headerBytes = 0;
  let result;
  try {
    // The inputs' bytes move to the Worker rather than being copied there.
    const transfer = inputs.map((input) => input.bytes.buffer);
    result = await ask({ op: 'render', inputs, title }, async (stretch) => {
      if (!headerBytes) headerBytes = stretch.bytes;
      if (stretch.bytes) await sink.write(new Uint8Array(stretch.audio, 0, stretch.bytes));
      trace.add(stretch.trace);
      events.add(stretch.events);
    }, transfer);
    if (result.error) throw inputError(result.error, result.status);
  } catch (error) {
    await sink.abort().catch(() => {});
    throw error;
  }
  const { plan, parts } = result;
  return {
    wav: await sink.close(),
    headerBytes,
    trace: trace.blob(),
    events: events.blob(),
    levels: parts[parts.length - 1].levels,
    // A part after a fresh load lists its own events, after the join.
    summary: parts.map((part) => (part.join ? `After ${part.join.text}:\n` : '') + part.summary).join(''),
    faults: parts.flatMap((part) => part.faults),
    svgs: parts.map((part) => part.svg),
    plan,
  };
}

// What the page renders: the opened files, or the text typed.
async function pageInputs() {
  if (scenario.files) return Promise.all(scenario.files.map(async ({ name, file }) => ({ name, bytes: new Uint8Array(await file.arrayBuffer()) })));
  return [{ name: scenario.name, bytes: new TextEncoder().encode($('scenario-text').value) }];
}

function showResult(result) {
  const stem = scenario.title.replace(/\.[^.]*$/, '');
  lastRender = { ...result, axis: axisOf(result.svgs[0]) };
  $('render-timeline').src = svgSource(result.svgs[0]);
  // The parts after a fresh load of the module, each its own picture.
  const more = $('render-timeline-parts');
  more.textContent = '';
  for (const svg of result.svgs.slice(1)) {
    const picture = document.createElement('img');
    picture.alt = 'Timeline of the flight after the module was loaded afresh';
    picture.src = svgSource(svg);
    more.appendChild(picture);
  }
  setLink('download-wav', result.wav, stem + '.wav');
  setLink('download-trace', result.trace, stem + '_trace.csv');
  setLink('download-events', result.events, stem + '_events.json');
  setLink('download-svg', new Blob([result.svgs[0]], { type: 'image/svg+xml' }), stem + '.svg');
  $('play').disabled = false;
  const frames = (result.wav.size - result.headerBytes) / 4;
  $('render-events').textContent = `${scenario.title}: ${(frames / OutputRate).toFixed(2)} s of audio, ${result.levels.rows} device calls` +
    (result.wav instanceof File ? `, saved in ${result.wav.name} (${sizeText(result.wav.size)})` : '') + '\n' +
    result.plan.joins.map((join) => `  joined    ${join.text}\n`).join('') +
    result.plan.notes.map((note) => `Note: ${note}\n`).join('') +
    `The mix: ${result.levels.text}\n` +
    (result.levels.clipped > 0 ? 'Warning: the mix clipped, as the sound device will: lower the loudest sounds or refit them (gearwind fit --loudness)\n' : '') +
    (result.faults.length ? 'Faults the host saw: ' + result.faults.join('; ') + '\n' : '') +
    result.summary;
}

// Renders what the page holds into sink (a promise of one).
async function renderFromPage(sinkMade) {
  const errorLine = $('scenario-error');
  errorLine.textContent = '';
  const buttons = [$('render'), $('render-save')];
  for (const button of buttons) button.disabled = true;
  $('render').textContent = 'Rendering…';
  try {
    const inputs = await pageInputs();
    scenario.title = inputs[0].name + (inputs.length > 1 ? ` and ${inputs.length - 1} more` : '');
    if (playing() === 'render') stopPlayback();
    showResult(await renderFlight(inputs, await sinkMade));
  } catch (error) {
    if (error.name !== 'AbortError') errorLine.textContent = error.message;
  } finally {
    for (const button of buttons) button.disabled = false;
    $('render-save').disabled = !window.showSaveFilePicker;
    $('render').textContent = 'Render';
  }
}

// ---- Playback -------------------------------------------------------------

// The WAV is read back and played this many seconds at a time, at most
// AheadSeconds ahead of what sounds.
const PieceSeconds = 4;
const AheadSeconds = 8;
// The render playing: its pieces scheduled so far.
let pieces = null; // {sources, stopped}

function silence(me) {
  me.stopped = true;
  for (const source of me.sources) {
    source.onended = null;
    try {
      source.stop();
    } catch {
      // not started yet
    }
  }
  if (pieces === me) pieces = null;
  cancelAnimationFrame(playheadTimer);
  $('playhead').style.display = 'none';
  $('stop').disabled = true;
  $('play').textContent = 'Play';
}

let playheadTimer = 0;
// Play plays the render (the live sound muted meanwhile); while it plays
// the button stops it, as Stop does.
async function playRender() {
  if (playing() === 'render') {
    stopPlayback();
    return;
  }
  if (!lastRender) return;
  await startAudio();
  const { wav, headerBytes, axis } = lastRender;
  const context = audio.context;
  const me = { sources: [], stopped: false };
  const end = beginPlayback('render', () => silence(me));
  if (!end) return;
  pieces = me;
  $('stop').disabled = false;
  $('play').textContent = 'Stop';
  const head = $('playhead');
  const started = context.currentTime + 0.1;
  const move = () => {
    const seconds = axis.t0 + (context.currentTime - started);
    const x = axis.left + ((seconds - axis.t0) / (axis.t1 - axis.t0)) * (axis.right - axis.left);
    head.style.left = (x / axis.width) * 100 + '%';
    head.style.display = seconds >= axis.t0 && seconds <= axis.t1 ? 'block' : 'none';
    playheadTimer = requestAnimationFrame(move);
  };
  move();
  const finish = () => {
    if (me.stopped) return;
    silence(me);
    end();
  };
  const pieceBytes = PieceSeconds * OutputRate * 4;
  let at = started;
  let last = null;
  for (let offset = headerBytes; offset < wav.size && !me.stopped; offset += pieceBytes) {
    const samples = new Int16Array(await wav.slice(offset, Math.min(offset + pieceBytes, wav.size)).arrayBuffer());
    if (me.stopped) return;
    const frames = samples.length >> 1;
    if (!frames) break;
    const buffer = context.createBuffer(2, frames, OutputRate);
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    for (let i = 0; i < frames; i++) {
      left[i] = samples[2 * i] / 32768;
      right[i] = samples[2 * i + 1] / 32768;
    }
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.gain);
    source.start(Math.max(at, context.currentTime));
    source.onended = () => {
      me.sources = me.sources.filter((s) => s !== source);
    };
    me.sources.push(source);
    last = source;
    at += frames / OutputRate;
    while (!me.stopped && at - context.currentTime > AheadSeconds) await new Promise((resolve) => setTimeout(resolve, 250));
  }
  if (last && !me.stopped) last.onended = finish;
  else if (!last) finish();
}

// ---- Opening files ----------------------------------------------------------

export function showScenario(text, name) {
  $('scenario-text').value = text;
  $('scenario-text').placeholder = '';
  scenario.name = name;
  scenario.files = null;
}

// Opens files as the flight to render: refused by their bytes, with the
// readers' own message, when one is not text.
export async function openScenarioFiles(list) {
  const errorLine = $('scenario-error');
  errorLine.textContent = '';
  const files = [];
  for (const file of list) {
    const head = new Uint8Array(await file.slice(0, 65536).arrayBuffer());
    const refusal = slots.namer.textRefusal(head, file.name);
    if (refusal) {
      errorLine.textContent = refusal;
      return false;
    }
    files.push({ name: file.name, file });
  }
  if (!files.length) return false;
  const area = $('scenario-text');
  if (files.length === 1 && files[0].file.size <= ShownTextBytes) {
    showScenario(await files[0].file.text(), files[0].name);
  } else {
    area.value = '';
    area.placeholder = `${files.map((file) => file.name).join(', ')} (${sizeText(totalBytes(files))}), rendered as one flight as gearwind render takes them; type here to write a scenario instead.`;
    scenario.name = files[0].name;
  }
  scenario.files = files;
  return true;
}

const totalBytes = (files) => files.reduce((sum, entry) => sum + entry.file.size, 0);

function renderOpened() {
  if (totalBytes(scenario.files) <= ShownTextBytes) renderFromPage(blobSink());
}

export function wireScenario() {
  $('open-scenario').addEventListener('change', async (event) => {
    const list = Array.from(event.target.files);
    event.target.value = '';
    if (await openScenarioFiles(list)) renderOpened();
  });
  const section = $('scenario-section');
  section.addEventListener('dragover', (event) => {
    if (event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files')) event.preventDefault();
  });
  section.addEventListener('drop', async (event) => {
    if (!event.dataTransfer || !event.dataTransfer.files.length) return;
    event.preventDefault();
    if (await openScenarioFiles(Array.from(event.dataTransfer.files))) renderOpened();
  });
  $('scenario-text').addEventListener('input', () => {
    scenario.name = 'scenario.scn';
    scenario.files = null;
    $('scenario-text').placeholder = '';
  });
  $('render').addEventListener('click', () => renderFromPage(blobSink()));
  // The picker must open in the click itself.
  $('render-save').disabled = !window.showSaveFilePicker;
  $('render-save').addEventListener('click', () => {
    if (!window.showSaveFilePicker) return;
    const stem = (scenario.files ? scenario.files[0].name : scenario.name).replace(/\.[^.]*$/, '');
    const picked = window.showSaveFilePicker({ suggestedName: stem + '.wav', types: [{ description: 'WAV audio', accept: { 'audio/wav': ['.wav'] } }] });
    renderFromPage(picked.then(fileSink));
  });
  $('play').addEventListener('click', playRender);
  $('stop').addEventListener('click', stopPlayback);
}
