// The Check section: the fifteen slots with the verdicts of gearwind check,
// and Listen, which plays a slot as the sound bank holds it.
import { playSamples, playing, startAudio, stopPlayback } from './audio.js';
import { OutputRate } from './constants.js';
import { $, notice } from './dom.js';
import { slots } from './folder.js';
import { ask } from './workers.js';

function formatText(format) {
  if (!format) return '';
  if (format.tag !== 1) return `format tag ${format.tag}`;
  const channels = format.channels === 1 ? 'mono' : format.channels === 2 ? 'stereo' : format.channels + ' channels';
  return `${format.bits_per_sample}-bit ${channels} ${(format.samples_per_sec / 1000).toFixed(format.samples_per_sec % 1000 ? 2 : 0)} kHz`;
}

function showListen(button, on) {
  const slot = Number(button.dataset.slot);
  button.textContent = on ? 'Stop' : 'Listen';
  button.setAttribute('aria-label', on ? `Stop slot ${slot} (the live sound comes back)` : `Listen to slot ${slot}, ${slots.titles[slot - 1]}`);
}

const listenButton = (slot) => $('check').querySelector(`button[data-slot="${slot}"]`);

function showCheck(report) {
  const body = $('check').querySelector('tbody');
  body.textContent = '';
  for (const row of report) {
    const tr = document.createElement('tr');
    tr.className = row.loads ? (row.note && /silence/.test(row.note) ? 'silent' : '') : 'empty';
    const cells = [
      String(row.slot) + ' ' + slots.titles[row.slot - 1],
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
    button.dataset.slot = String(row.slot);
    showListen(button, false);
    button.disabled = !row.loads;
    // The button of the slot playing stops it.
    button.addEventListener('click', () => (playing() === `slot ${row.slot}` ? stopPlayback() : audition(row.slot)));
    td.appendChild(button);
    tr.appendChild(td);
    body.appendChild(tr);
  }
}

let checkRun = 0;

// Checks the current Sound folder and shows the report; only the latest
// of overlapping checks is shown.
export async function refreshCheck() {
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
