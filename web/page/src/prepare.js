// The Prepare view: takes made into the gauge's sound files by gearwind
// fit, in the request Worker, and put straight into the live bank.
//
// A take goes onto a target: a slot, a band (its loop and its two cues in
// one fit), or the roar row, whose one roar makes all five loops (fit
// --bands), with the whine and the clunk of that row as their cues. The
// editor shows the take last fitted, its waveform and the section the loop
// (or the cue) was cut from; moving that section fits again with --from
// and --to. Each slot keeps the files it had before, so that its fits can
// be undone one at a time.
import { startAudio, audio } from './audio.js';
import { SlotCount } from './constants.js';
import { $, clearNotices } from './dom.js';
import { folder, slotOfName, slots } from './folder.js';
import { installSounds } from './sounds.js';
import { fitTake } from './fit.js';

// A take is held whole in the page and in the engine's memory for the fit
// (fit itself reads it as a stream); 256 MiB is 25 minutes of 16-bit
// stereo at 44.1 kHz, and keeps a mistaken drop (a video, a disk image)
// from filling the tab.
const MaxTakeBytes = 256 * 1024 * 1024;
const BandCount = 5;
const CandidateCount = 3;
// How far an arrow key moves the section, and with Shift held.
const KeyStepSeconds = 0.05;
const KeyStepShiftSeconds = 0.5;
// Keys held down move the section many times; the fit waits for a pause.
const RefitPauseMs = 350;
// A loop is heard this many times round its seam.
const SeamPasses = 3;
// fit searches the seam up to 10 ms past the section's end, and its
// --to must leave it that room (as the candidates' --to does).
const SeamSearchSeconds = 0.01;

const loopSlot = (band) => 3 * band - 2;
const isLoopSlot = (slot) => slot % 3 === 1;
const slotsOfBand = (band) => [loopSlot(band), loopSlot(band) + 1, loopSlot(band) + 2];

// Each target, by key ('slot:7', 'band:3', 'roar', and the roar row's cues
// 'roar-up', 'roar-down'): {take: {name, bytes}, from, to, report, wave,
// candidates, dropped}, filled as takes arrive.
const targets = new Map();
// Per slot 1 to 15: each fit's {before, after}, latest last: the file the
// slot had before it ({name, bytes}, or null where it had none) and the one
// it put there.
const history = Array.from({ length: SlotCount + 1 }, () => []);
// What each row says: key -> {text, kind}.
const messages = new Map();
// The target the editor shows.
let shown = null;
// All fits and installs one after the other, so that a second drop does not
// overtake the first.
let work = Promise.resolve();
let dropCount = 0;

// Jobs finished, for scripts waiting on a drop or a key.
let finished = 0;

function enqueue(job) {
  const next = work.then(job).finally(() => finished++);
  work = next.catch(() => {});
  return next;
}

const targetOf = (key) => {
  if (!targets.has(key)) targets.set(key, {});
  return targets.get(key);
};

function describeTarget(key) {
  if (key === 'roar') return 'the roar row';
  if (key === 'roar-up') return "the roar row's whine";
  if (key === 'roar-down') return "the roar row's clunk";
  const [kind, number] = key.split(':');
  return kind === 'band' ? `band ${number}` : `slot ${number}`;
}

// ---- Settings ------------------------------------------------------------

// The options every fit of the view takes from its fields, or a message
// saying which field is wrong.
function settings() {
  let loudnessText = $('prepare-loudness').value.trim();
  let stepText = $('prepare-band-step').value.trim();
  const out = { options: {}, problem: '' };
  const field = (id, good) => $(id).setAttribute('aria-invalid', good ? 'false' : 'true');
  field('prepare-loudness', true);
  field('prepare-band-step', true);
  // A number field holding what is not a number gives '' as its value.
  if ($('prepare-loudness').validity.badInput) loudnessText = '?';
  if ($('prepare-band-step').validity.badInput) stepText = '?';
  if (loudnessText !== '') {
    const lufs = Number(loudnessText);
    if (!Number.isFinite(lufs)) {
      field('prepare-loudness', false);
      out.problem = "The loudness target is not a number: give LUFS such as -23, or leave it empty to keep each take's level.";
      return out;
    }
    out.options.loudness = lufs;
  }
  if (stepText !== '') {
    const step = Number(stepText);
    if (!Number.isFinite(step)) {
      field('prepare-band-step', false);
      out.problem = "The band step is not a number: give dB such as 2, or leave it empty for fit's own.";
      return out;
    }
    out.bandStep = step;
  }
  return out;
}

