// WebAudio: one context for the page, its volume, the worklet the live
// gauge runs in, and one-shot playback (Listen, a render's Play), which
// mutes the live sound while it plays.
import liveWorkletSource from 'bundle:live_worklet';
import { OutputRate } from './constants.js';
import { $ } from './dom.js';

export let audio = null; // {context, gain}
let starting = null;
const started = [];

// Listener runs once the sound is on (at once if it is).
export function whenAudioStarts(listener) {
  started.push(listener);
  if (audio && audio.context.state === 'running') listener(audio);
}

export function startAudio() {
  if (audio) return audio.context.state === 'running' ? Promise.resolve(audio) : audio.context.resume().then(() => audio);
  if (starting) return starting;
  starting = (async () => {
    const context = new AudioContext({ sampleRate: OutputRate, latencyHint: 'interactive' });
    // From file:// a worklet loads only from a data: URL.
    await context.audioWorklet.addModule('data:text/javascript;charset=utf-8,' + encodeURIComponent(liveWorkletSource));
    const gain = context.createGain();
    gain.connect(context.destination);
    // The live sound's own gain, which a one-shot mutes while it plays.
    const live = context.createGain();
    live.connect(gain);
    audio = { context, gain, live };
    applyVolume();
    if (context.state !== 'running') await context.resume();
    $('audio-note').textContent = 'Sound on.';
    for (const listener of started) listener(audio);
    return audio;
  })();
  return starting;
}

export function applyVolume() {
  if (!audio) return;
  audio.gain.gain.value = $('mute').checked ? 0 : Number($('volume').value);
}

// One one-shot at a time: {source, what, onEnded}. While it plays the live
// sound is muted (the gauge flies on), so that what is heard is the slot or
// the render alone; it comes back when the one-shot ends or is stopped.
let oneShot = null;

// What plays now ('slot 4', 'render'), or null.
export const playing = () => (oneShot ? oneShot.what : null);

function ended(shot) {
  if (oneShot !== shot) return;
  oneShot = null;
  audio.live.gain.value = 1;
  if (shot.onEnded) shot.onEnded();
}

// Stops the one-shot playing, if any.
export function stopPlayback() {
  const shot = oneShot;
  if (!shot) return;
  if (shot.stop) shot.stop();
  else {
    shot.source.onended = null;
    shot.source.stop();
  }
  ended(shot);
}

// A one-shot whose pieces the caller schedules itself (a render read back
// from its file a few seconds at a time): it becomes the one playing, after
// whatever played before, and mutes the live sound as the others do. stop()
// silences its pieces when it is stopped; the caller calls the end it is
// given when its last piece has played.
export function beginPlayback(what, stop, onEnded) {
  if (!audio) return null;
  stopPlayback();
  const shot = { what, stop, onEnded };
  audio.live.gain.value = 0;
  oneShot = shot;
  return () => ended(shot);
}

// Plays interleaved 16-bit stereo samples from offsetSeconds, stopping
// whatever one-shot played before; what names it.
export function playSamples(samples, offsetSeconds, what, onEnded) {
  if (!audio) return null;
  stopPlayback();
  const frames = samples.length >> 1;
  const buffer = audio.context.createBuffer(2, frames, OutputRate);
  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(1);
  for (let i = 0; i < frames; i++) {
    left[i] = samples[2 * i] / 32768;
    right[i] = samples[2 * i + 1] / 32768;
  }
  const source = audio.context.createBufferSource();
  source.buffer = buffer;
  source.connect(audio.gain);
  const shot = { source, what, onEnded };
  source.onended = () => ended(shot);
  audio.live.gain.value = 0;
  source.start(0, offsetSeconds);
  oneShot = shot;
  return source;
}
