// The live gauge as the page shows it: the gear's state, why it is quiet,
// the last 30 seconds as a timeline and the device calls as they come.
import { $, svgSource } from './dom.js';
import { slots } from './folder.js';
import { live, liveListeners } from './live.js';

let traceDirty = false;
let lastDraw = 0;
let svgShown = '';

function drawLive() {
  if (!live || !live.state) return;
  const state = live.state;
  const sounding = state.sounding.map((slot) => `${slot} ${slots.titles[slot - 1]}`).join(', ') || 'nothing';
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
    $('live-timeline').src = svgSource(live.svg);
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

export function wireLiveView() {
  liveListeners.trace.push(() => {
    traceDirty = true;
  });
  requestAnimationFrame(drawLoop);
}