const sameBytes = (a, b) => a.length === b.length && a.every((value, i) => value === b[i]);

// fit's options for a target: the view's settings, the target's slots and
// section, and the take's waveform; with the cues' takes the roar row
// stages, or a problem.
function optionsFor(key, target, base) {
  const options = { ...base.options, wave: true };
  // Left empty, fit's own step; given without a loudness target (but on the
  // roar row), fit says what it needs.
  if (base.bandStep !== undefined) options.bandStep = base.bandStep;
  const takes = [];
  if (key === 'roar') {
    options.bands = true;
    options.band = Number($('prepare-take-band').value);
    for (const [cueKey, option] of [['roar-up', 'upCue'], ['roar-down', 'downCue']]) {
      const cue = targets.get(cueKey);
      if (!cue || !cue.take) continue;
      options[option] = cue.take.name;
      // One file on both cues is staged once; two files of one name would
      // be one file to fit, so they are refused.
      const same = takes.find((other) => other.name === cue.take.name);
      if (!same) takes.push(cue.take);
      else if (!sameBytes(same.bytes, cue.take.bytes))
        return { problem: `The whine and the clunk are two files both called ${cue.take.name}: rename one of them and drop it again.` };
    }
  } else if (key.startsWith('band:')) options.slots = slotsOfBand(Number(key.slice(5)));
  else options.slot = Number(key.slice(5));
  if (target.from !== undefined) options.from = target.from;
  if (target.to !== undefined) options.to = target.to;
  return { options, takes };
}

// ---- Fitting ---------------------------------------------------------------

// Fits one target; gives {key, files} or null when it was refused (its
// message is then beside its row).
async function fitTarget(key, base) {
  const target = targets.get(key);
  const { options, takes, problem } = optionsFor(key, target, base);
  if (problem) {
    messages.set(key, [{ text: problem, kind: 'bad' }]);
    return null;
  }
  try {
    const result = await fitTake({ name: target.take.name, bytes: target.take.bytes, options, takes });
    target.report = result.report;
    target.wave = result.wave;
    target.fitted = { from: options.from, to: options.to };
    for (const row of result.report.slots) {
      messages.set('slot:' + row.slot, [{ text: fittedText(row), kind: 'done' }, ...row.warnings.map((text) => ({ text, kind: 'warn' }))]);
    }
    for (const cueKey of ['roar-up', 'roar-down'])
      if (key === 'roar' && messages.has(cueKey)) messages.set(cueKey, messages.get(cueKey).slice(0, 1));
    if (!key.startsWith('slot:')) messages.set(key, [{ text: `fitted ${result.report.slots.length} slot${result.report.slots.length === 1 ? '' : 's'} from ${target.take.name}`, kind: 'done' }]);
    return { key, files: result.files.filter((file) => slotOfName(file.name) > 0) };
  } catch (error) {
    const status = error.status === undefined ? '' : ` (exit status ${error.status})`;
    messages.set(key, [{ text: `refused${status}: ${error.message}`, kind: 'bad' }]);
    if (key === 'roar' && options.from !== undefined && takes.length > 0)
      messages.get(key).push({
        text: "fit keeps every take of one call inside --from and --to, the whine's and the clunk's too: let fit choose the roar's section, or drop the cues on the bands' cue rows",
        kind: '',
      });
    return null;
  }
}

function fittedText(row) {
  const source = row.source.path;
  if (row.section) return `fitted from ${source}, section ${row.section.from.toFixed(3)} to ${row.section.to.toFixed(3)} s`;
  return `fitted from ${source}, from ${row.onset_seconds.toFixed(3)} s`;
}

