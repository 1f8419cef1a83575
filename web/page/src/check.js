// The Check section: the fifteen slots with everything gearwind check says
// of them (verdicts, level figures, warnings, the fix), Listen, which plays
// a slot as the sound bank holds it, and "Fit this slot", which runs the
// fix and puts its file into the bank.
import { playSamples, playing, startAudio, stopPlayback } from './audio.js';
import { OutputRate, SlotCount } from './constants.js';
import { $, notice } from './dom.js';
import { fitTake } from './fit.js';
import { checkedFiles, folder, slotOfName, slots } from './folder.js';
import { ask } from './workers.js';

function formatText(format) {
  if (!format) return '';
  if (format.tag !== 1) return `format tag ${format.tag}`;
  const channels = format.channels === 1 ? 'mono' : format.channels === 2 ? 'stereo' : format.channels + ' channels';
  return `${format.bits_per_sample}-bit ${channels} ${(format.samples_per_sec / 1000).toFixed(format.samples_per_sec % 1000 ? 2 : 0)} kHz`;
}

// What a row looks like: 'empty' (does not load), 'silent' (loads silence
// only), 'warning' (loads, but will not sound as meant) or 'good'.
export function rowVerdict(row) {
  if (!row.loads) return 'empty';
  if (row.reason_code) return 'silent';
  return row.warnings.length > 0 ? 'warning' : 'good';
}

// Lines in a cell, each a <div> (with a class when given).
function lines(td, entries) {
  for (const [text, kind] of entries) {
    if (!text) continue;
    const line = document.createElement('div');
    line.textContent = text;
    if (kind) line.className = kind;
    td.appendChild(line);
  }
}

function button(text, label, onClick) {
  const element = document.createElement('button');
  element.type = 'button';
  element.textContent = text;
  element.setAttribute('aria-label', label);
  element.addEventListener('click', onClick);
  return element;
}

function showListen(button, on) {
  const slot = Number(button.dataset.slot);
  button.textContent = on ? 'Stop' : 'Listen';
  button.setAttribute('aria-label', on ? `Stop slot ${slot} (the live sound comes back)` : `Listen to slot ${slot}, ${slots.titles[slot - 1]}`);
}

const listenButton = (slot) => $('check').querySelector(`button[data-slot="${slot}"]`);

function showCheck({ report, texts }) {
  const body = $('check').querySelector('tbody');
  body.textContent = '';
  for (const row of report) {
    const said = texts[row.slot - 1];
    const title = slots.titles[row.slot - 1];
    const verdict = rowVerdict(row);
    const tr = document.createElement('tr');
    tr.className = verdict;
    tr.dataset.slot = String(row.slot);
    const cells = Array.from({ length: 8 }, () => document.createElement('td'));
    cells[0].textContent = `${row.slot} ${title}`;
    lines(cells[1], [[row.file], ...said.names.map((line) => [line, 'hint-line'])]);
    cells[2].textContent = row.loads ? 'loads' : 'empty';
    cells[2].className = 'verdict';
    cells[3].textContent = formatText(row.format);
    cells[4].textContent = row.data_bytes == null ? '' : `${row.data_bytes} / ${row.buffer_bytes == null ? '–' : row.buffer_bytes}`;
    lines(cells[5], [
      [said.levels && `levels: ${said.levels}`],
      [said.seam && `seam: ${said.seam}`],
      [said.over_loop && `over its band's loop: ${said.over_loop}`],
    ]);
    cells[5].className = 'levels';
    lines(cells[6], [
      [row.loads ? row.note : row.reason + (said.status == null ? '' : ` [status ${said.status}]`), row.loads ? 'note-line' : 'status-line'],
      ...row.warnings.map((warning) => [`warning: ${warning}`, 'warning-line']),
      ...row.level_notes.map((note) => [`note: ${note}`]),
      [row.fix && `${row.loads ? 'to fix it, fit it' : 'to make it load, fit it'}: ${row.fix}`, 'fix-line'],
      [row.advice],
    ]);
    // The button of the slot playing stops it.
    const listen = button('Listen', `Listen to slot ${row.slot}, ${title}`, () =>
      playing() === `slot ${row.slot}` ? stopPlayback() : audition(row.slot));
    listen.dataset.slot = String(row.slot);
    showListen(listen, false);
    listen.disabled = !row.loads;
    cells[7].appendChild(listen);
    if (said.fit) {
      const fit = button('Fit this slot', `Fit slot ${row.slot}, ${title}, as the check proposes`, () => fitSlot(row, said.fit, fit));
      fit.className = 'fit-slot';
      cells[7].appendChild(fit);
    }
    cells.forEach((td) => tr.appendChild(td));
    body.appendChild(tr);
  }
  showSoundSet(report);
}

