// The live gauge as the page shows it: the gear's state, why it is quiet,
// the last 30 seconds as a timeline and the device calls as they come.
import { $ } from './dom.js';
import { slots } from './folder.js';
import { TraceRowsShown } from './constants.js';
import { live, liveListeners, traceHeader } from './live.js';

let lastDraw = 0;

// The timeline is a canvas that keeps what it drew: the engine lays out
// only the strip that is new since its last picture, and the lanes drawn
// so far move left by the pixels the window moved. What it drew, for
// scripts and tests: the pictures drawn whole and as strips, the last of
// each's shapes, the most a strip drew past the pixels the lanes moved
// (once they move), the texts of the last strip and the labels of the last
// whole picture with where they are and their size, and the picture's
// size and plot.
export const timelineDrawn = {
  wholes: 0, strips: 0, stripShapes: 0, wholeShapes: 0, mostPastShift: 0, stripTexts: [], labels: [], width: 0, left: 0, right: 0,
};
const textsOf = (shapes) => shapes.filter((s) => s[0] === 't').map((s) => ({ text: s[3], x: s[1], y: s[2], size: s[4] }));
let shown = null; // the last picture drawn: its axis and size
let lastShift = 0; // the pixels the last strip moved the lanes by
// More strips than this waiting (a hidden page draws none) are dropped for
// one whole picture.
const MostWaiting = 40;

const colour = ([r, g, b], alpha = 1) =>
  `rgba(${Math.round(r * 255)}, ${Math.round(g * 255)}, ${Math.round(b * 255)}, ${alpha})`;

function drawShapes(context, shapes) {
  for (const s of shapes) {
    switch (s[0]) {
      case 'r':
        context.fillStyle = colour(s[5], s[6]);
        context.fillRect(s[1], s[2], s[3], s[4]);
        break;
      case 'l':
        context.strokeStyle = colour(s[5]);
        context.lineWidth = s[6];
        context.setLineDash(s[7] ? [4, 3] : []);
        context.beginPath();
        context.moveTo(s[1], s[2]);
        context.lineTo(s[1] + s[3], s[2] + s[4]);
        context.stroke();
        break;
      case 't':
        context.fillStyle = colour(s[5]);
        context.font = `${s[7] ? 'bold ' : ''}${s[4]}px "DejaVu Sans", Verdana, sans-serif`;
        context.textAlign = s[6] >= 1 ? 'right' : s[6] > 0 ? 'center' : 'left';
        context.fillText(s[3], s[1], s[2]);
        break;
      case 'p': {
        const points = s[1];
        context.strokeStyle = colour(s[2]);
        context.lineWidth = s[3];
        context.setLineDash([]);
        context.beginPath();
        context.moveTo(points[0], points[1]);
        for (let i = 2; i + 1 < points.length; i += 2) context.lineTo(points[i], points[i + 1]);
        context.stroke();
        break;
      }
      case 'c':
        context.save();
        context.beginPath();
        context.rect(s[1], s[2], s[3], s[4]);
        context.clip();
        break;
      case 'u':
        context.restore();
        break;
    }
  }
}

function drawPicture(picture) {
  const canvas = $('live-timeline');
  const scale = Math.max(1, Math.round(window.devicePixelRatio || 1));
  const fits = shown && canvas.width === picture.width * scale && canvas.height === picture.height * scale;
  if (picture.strip && !fits) return false;
  const context = canvas.getContext('2d');
  if (picture.strip) {
    const perSecond = (picture.right - picture.left) / (picture.t1 - picture.t0);
    const shift = Math.round((picture.t0 - shown.t0) * perSecond) * scale;
    if (shift > 0) {
      const x = picture.left * scale, y = picture.top * scale;
      const w = (picture.right - picture.left) * scale - shift, h = (picture.bottom - picture.top) * scale;
      context.setTransform(1, 0, 0, 1, 0, 0);
      if (w > 0) context.drawImage(canvas, x + shift, y, w, h, x, y, w, h);
    }
    const clip = picture.shapes.find((s) => s[0] === 'c');
    timelineDrawn.strips++;
    timelineDrawn.stripShapes = picture.shapes.length;
    timelineDrawn.stripTexts = textsOf(picture.shapes);
    // The first strip to move the lanes also draws what was still to come
    // before the window's end; from then on a strip is what it moved by.
    if (shift > 0 && lastShift > 0 && clip) timelineDrawn.mostPastShift = Math.max(timelineDrawn.mostPastShift, clip[3] - shift / scale);
    lastShift = shift;
  } else {
    lastShift = 0;
    canvas.width = picture.width * scale;
    canvas.height = picture.height * scale;
    timelineDrawn.wholes++;
    timelineDrawn.wholeShapes = picture.shapes.length;
    timelineDrawn.labels = textsOf(picture.shapes);
    Object.assign(timelineDrawn, { width: picture.width, left: picture.left, right: picture.right });
  }
  context.setTransform(scale, 0, 0, scale, 0, 0);
  context.textBaseline = 'middle';
  drawShapes(context, picture.shapes);
  shown = picture;
  return true;
}