// Puts the fitted files into the bank at once, through the Sounds section's
// one way of installing, each slot's file before kept for Undo.
const fileOfSlot = (slot) => folder.files.find((file) => slotOfName(file.name) === slot) || null;

async function applyFiles(files) {
  if (files.length === 0) return;
  const bySlot = new Map(files.map((file) => [slotOfName(file.name), file]));
  const next = folder.files.filter((file) => !bySlot.has(slotOfName(file.name)));
  for (const [slot, after] of bySlot) history[slot].push({ before: fileOfSlot(slot), after });
  next.push(...bySlot.values());
  next.sort((a, b) => slotOfName(a.name) - slotOfName(b.name));
  folder.isDemo = false;
  clearNotices();
  await installSounds(next, 'your files, with takes fitted here');
}

// A take too large is said beside its row and not read.
function refuseSize(key, name, bytes) {
  if (bytes <= MaxTakeBytes) return false;
  messages.set(key, [{ text: `${name} is ${(bytes / 1048576).toFixed(0)} MiB, above the ${MaxTakeBytes / 1048576} MiB a take may have here; cut it shorter first.`, kind: 'bad' }]);
  showRows();
  return true;
}

// A take dropped or picked onto a target: fitted at once, and its sections'
// candidates listed for a loop.
export function takeOnto(key, take) {
  return enqueue(async () => {
    if (refuseSize(key, take.name, take.bytes.byteLength)) return;
    const target = targetOf(key);
    target.take = take;
    target.from = undefined;
    target.to = undefined;
    target.candidates = null;
    target.dropped = ++dropCount;
    if (key === 'roar-up' || key === 'roar-down') {
      messages.set(key, [{ text: `${take.name}, for all five bands' ${key === 'roar-up' ? 'whines' : 'clunks'}`, kind: 'done' }]);
      const roar = targets.get('roar');
      if (!roar || !roar.take) {
        messages.get(key).push({ text: 'fitted with the roar, once one is dropped on this row', kind: '' });
        showRows();
        return;
      }
      key = 'roar';
    }
    await fitAndApply([key]);
    if (targets.get(key).report) await listCandidates(key);
  });
}

async function fitAndApply(keys) {
  const base = settings();
  $('prepare-settings-error').textContent = base.problem;
  if (base.problem) return;
  setBusy(true);
  try {
    const files = [];
    for (const key of keys) {
      const done = await fitTarget(key, base);
      if (done) files.push(...done.files);
      if (done && (!shown || keys.length === 1)) shown = key;
    }
    await applyFiles(files);
  } finally {
    setBusy(false);
    showRows();
    showEditor();
  }
}

// "Fit all fifteen": every target with a take fitted again with the
// current settings, those dropped later over those dropped before, and the
// bank reinstalled once.
function fitAll() {
  return enqueue(async () => {
    const keys = [...targets]
      .filter(([key, target]) => target.take && key !== 'roar-up' && key !== 'roar-down')
      .sort((a, b) => a[1].dropped - b[1].dropped)
      .map(([key]) => key);
    if (keys.length === 0) {
      $('prepare-settings-error').textContent = 'Drop a take on a row first: the roar row makes all fifteen from a roar, a whine and a clunk.';
      return;
    }
    await fitAndApply(keys);
  });
}

// The slot whose loop the candidates are listed for.
function candidateSlot(key) {
  if (key === 'roar') return loopSlot(Number($('prepare-take-band').value));
  if (key.startsWith('band:')) return loopSlot(Number(key.slice(5)));
  const slot = Number(key.slice(5));
  return isLoopSlot(slot) ? slot : 0;
}

