// The cockpit's instruments: the gear lever's three lights, lit from the
// live gauge's phase, and the airspeed tape, a vertical scale of 0 to
// MaxAirspeed knots with the gauge's speed bands marked on it.
//
// The tape is the page's airspeed control (#airspeed): like the slider it
// replaces, its .value is the airspeed in whole knots and it fires 'input'
// when a hand moves it. A pointer (mouse, pen or finger) sets the airspeed
// where it presses and drags it; the page's flight keys step it, and on
// the tape itself Left/Right step one knot and Home/End go to the ends.
import { MaxAirspeed, speedBands } from './constants.js';
import { $ } from './dom.js';
import { liveDrawListeners } from './live_view.js';

// The tape's drawing, in its viewBox's units.
const Tape = { width: 100, height: 230, top: 10, bottom: 220, scaleX: 44 };
const svgNs = 'http://www.w3.org/2000/svg';
const bandColours = ['#7b4fd0', '#2f7fd8', '#1f9e8a', '#6aa336', '#c79a1c'];

const levelOf = (knots) => Tape.bottom - (knots / MaxAirspeed) * (Tape.bottom - Tape.top);

function element(name, attributes, text) {
  const node = document.createElementNS(svgNs, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

function drawTape(art) {
  art.setAttribute('viewBox', `0 0 ${Tape.width} ${Tape.height}`);
  art.textContent = '';
  // The bands, from each one's floor to the next faster band's.
  speedBands.forEach((floor, k) => {
    const ceiling = k === 0 ? MaxAirspeed : speedBands[k - 1];
    const top = levelOf(ceiling);
    const height = levelOf(floor) - top;
    art.append(element('rect', { class: 'band', x: Tape.scaleX + 6, y: top, width: Tape.width - Tape.scaleX - 10, height, fill: bandColours[k % bandColours.length] }));
    if (height >= 10) art.append(element('text', { class: 'band-name', x: (Tape.scaleX + Tape.width) / 2 + 2, y: top + height / 2 + 4 }, String(k + 1)));
    art.append(element('line', { class: 'edge', x1: Tape.scaleX + 6, x2: Tape.width - 4, y1: levelOf(floor), y2: levelOf(floor) }));
  });
  for (let knots = 0; knots <= MaxAirspeed; knots += 10) {
    const y = levelOf(knots);
    const long = knots % 50 === 0;
    art.append(element('line', { class: 'tick', 'data-knots': knots, x1: Tape.scaleX - (long ? 12 : 6), x2: Tape.scaleX, y1: y, y2: y }));
    if (long) art.append(element('text', { x: Tape.scaleX - 15, y: y + 4, 'text-anchor': 'end' }, String(knots)));
  }
  const pointer = element('g', { class: 'pointer-mark' });
  pointer.append(element('path', { class: 'pointer', d: `M ${Tape.scaleX + 2} 0 l 10 -6 h ${Tape.width - Tape.scaleX - 16} v 12 h ${-(Tape.width - Tape.scaleX - 16)} z` }));
  art.append(pointer);
  return pointer;
}

// The tape as a control with the value contract of an input element.
function wireTape() {
  const tape = $('airspeed');
  const art = tape.querySelector('svg');
  const pointer = drawTape(art);
  let knots = 0;
  const show = () => {
    pointer.setAttribute('transform', `translate(0 ${levelOf(knots)})`);
    tape.setAttribute('aria-valuenow', String(knots));
    tape.setAttribute('aria-valuetext', `${knots} knots`);
  };
  Object.defineProperty(tape, 'value', {
    get: () => String(knots),
    set: (value) => {
      const number = Math.round(Number(value));
      knots = Number.isFinite(number) ? Math.max(0, Math.min(MaxAirspeed, number)) : 0;
      show();
    },
  });
  show();
  const move = (value) => {
    const before = tape.value;
    tape.value = value;
    if (tape.value !== before) tape.dispatchEvent(new Event('input', { bubbles: true }));
  };
  // The knots at a pointer's place on the scale.
  const knotsAt = (event) => {
    const point = new DOMPoint(event.clientX, event.clientY).matrixTransform(art.getScreenCTM().inverse());
    return ((Tape.bottom - point.y) / (Tape.bottom - Tape.top)) * MaxAirspeed;
  };
  tape.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    tape.focus();
    tape.setPointerCapture(event.pointerId);
    move(knotsAt(event));
    event.preventDefault();
  });
  tape.addEventListener('pointermove', (event) => {
    if (tape.hasPointerCapture(event.pointerId)) move(knotsAt(event));
  });
  tape.addEventListener('keydown', (event) => {
    const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
    if (step) move(knots + step);
    else if (event.key === 'Home') move(0);
    else if (event.key === 'End') move(MaxAirspeed);
    else return;
    event.preventDefault();
  });
  $('band-help').textContent =
    'bands: ' + speedBands.map((floor, k) => `${k + 1} from ${floor}`).join(', ') + ', none below';
}

// The gear lights: green with the gear down and locked, red while it is in
// transit (or anywhere but locked), dark with it up and locked.
export function lightsOf(state) {
  if (!state || state.phaseName === undefined || state.phaseName === 'Retracted') return 'off';
  return state.phaseName === 'Extended' ? 'down' : 'transit';
}

const lightNames = { off: 'Gear lights off: up and locked', down: 'Gear lights green: down and locked', transit: 'Gear lights red: in transit' };

function showLights(current) {
  const lights = lightsOf(current.state);
  const panel = $('gear-lights');
  if (panel.dataset.lights === lights) return;
  panel.dataset.lights = lights;
  panel.setAttribute('aria-label', lightNames[lights]);
}

// The top bar's link to each workbench view, named by its heading, the one
// in view marked.
function wireViews() {
  const nav = $('views');
  const sections = [...$('workbench').querySelectorAll(':scope > section[id]')];
  for (const section of sections) {
    const heading = section.querySelector('h2');
    const link = document.createElement('a');
    link.href = '#' + section.id;
    link.textContent = heading ? heading.textContent : section.id;
    nav.append(link);
  }
  const links = [...nav.querySelectorAll('a')];
  const seen = new Map();
  const observer = new IntersectionObserver((entries) => {
    for (const entry of entries) seen.set(entry.target.id, entry.isIntersecting);
    const first = sections.find((section) => seen.get(section.id));
    for (const link of links) link.setAttribute('aria-current', String(Boolean(first) && link.hash === '#' + first.id));
  });
  for (const section of sections) observer.observe(section);
}

export function wireCockpit() {
  wireTape();
  liveDrawListeners.push(showLights);
  wireViews();
}
