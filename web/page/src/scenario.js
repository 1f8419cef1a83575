// The Scenario section: a scenario or snapshot CSV rendered by a fresh
// engine, as gearwind render renders it, with its timeline, downloads and
// playback with a playhead.
import { audio, playSamples, playing, startAudio, stopPlayback } from './audio.js';
import { MaxScenarioBytes, OutputRate } from './constants.js';
import { $, setLink, sizeText, svgSource } from './dom.js';
import { ask } from './workers.js';

let lastRender = null; // {wav, trace, svg, samples, axis, ...}
export const scenario = { name: 'scenario.scn' };

function wavSamples(wav) {
  // The engine's own 44-byte header, then the samples.
  return new Int16Array(wav.buffer, wav.byteOffset + 44, (wav.byteLength - 44) >> 1);
}

function axisOf(svg) {
  const read = (name) => Number((svg.match(new RegExp(name + '="([^"]+)"')) || [])[1]);
  return { t0: read('data-t0'), t1: read('data-t1'), left: read('data-plot-left'), right: read('data-plot-right'), width: read(' width') };
}

// Rejects with the tool's message (name:line: ...) and its status.
export async function renderScenario(input, name) {
  const result = await ask({ op: 'render', input, name });
  if (result.error) {
    const error = new Error(result.error);
    error.status = result.status;
    throw error;
  }
  return result;
}

async function renderFromPage() {
  const input = $('scenario-text').value;
  const errorLine = $('scenario-error');
  errorLine.textContent = '';
  if (input.length > MaxScenarioBytes) {
    errorLine.textContent = `${scenario.name}: the text is ${sizeText(input.length)}, above the ${sizeText(MaxScenarioBytes)} the studio takes.`;
    return;
  }
  $('render').disabled = true;
  $('render').textContent = 'Rendering…';
  try {
    const result = await renderScenario(input, scenario.name);
    const stem = scenario.name.replace(/\.[^.]*$/, '');
    lastRender = { ...result, samples: wavSamples(result.wav), axis: axisOf(result.svg) };
    $('render-timeline').src = svgSource(result.svg);
    setLink('download-wav', new Blob([result.wav], { type: 'audio/wav' }), stem + '.wav');
    setLink('download-trace', new Blob([result.trace], { type: 'text/csv' }), stem + '_trace.csv');
    setLink('download-svg', new Blob([result.svg], { type: 'image/svg+xml' }), stem + '.svg');
    $('play').disabled = false;
    $('render-events').textContent = `${scenario.name}: ${(lastRender.samples.length / 2 / OutputRate).toFixed(2)} s of audio, ${result.trace.split('\n').length - 2} device calls\n` +
      `The mix: ${result.levels.text}\n` +
      (result.levels.clipped > 0 ? 'Warning: the mix clipped, as the sound device will: lower the loudest sounds or refit them (gearwind fit --loudness)\n' : '') +
      (result.faults.length ? 'Faults the host saw: ' + result.faults.join('; ') + '\n' : '') +
      result.summary;
  } catch (error) {
    errorLine.textContent = error.message;
  } finally {
    $('render').disabled = false;
    $('render').textContent = 'Render';
  }
}

let playheadTimer = 0;
// Play plays the render (the live sound muted meanwhile); while it plays
// the button stops it.
async function playRender() {
  if (playing() === 'render') {
    stopPlayback();
    return;
  }
  if (!lastRender) return;
  await startAudio();
  const started = audio.context.currentTime;
  const head = $('playhead');
  const { axis } = lastRender;
  cancelAnimationFrame(playheadTimer);
  playSamples(lastRender.samples, 0, 'render', () => {
    head.style.display = 'none';
    cancelAnimationFrame(playheadTimer);
    $('play').textContent = 'Play';
  });
  $('play').textContent = 'Stop';
  const move = () => {
    const seconds = axis.t0 + (audio.context.currentTime - started);
    const x = axis.left + ((seconds - axis.t0) / (axis.t1 - axis.t0)) * (axis.right - axis.left);
    head.style.left = (x / axis.width) * 100 + '%';
    head.style.display = 'block';
    playheadTimer = requestAnimationFrame(move);
  };
  move();
}

export function showScenario(text, name) {
  $('scenario-text').value = text;
  scenario.name = name;
}

export function wireScenario() {
  $('open-scenario').addEventListener('change', async (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    if (!file) return;
    if (file.size > MaxScenarioBytes) {
      $('scenario-error').textContent = `${file.name} is ${sizeText(file.size)}, above the ${sizeText(MaxScenarioBytes)} the studio takes.`;
      return;
    }
    showScenario(await file.text(), file.name);
    renderFromPage();
  });
  $('scenario-text').addEventListener('input', () => {
    scenario.name = 'scenario.scn';
  });
  $('render').addEventListener('click', renderFromPage);
  $('play').addEventListener('click', playRender);
}