async function listCandidates(key) {
  const target = targets.get(key);
  const slot = candidateSlot(key);
  if (!slot) return;
  const base = settings();
  const options = { candidates: CandidateCount };
  if (base.options.loudness !== undefined) options.loudness = base.options.loudness;
  try {
    const result = await fitTake({ name: target.take.name, bytes: target.take.bytes, slot, options });
    const list = result.report.candidates[0];
    target.candidates = list.sections.map((section) => ({
      ...section,
      file: result.files.find((file) => section.preview.endsWith('/' + file.name)),
    }));
  } catch (error) {
    target.candidates = [];
    target.candidatesMessage = error.message;
  }
  showEditor();
}

// Undo: the slot's file before its last fit back in the bank.
export function undoSlot(slot) {
  return enqueue(async () => {
    if (history[slot].length === 0) return;
    // Sounds dropped or chosen in the Sounds section since are the user's
    // newer choice: the view's fits of that slot are no longer to undo.
    if (fileOfSlot(slot) !== history[slot].at(-1).after) {
      history[slot].length = 0;
      messages.set('slot:' + slot, [{ text: 'its file was replaced in the Sounds section since; there is no fit of this view to undo', kind: 'warn' }]);
      showRows();
      return;
    }
    const { before } = history[slot].pop();
    const next = folder.files.filter((file) => slotOfName(file.name) !== slot);
    if (before) next.push(before);
    next.sort((a, b) => slotOfName(a.name) - slotOfName(b.name));
    messages.set('slot:' + slot, [{ text: before ? 'back to its file before that fit' : 'back to no file, as before that fit', kind: '' }]);
    clearNotices();
    await installSounds(next, 'your files, with takes fitted here');
    showRows();
  });
}

function setBusy(busy) {
  $('prepare-section').setAttribute('aria-busy', busy ? 'true' : 'false');
  $('prepare-fit-all').disabled = busy;
}

// ---- The rows ----------------------------------------------------------------

// A dropped or picked file onto a target, read only when it may be fitted.
async function takeFile(key, file) {
  if (refuseSize(key, file.name, file.size)) return;
  try {
    await takeOnto(key, { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) });
  } catch (error) {
    messages.set(key, [{ text: `${file.name} could not be read: ${error.message}`, kind: 'bad' }]);
    showRows();
  }
}

// A drop target with its own picker: Enter or Space on it, or its button,
// opens the picker.
function dropTarget(key, label, hint) {
  const zone = document.createElement('div');
  zone.className = 'prepare-drop';
  zone.tabIndex = 0;
  zone.dataset.target = key;
  zone.setAttribute('role', 'group');
  zone.setAttribute('aria-label', `${label}: drop a take here, or press Enter to pick one`);
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = '.wav,.flac,.ogg,.opus,audio/*';
  input.className = 'offscreen';
  input.tabIndex = -1;
  input.id = 'prepare-pick-' + key.replace(':', '-');
  input.setAttribute('aria-hidden', 'true');
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = 'pick a take';
  button.setAttribute('aria-label', `Pick a take for ${label}`);
  button.addEventListener('click', () => input.click());
  const text = document.createElement('span');
  text.className = 'hint';
  text.textContent = hint;
  zone.append(text, ' ', button, input);
  zone.addEventListener('keydown', (event) => {
    if (event.target !== zone || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    input.click();
  });
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    event.stopPropagation();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    event.stopPropagation();
    zone.classList.remove('over');
    const file = event.dataTransfer.files[0];
    if (file) takeFile(key, file);
  });
  input.addEventListener('change', () => {
    const file = input.files[0];
    input.value = '';
    if (file) takeFile(key, file);
  });
  return zone;
}

function cell(row, content, className) {
  const td = document.createElement('td');
  if (className) td.className = className;
  if (content !== undefined) td.append(content);
  row.appendChild(td);
  return td;
}