// The Sounds line: the slot files present and, apart, the slots that load.
function showSoundSet(report) {
  const present = folder.files.length;
  const loading = report.filter((row) => rowVerdict(row) === 'good' || rowVerdict(row) === 'warning').length;
  const notLoading = report
    .filter((row) => (rowVerdict(row) === 'empty' || rowVerdict(row) === 'silent') && folder.files.some((file) => slotOfName(file.name) === row.slot))
    .map((row) => row.slot);
  let text = `Sounds: ${folder.label} (${present} of ${SlotCount} slot files present; ${loading} of ${SlotCount} slots load their sound`;
  if (notLoading.length === 1) text += `; slot ${notLoading[0]} has its file but does not load`;
  else if (notLoading.length > 1) text += `; slots ${notLoading.join(', ')} have their files but do not load`;
  $('sound-set').textContent = text + ').';
}

// Runs the check's fix for the slot: fit of the slot's file with the
// options the check gives, the file put into the bank (which is installed
// again) and the check drawn anew.
async function fitSlot(row, options, control) {
  const file = folder.files.find((entry) => slotOfName(entry.name) === row.slot);
  if (!file) {
    notice(`Slot ${row.slot} has no file in the bank to fit.`, 'bad');
    return;
  }
  control.disabled = true;
  control.textContent = 'Fitting…';
  try {
    const { report } = await fitTake({ name: file.name, bytes: file.bytes, options, apply: true });
    notice(`Slot ${row.slot} fitted as the check proposed (${row.fix}); the bank now holds the new ${report.slots.map((slot) => slot.file).join(', ')}, and the gauge was installed again.`);
  } catch (error) {
    notice(`Slot ${row.slot} could not be fitted: ${error.message}`, 'bad');
    control.disabled = false;
    control.textContent = 'Fit this slot';
  }
}

let checkRun = 0;

// Checks the current Sound folder and shows the report; only the latest
// of overlapping checks is shown. Gives the report, as studio.check does.
export async function refreshCheck() {
  const run = ++checkRun;
  try {
    const view = await ask({ op: 'check-view', sounds: checkedFiles() });
    if (run === checkRun) showCheck(view);
    return view.report;
  } catch (error) {
    notice('The check failed: ' + error.message, 'bad');
    throw error;
  }
}

// Plays the slot as the bank holds it, the live sound muted meanwhile, and
// gives back what was played.
export async function audition(slot) {
  await startAudio();
  const loop = (slot - 1) % 3 === 0;
  const seconds = loop ? 3 * 1.3 : (slot - 1) % 3 === 1 ? 1.5 : 0.7;
  const frames = Math.round(seconds * OutputRate);
  const samples = await ask({ op: 'audition', slot, frames });
  if (!samples) {
    notice(`Slot ${slot} did not load, so there is nothing to hear.`, 'warn');
    return null;
  }
  const button = listenButton(slot);
  playSamples(samples, 0, `slot ${slot}`, () => {
    const now = listenButton(slot);
    if (now) showListen(now, false);
  });
  if (button) showListen(button, true);
  return samples;
}
