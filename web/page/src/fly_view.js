// The Fly section: the gear lever, the airspeed, the gear's travel time and
// update rate, volume, and the flight keys.
import { applyVolume, startAudio } from './audio.js';
import { bandOf } from './constants.js';
import { $, clearNotices, notice, saveText, setStatus } from './dom.js';
import { controls, live, liveListeners, liveSnapshots, setControls, setTiming, startLive, toggleLever } from './live.js';

function showControls() {
  const down = controls.lever >= 16383 / 2;
  $('lever').textContent = 'Gear lever: ' + (down ? 'DOWN' : 'UP');
  $('lever').setAttribute('aria-pressed', String(down));
  $('airspeed').value = String(Math.max(0, Math.min(300, controls.airspeed)));
  $('airspeed-value').textContent = String(controls.airspeed);
  const band = bandOf(controls.airspeed);
  $('band-value').textContent = band ? String(band) : 'none';
}

function typingInto(target) {
  return target instanceof HTMLTextAreaElement ||
    (target instanceof HTMLInputElement && (target.type === 'text' || target.type === 'number'));
}

export function wireFly() {
  liveListeners.controls.push(showControls);
  showControls();
  document.addEventListener('pointerdown', () => startAudio(), { once: true });
  document.addEventListener('keydown', (event) => {
    startAudio();
    if (typingInto(event.target) || event.ctrlKey || event.metaKey || event.altKey) return;
    let airspeed = controls.airspeed;
    if (event.key === 'g' || event.key === 'G') toggleLever();
    else if (event.key === 'ArrowUp') airspeed += 5;
    else if (event.key === 'ArrowDown') airspeed -= 5;
    else if (event.key === 'PageUp') airspeed += 20;
    else if (event.key === 'PageDown') airspeed -= 20;
    else return;
    event.preventDefault();
    if (airspeed !== controls.airspeed) setControls({ airspeed: Math.max(0, Math.min(300, airspeed)) });
  });
  $('lever').addEventListener('click', () => startAudio() && toggleLever());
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
      setStatus('Updates must be 1 to 100 per second and the travel 0.5 to 60 s.', 'error');
      return;
    }
    setStatus($('status').textContent);
    setTiming(rate, travel);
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
}