// The rows of the table, built once; showRows fills in what changes.
function buildRows() {
  const body = $('prepare-rows');
  const roar = document.createElement('tr');
  roar.className = 'prepare-roar';
  roar.dataset.row = 'roar';
  cell(roar, 'five bands from one roar', 'prepare-name');
  const zones = document.createElement('div');
  zones.className = 'prepare-zones';
  zones.append(
    dropTarget('roar', 'five bands from one roar', 'the roar'),
    dropTarget('roar-up', "the roar row's whine (up cue)", 'whine'),
    dropTarget('roar-down', "the roar row's clunk (down cue)", 'clunk'),
  );
  cell(roar, zones);
  cell(roar, undefined, 'prepare-take');
  cell(roar, undefined, 'prepare-message');
  cell(roar);
  body.appendChild(roar);
  for (let band = 1; band <= BandCount; band++) {
    const head = document.createElement('tr');
    head.className = 'prepare-band';
    head.dataset.row = 'band:' + band;
    cell(head, `band ${band}`, 'prepare-name');
    cell(head, dropTarget('band:' + band, `band ${band}, its loop and its two cues`, 'its loop and two cues'));
    cell(head, undefined, 'prepare-take');
    cell(head, undefined, 'prepare-message');
    cell(head);
    body.appendChild(head);
    for (const slot of slotsOfBand(band)) {
      const row = document.createElement('tr');
      row.dataset.row = 'slot:' + slot;
      cell(row, `${slot} ${slots.titles[slot - 1]}`, 'prepare-name');
      cell(row, dropTarget('slot:' + slot, `slot ${slot}, ${slots.titles[slot - 1]}`, 'this slot'));
      cell(row, undefined, 'prepare-take');
      cell(row, undefined, 'prepare-message');
      const undo = document.createElement('button');
      undo.type = 'button';
      undo.textContent = 'Undo';
      undo.className = 'prepare-undo';
      undo.setAttribute('aria-label', `Undo slot ${slot}'s last fit`);
      undo.addEventListener('click', () => undoSlot(slot));
      cell(row, undo);
      body.appendChild(row);
    }
  }
}

function showRows() {
  for (const row of $('prepare-rows').querySelectorAll('tr')) {
    const key = row.dataset.row;
    const target = targets.get(key);
    const take = row.querySelector('.prepare-take');
    if (key === 'roar') {
      take.textContent = ['roar', 'roar-up', 'roar-down']
        .map((k) => targets.get(k) && targets.get(k).take && targets.get(k).take.name)
        .filter(Boolean)
        .join(', ');
    } else take.textContent = target && target.take ? target.take.name : '';
    const said = row.querySelector('.prepare-message');
    said.textContent = '';
    const keys = key === 'roar' ? ['roar', 'roar-up', 'roar-down'] : [key];
    for (const k of keys)
      for (const line of messages.get(k) || []) {
        const p = document.createElement('div');
        p.textContent = line.text;
        if (line.kind) p.className = line.kind;
        said.appendChild(p);
      }
    const undo = row.querySelector('.prepare-undo');
    if (undo) undo.disabled = history[Number(key.slice(5))].length === 0;
  }
}

// ---- The editor: the waveform, the section, listening ---------------------------

// What the editor's section is for the shown target: {from, to, kind,
// room, others: [[from, to]]}, in seconds of the take, or null. With five
// loops from one roar it is the take's own band's; the others are drawn
// beside it, and room is the longest stretch any of them reads.
function sectionOf(key, target) {
  const rows = target.report ? target.report.slots : [];
  const loops = rows.filter((row) => row.section);
  if (loops.length > 0) {
    const own = loops.find((row) => row.slot === candidateSlot(key)) || loops[0];
    const spans = loops.map((row) => row.section.to - row.section.from);
    return {
      from: own.section.from,
      to: own.section.to,
      kind: 'loop',
      room: Math.max(...spans),
      others: loops.length > 1 ? loops.map((row) => [row.section.from, row.section.to]) : [],
    };
  }
  const cue = rows.find((row) => row.onset_seconds !== undefined);
  if (!cue) return null;
  const span = cue.frames / target.report.rate;
  return { from: cue.onset_seconds, to: cue.onset_seconds + span, kind: 'cue', room: span, others: [] };
}

let dragShift = 0; // seconds the section is moved by, not yet fitted
let refitTimer = 0;

