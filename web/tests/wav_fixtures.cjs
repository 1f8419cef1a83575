// RIFF/WAVE files for the browser tests, byte by byte, and the samples of a
// WAV file.
'use strict';

// A file of Frames frames in the given format (samples of an odd bit
// count in whole bytes, as WAV stores them), filled with a ramp; CutTo
// keeps only that many bytes of the whole file, as a copy broken off.
function make({ tag = 1, channels = 1, rate = 22050, bits = 16, frames, cutTo }) {
  const align = channels * Math.ceil(bits / 8);
  const data = Buffer.alloc(frames * align);
  for (let i = 0; i < data.length; i++) data[i] = (i * 7) & 0xff;
  const format = Buffer.alloc(16);
  format.writeUInt16LE(tag, 0);
  format.writeUInt16LE(channels, 2);
  format.writeUInt32LE(rate, 4);
  format.writeUInt32LE(rate * align, 8);
  format.writeUInt16LE(align, 12);
  format.writeUInt16LE(bits, 14);
  const chunk = (id, body) => {
    const head = Buffer.alloc(8);
    head.write(id, 0, 'latin1');
    head.writeUInt32LE(body.length, 4);
    return Buffer.concat([head, body]);
  };
  const inner = Buffer.concat([Buffer.from('WAVE'), chunk('fmt ', format), chunk('data', data)]);
  const file = chunk('RIFF', inner);
  return cutTo === undefined ? file : file.subarray(0, cutTo);
}

// A WAV file of Samples (interleaved, full scale at 1) in the given
// encoding: PCM of 8 (unsigned), 16 or 24 bits, or 32-bit float.
function encode(samples, { rate, channels, bits = 16, float = false }) {
  const width = float ? 4 : bits / 8;
  const data = Buffer.alloc(samples.length * width);
  const top = 2 ** (bits - 1) - 1;
  samples.forEach((value, i) => {
    const x = Math.max(-1, Math.min(1, value));
    if (float) data.writeFloatLE(x, i * 4);
    else if (bits === 8) data.writeUInt8(128 + Math.round(x * 127), i);
    else data.writeIntLE(Math.round(x * top), i * width, width);
  });
  const file = make({ tag: float ? 3 : 1, channels, rate, bits: float ? 32 : bits, frames: samples.length / channels });
  data.copy(file, file.length - data.length);
  return file;
}

// A take as a designer might bring one: wind (noise through a low-pass)
// under a tone, its level wobbling slowly, each channel a little
// different; from Onset seconds on, decaying over Decay seconds when given
// (a clunk or a whine), the same for the same Seed.
function take({ rate, channels = 1, seconds, bits = 16, float = false, seed = 1, onset = 0, decay }) {
  let state = seed >>> 0 || 1;
  const noise = () => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return (state / 4294967296) * 2 - 1;
  };
  const frames = Math.round(seconds * rate);
  const samples = new Float64Array(frames * channels);
  const low = new Array(channels).fill(0);
  for (let i = 0; i < frames; i++) {
    const t = i / rate;
    const level = t < onset ? 0 : (decay ? Math.exp(-(t - onset) / decay) : 1) * (0.6 + 0.25 * Math.sin(2 * Math.PI * 0.7 * t));
    for (let c = 0; c < channels; c++) {
      low[c] += 0.08 * (noise() - low[c]);
      samples[i * channels + c] = level * (2 * low[c] + 0.15 * Math.sin(2 * Math.PI * (180 + 7 * c) * t));
    }
  }
  return encode(samples, { rate, channels, bits, float });
}

// The bytes of the data chunk.
function samples(file) {
  let at = 12;
  while (at + 8 <= file.length) {
    const id = file.toString('latin1', at, at + 4);
    const size = file.readUInt32LE(at + 4);
    if (id === 'data') return file.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

module.exports = { make, encode, take, samples };
