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

module.exports = { make, samples };