function drawWave() {
  const canvas = $('prepare-wave');
  const target = shown && targets.get(shown);
  const width = Math.max(300, Math.round(canvas.clientWidth * (window.devicePixelRatio || 1)));
  const height = Math.round(canvas.clientHeight * (window.devicePixelRatio || 1)) || 160;
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  g.fillStyle = '#f7f8fb';
  g.fillRect(0, 0, width, height);
  if (!target || !target.wave) {
    g.fillStyle = '#888';
    g.font = `${Math.round(height / 10)}px sans-serif`;
    g.fillText('Drop a take on a row above: its waveform shows here.', 12, height / 2);
    return;
  }
  const wave = target.wave;
  const x = (seconds) => (seconds / wave.seconds) * width;
  const section = sectionOf(shown, target);
  if (section) {
    const shift = dragShift;
    g.fillStyle = section.kind === 'loop' ? 'rgba(44, 160, 80, 0.22)' : 'rgba(230, 140, 20, 0.25)';
    g.fillRect(x(section.from + shift), 0, x(section.to + shift) - x(section.from + shift), height);
    g.strokeStyle = section.kind === 'loop' ? '#2c8a4b' : '#c46a00';
    g.lineWidth = 2;
    g.strokeRect(x(section.from + shift), 1, x(section.to + shift) - x(section.from + shift), height - 2);
    g.lineWidth = 1;
    section.others.forEach(([from, to], index) => {
      const y = height - 24 * (window.devicePixelRatio || 1) - index * 5;
      g.beginPath();
      g.moveTo(x(from + shift), y);
      g.lineTo(x(to + shift), y);
      g.stroke();
    });
  }
  // The candidates, numbered along the top, where Use would put the section.
  g.font = `${Math.round(10 * (window.devicePixelRatio || 1))}px sans-serif`;
  (target.candidates || []).forEach((candidate, index) => {
    const y = 4 + index * 6;
    g.fillStyle = '#7a4fb0';
    g.fillRect(x(candidate.from), y, x(candidate.to) - x(candidate.from), 3);
    g.fillText(String(index + 1), x(candidate.to) + 3, y + 5);
  });
  const middle = height / 2;
  const columns = wave.lowest.length;
  g.fillStyle = '#3a5a9a';
  for (let column = 0; column < columns; column++) {
    const left = (column / columns) * width;
    const right = ((column + 1) / columns) * width;
    const top = middle - wave.highest[column] * middle * 0.95;
    const bottom = middle - wave.lowest[column] * middle * 0.95;
    g.fillRect(left, top, Math.max(1, right - left), Math.max(1, bottom - top));
  }
  g.fillStyle = '#555';
  g.font = `${Math.round(11 * (window.devicePixelRatio || 1))}px sans-serif`;
  const step = wave.seconds > 30 ? 10 : wave.seconds > 8 ? 2 : 1;
  for (let t = 0; t <= wave.seconds; t += step) {
    g.fillRect(x(t), height - 4, 1, 4);
    g.fillText(t + ' s', x(t) + 2, height - 6);
  }
}

function showEditor() {
  const target = shown && targets.get(shown);
  const section = target && sectionOf(shown, target);
  const canvas = $('prepare-wave');
  $('prepare-editor-title').textContent = target && target.take ? `${target.take.name} on ${describeTarget(shown)}` : 'No take yet';
  if (section) {
    const from = section.from + dragShift;
    const to = section.to + dragShift;
    const text = `${section.kind === 'loop' ? 'section' : 'cue'} ${from.toFixed(3)} to ${to.toFixed(3)} s of ${target.wave.seconds.toFixed(2)} s`;
    $('prepare-section-text').textContent = text + (target.fitted.from === undefined ? ' (as fit chose it)' : ` (--from ${target.fitted.from} --to ${target.fitted.to})`);
    canvas.setAttribute('aria-valuemin', '0');
    canvas.setAttribute('aria-valuemax', target.wave.seconds.toFixed(3));
    canvas.setAttribute('aria-valuenow', from.toFixed(3));
    canvas.setAttribute('aria-valuetext', text);
  } else $('prepare-section-text').textContent = '';
  $('prepare-seam').disabled = !(target && section && section.kind === 'loop');
  $('prepare-fit-chooses').disabled = !(target && target.take && (target.from !== undefined || target.to !== undefined));
  drawWave();
  showCandidates(target);
}