function drawTimeline() {
  const waiting = live.views;
  // Strips dropped while the page was hidden: the whole picture again,
  // unless one came since.
  if (live.stripsDropped) {
    live.stripsDropped = false;
    if (!waiting.length || waiting[0].strip) {
      waiting.length = 0;
      live.worker.postMessage({ op: 'view-whole' });
      return;
    }
  }
  while (waiting.length) {
    if (!drawPicture(waiting.shift())) {
      // A strip for a canvas not drawn whole (or resized): ask for the whole.
      waiting.length = 0;
      live.worker.postMessage({ op: 'view-whole' });
    }
  }
}

// Changes the text of an element only if it differs, in place.
function setText(id, text) {
  const element = $(id);
  const node = element.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) {
    if (node.data !== text) node.data = text;
  } else if (element.textContent !== text) element.textContent = text;
}

// The device calls, shown only while their panel is open: it opens on the
// last TraceRowsShown rows, and from then on the new rows are appended to
// its one text and as many of the oldest dropped, rather than the whole
// panel written again.
const traceShown = { session: null, upTo: 0, rows: 0 };

function drawTrace() {
  const panel = $('trace-panel');
  if (!panel.open) {
    traceShown.session = null;
    return;
  }
  const rows = live.trace;
  const view = $('live-trace');
  const text = view.firstChild;
  const fresh = traceShown.session === live && text && text.nodeType === Node.TEXT_NODE && !text.nextSibling;
  if (!fresh || rows.length - traceShown.upTo >= TraceRowsShown) {
    const last = rows.slice(-TraceRowsShown);
    view.textContent = [traceHeader, ...last].join('\n');
    Object.assign(traceShown, { session: live, upTo: rows.length, rows: last.length });
  } else if (rows.length > traceShown.upTo) {
    text.appendData('\n' + rows.slice(traceShown.upTo).join('\n'));
    traceShown.rows += rows.length - traceShown.upTo;
    traceShown.upTo = rows.length;
    if (traceShown.rows > TraceRowsShown) {
      // The oldest rows, after the header line.
      const data = text.data;
      let end = traceHeader.length;
      for (let k = traceShown.rows - TraceRowsShown; k > 0; k--) end = data.indexOf('\n', end + 1);
      text.deleteData(traceHeader.length, end - traceHeader.length);
      traceShown.rows = TraceRowsShown;
    }
  } else return;
  view.scrollTop = view.scrollHeight;
}

// Run in the same frame as the rest of the live view, so that what they
// change costs no frame of its own.
export const liveDrawListeners = [];

function drawLive() {
  if (!live || !live.state) return;
  const state = live.state;
  const sounding = state.sounding.map((slot) => `${slot} ${slots.titles[slot - 1]}`).join(', ') || 'nothing';
  setText('gear-state',
    `time ${state.time.toFixed(2)} s, update ${state.updates}, position ${state.position === undefined ? '–' : Math.round(state.position)}, ` +
    `phase ${state.phaseName || '–'}, band ${state.band || 'none'}; sounding: ${sounding}` +
    (live.started ? '' : ' (waiting for the sound to be switched on)'));
  // Why the gauge stayed quiet where a sound might be expected, as the
  // engine explains it (the reasons of gearwind render --explain).
  const quiet = state.quiet;
  // Set only when it changes: the line is read out when it does.
  setText('gear-quiet', !quiet ? '' :
    (quiet.now ? `Quiet now (since ${quiet.from.toFixed(2)} s), ${quiet.reason}: ` :
      `Last quiet, ${quiet.from.toFixed(2)} s to ${quiet.to.toFixed(2)} s, ${quiet.reason}: `) + quiet.text);
  drawTimeline();
  drawTrace();
  for (const listener of liveDrawListeners) listener(live);
}

// Drawn when a new strip of the timeline comes (a few times a second; at
// once for new rows in an open Device calls panel), everything else with
// it and in the browser's next frame: each change of the page costs the
// browser a frame, and a page that asked for every animation frame, or
// changed its text and its timeline at different times, would have it make
// many more. A hidden page makes no frames, and draws nothing until it is
// shown again.
const DrawEveryMs = 250;
let drawPending = false;

function drawSoon() {
  if (drawPending) return;
  drawPending = true;
  setTimeout(() => {
    requestAnimationFrame(() => {
      drawPending = false;
      // Some browsers still run a hidden page's animation frames.
      if (document.visibilityState === 'hidden') return;
      lastDraw = performance.now();
      drawLive();
    });
  }, Math.max(0, lastDraw + DrawEveryMs - performance.now()));
}

export function wireLiveView() {
  // New calls come with a strip of the timeline soon after, which draws the
  // live lines with them; only an open panel is drawn for them at once.
  liveListeners.trace.push(() => {
    if ($('trace-panel').open) drawSoon();
  });
  liveListeners.report.push((current) => {
    // A hidden page draws nothing: what it would draw is not kept.
    if (current.views.length > MostWaiting) {
      current.views.length = 0;
      current.stripsDropped = true;
    }
    if (current.views.length || current.stripsDropped) drawSoon();
  });
  $('trace-panel').addEventListener('toggle', drawSoon);
  document.addEventListener('visibilitychange', drawSoon);
}
