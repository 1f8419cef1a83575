// The Fly section: the gear lever, the airspeed, the gear's travel time and
// update rate, volume, and the flight keys.
import { applyVolume, startAudio } from './audio.js';
import { LeverDown, MaxAirspeed, bandOf } from './constants.js';
import { $, clearNotices, notice, saveText } from './dom.js';
import { controls, live, liveListeners, liveSnapshots, setControls, setTiming, startLive, toggleLever } from './live.js';
import { liveDrawListeners } from './live_view.js';

function showControls() {
  const down = controls.lever >= LeverDown / 2;
  const name = 'Gear lever: ' + (down ? 'DOWN' : 'UP');
  $('lever').querySelector('.lever-text').textContent = name;
  $('lever').setAttribute('aria-label', name);
  $('lever').setAttribute('aria-pressed', String(down));
  $('airspeed').value = String(Math.max(0, Math.min(MaxAirspeed, controls.airspeed)));
  $('airspeed-value').textContent = String(controls.airspeed);
  const band = bandOf(controls.airspeed);
  $('band-value').textContent = band ? String(band) : 'none';
}

// The flight keys act when the focus is in the cockpit (the Fly section)
// or on nothing. In a control that has a use for the key (a field, the
// volume slider, a text area), the key does that control's job; the
// airspeed tape is the airspeed itself.
function flightKeysFor(target) {
  if (!target || target === document.body || target === document.documentElement) return true;
  if (!$('fly-section').contains(target)) return false;
  if (target.id === 'airspeed') return true;
  return !(target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement || target.isContentEditable);
}

function checkTiming() {
  const rate = Number($('rate').value);
  const travel = Number($('travel').value);
  const rateOk = rate >= 1 && rate <= 100;
  const travelOk = travel >= 0.5 && travel <= 60;
  $('rate').setAttribute('aria-invalid', String(!rateOk));
  $('travel').setAttribute('aria-invalid', String(!travelOk));
  const wrong = [];
  if (!rateOk) wrong.push(`Updates must be 1 to 100 per second (not ${$('rate').value || 'empty'})`);
  if (!travelOk) wrong.push(`the gear travel 0.5 to 60 s (not ${$('travel').value || 'empty'})`);
  $('timing-error').textContent = wrong.length ? wrong.join('; ') + '; the gauge keeps the last good values.' : '';
  if (rateOk && travelOk) setTiming(rate, travel);
}

// What "Restart the simulator" will do, said beside it before it is
// pressed: the flight so far goes, and with the lever down the fresh gauge
// finds the gear up and lowers it again.
function showRestart() {
  const seconds = live && live.state && live.snapshots.length ? live.state.time : 0;
  const flight = seconds > 0
    ? `this flight's ${Math.floor(seconds)} s (trace and snapshots) will be cleared; Save flight keeps them first`
    : 'nothing has been flown yet';
  const down = controls.lever >= LeverDown / 2;
  const text = down
    ? `The lever is down: a restart puts a fresh gauge, sound bank and sound device in, as after restarting ` +
      `Flight Simulator, with the gear up, so the gear comes down again from the start, with its extension sounds; ${flight}.`
    : `a fresh gauge, sound bank and sound device, as after restarting Flight Simulator; ${flight}.`;
  const note = $('restart-note');
  if (note.textContent !== text) note.textContent = text;
}

function saveFlight() {
  const note = $('save-note');
  if (!live || live.snapshots.length === 0) {
    note.textContent = 'Nothing to save yet: no update has run. Switch the sound on (click or press a key) and fly first.';
    return;
  }
  note.textContent = '';
  saveText(liveSnapshots(), 'flight.csv', 'text/csv');
}

export function wireFly() {
  liveListeners.controls.push(showControls);
  showControls();
  document.addEventListener('pointerdown', () => startAudio(), { once: true });
  document.addEventListener('keydown', (event) => {
    startAudio();
    if (!flightKeysFor(event.target) || event.ctrlKey || event.metaKey || event.altKey) return;
    let airspeed = controls.airspeed;
    if (event.key === 'g' || event.key === 'G') {
      // A held key repeats; one press is one move of the lever.
      if (!event.repeat) toggleLever();
    } else if (event.key === 'ArrowUp') airspeed += 5;
    else if (event.key === 'ArrowDown') airspeed -= 5;
    else if (event.key === 'PageUp') airspeed += 20;
    else if (event.key === 'PageDown') airspeed -= 20;
    else return;
    event.preventDefault();
    if (airspeed !== controls.airspeed) setControls({ airspeed: Math.max(0, Math.min(MaxAirspeed, airspeed)) });
  });
  $('lever').addEventListener('click', () => startAudio() && toggleLever());
  $('airspeed').addEventListener('input', () => {
    startAudio();
    setControls({ airspeed: Number($('airspeed').value) });
  });
  $('rate').addEventListener('change', checkTiming);
  $('travel').addEventListener('change', checkTiming);
  $('volume').addEventListener('input', applyVolume);
  $('mute').addEventListener('change', applyVolume);
  $('save-flight').addEventListener('click', saveFlight);
  liveDrawListeners.push((current) => {
    if (current.snapshots.length > 0 && $('save-note').firstChild) $('save-note').textContent = '';
    showRestart();
  });
  liveListeners.controls.push(showRestart);
  showRestart();
  $('restart').addEventListener('click', async () => {
    clearNotices();
    await startLive();
    notice('The simulator was restarted: a fresh gauge, sound bank and sound device.');
  });
}