function showCandidates(target) {
  const list = $('prepare-candidates');
  list.textContent = '';
  if (!target || !target.candidates) return;
  if (target.candidates.length === 0 && target.candidatesMessage) {
    const item = document.createElement('li');
    item.textContent = target.candidatesMessage;
    list.appendChild(item);
  }
  target.candidates.forEach((candidate, index) => {
    const item = document.createElement('li');
    const play = document.createElement('button');
    play.type = 'button';
    play.textContent = 'Play';
    play.setAttribute('aria-label', `Play candidate ${index + 1}, three times round`);
    play.addEventListener('click', () => candidate.file && playFile(candidate.file, 1, play));
    const use = document.createElement('button');
    use.type = 'button';
    use.textContent = 'Use';
    use.setAttribute('aria-label', `Fit candidate ${index + 1}: --from ${candidate.from_option} --to ${candidate.to_option}`);
    use.addEventListener('click', () => useCandidate(shown, candidate));
    item.append(play, ' ', use, ` ${candidate.from.toFixed(3)} to ${candidate.to.toFixed(3)} s, ${candidate.loudness_lufs.toFixed(1)} LUFS, steady within ${candidate.rms_variation_db.toFixed(1)} dB, seam ${candidate.seam_change_db >= 0 ? '+' : ''}${candidate.seam_change_db.toFixed(1)} dB`);
    list.appendChild(item);
  });
}

// Fits the target again with its section in from..to.
function refitAt(key, from, to) {
  return enqueue(async () => {
    const target = targets.get(key);
    target.from = from;
    target.to = to;
    dragShift = 0;
    await fitAndApply([key]);
  });
}

// A candidate is fitted with its own --from and --to; the roar row's five
// loops need more of the take than one (a faster band reads more), so there
// the stretch they were cut from moves to put the take's band on it.
function useCandidate(key, candidate) {
  if (key !== 'roar') return refitAt(key, candidate.from_option, candidate.to_option);
  const section = sectionOf(key, targets.get(key));
  if (!section) return refitAt(key, candidate.from_option, candidate.to_option);
  dragShift = candidate.from - section.from;
  return moveSection();
}

// The --from and --to that keep the section moved by the drag.
function moveSection() {
  const key = shown;
  const target = key && targets.get(key);
  const section = target && sectionOf(shown, target);
  if (!section || dragShift === 0) return;
  // Centred on the section moved, as long as the longest of its loops
  // needs: five bands from one roar all come from that stretch.
  const span = section.room;
  let from = Math.max(0, section.from + dragShift - (section.room - (section.to - section.from)) / 2);
  from = Math.min(from, Math.max(0, target.wave.seconds - span - SeamSearchSeconds));
  const roundDown = Math.floor(from * 1000) / 1000;
  const extra = section.kind === 'loop' ? SeamSearchSeconds : 0;
  const to = Math.min(Math.ceil((from + span + extra) * 1000) / 1000, Math.ceil(target.wave.seconds * 1000) / 1000);
  return refitAt(key, roundDown, to);
}

function wireEditor() {
  const canvas = $('prepare-wave');
  let dragging = null;
  const secondsAt = (event) => {
    const box = canvas.getBoundingClientRect();
    const target = targets.get(shown);
    return ((event.clientX - box.left) / box.width) * target.wave.seconds;
  };
  canvas.addEventListener('pointerdown', (event) => {
    const target = shown && targets.get(shown);
    const section = target && sectionOf(shown, target);
    if (!section) return;
    const at = secondsAt(event);
    // A press outside the section brings its middle there.
    if (at < section.from + dragShift || at > section.to + dragShift) dragShift = at - (section.from + section.to) / 2;
    dragging = { start: at, shift: dragShift };
    canvas.setPointerCapture(event.pointerId);
    showEditor();
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!dragging) return;
    dragShift = dragging.shift + secondsAt(event) - dragging.start;
    showEditor();
  });
  const release = () => {
    if (!dragging) return;
    dragging = null;
    moveSection();
  };
  canvas.addEventListener('pointerup', release);
  canvas.addEventListener('pointercancel', release);
  canvas.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    const target = shown && targets.get(shown);
    if (!target || !sectionOf(shown, target)) return;
    event.preventDefault();
    const step = event.shiftKey ? KeyStepShiftSeconds : KeyStepSeconds;
    dragShift += event.key === 'ArrowLeft' ? -step : step;
    showEditor();
    clearTimeout(refitTimer);
    refitTimer = setTimeout(moveSection, RefitPauseMs);
  });
  $('prepare-seam').addEventListener('click', () => {
    // The loop as the bank holds it, the one the take was fitted into.
    const slot = shown ? candidateSlot(shown) : 0;
    const file = folder.files.find((f) => slotOfName(f.name) === slot);
    if (file) playFile(file, SeamPasses, $('prepare-seam'));
  });
  $('prepare-stop').addEventListener('click', stopPlaying);
  $('prepare-fit-chooses').addEventListener('click', () => shown && refitAt(shown, undefined, undefined));
  $('prepare-fit-all').addEventListener('click', fitAll);
  // The canvas is drawn at the size it has on screen, which the layout
  // changes with the window and with the workbench's width.
  new ResizeObserver(() => drawWave()).observe($('prepare-wave'));
}

// ---- Listening ---------------------------------------------------------------------

// What plays now: {source, button, label}, the button that started it
// reading Stop meanwhile.
let playing = null;

function stopPlaying() {
  if (playing) {
    playing.source.onended = null;
    playing.source.stop();
    playing.button.textContent = playing.label;
    playing = null;
  }
  $('prepare-stop').disabled = true;
}

// Plays a WAV file passes times round (a loop, heard across its seam); the
// button that asked, pressed again while it plays, stops it.
async function playFile(file, passes, button) {
  if (playing && playing.button === button) {
    stopPlaying();
    return;
  }
  await startAudio();
  stopPlaying();
  const buffer = await audio.context.decodeAudioData(file.bytes.slice().buffer);
  const source = audio.context.createBufferSource();
  source.buffer = buffer;
  source.loop = passes > 1;
  source.connect(audio.gain);
  source.onended = () => {
    if (playing && playing.source === source) stopPlaying();
  };
  source.start();
  if (passes > 1) source.stop(audio.context.currentTime + passes * buffer.duration);
  playing = { source, button, label: button.textContent };
  button.textContent = 'Stop';
  $('prepare-stop').disabled = false;
}

// ---- Starting ---------------------------------------------------------------------

export function wirePrepare() {
  buildRows();
  wireEditor();
  showRows();
  showEditor();
}

// studio.prepare, for scripts and tests.
export const prepareCalls = {
  // Puts a take {name, bytes} onto a target as a drop does: 'slot:N',
  // 'band:N', 'roar', 'roar-up' or 'roar-down'.
  take: (key, take) => takeOnto(key, take),
  undo: (slot) => undoSlot(slot),
  fitAll: () => fitAll(),
  // Resolves once every fit asked for has been installed (state().finished
  // counts them, a drop being read before its fit is asked for).
  settled: () => work,
  // The view as it stands: per target its take, the --from and --to of its
  // last fit, its section, its candidates and what its row says; per slot
  // how many fits can be undone.
  state: () => ({
    finished,
    shown,
    targets: Object.fromEntries(
      [...targets].map(([key, target]) => [
        key,
        {
          take: target.take ? target.take.name : null,
          fitted: target.fitted || null,
          section: target.report ? sectionOf(key, target) : null,
          candidates: target.candidates ? target.candidates.map(({ file, ...rest }) => rest) : null,
        },
      ]),
    ),
    messages: Object.fromEntries(messages),
    undo: history.slice(1).map((list) => list.length),
  }),
};
