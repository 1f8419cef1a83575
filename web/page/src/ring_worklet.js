// The ring buffer's far end: plays the chunks the live Worker sends, in
// order, and says how many frames it has played. A frame not there in time
// is an underrun: silence is played and counted, and the frames played stay
// the mixer's own count.
class GearWindRing extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];
    this.offset = 0;
    this.played = 0;
    this.underruns = 0;
    this.started = false;
    this.quanta = 0;
    this.ring = null;
    // Each live session brings a ring of its own; what an earlier one left
    // unplayed is dropped with it.
    this.port.onmessage = (event) => {
      if (!event.data.ring) return;
      if (this.ring) this.ring.close();
      this.ring = event.data.ring;
      this.chunks = [];
      this.offset = 0;
      this.played = 0;
      this.underruns = 0;
      this.started = false;
      this.ring.onmessage = (message) => {
        this.chunks.push(message.data.chunk);
        this.started = true;
      };
    };
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out[1] || out[0];
    const n = left.length;
    let i = 0;
    while (i < n && this.chunks.length > 0) {
      const chunk = this.chunks[0];
      const frames = chunk.length >> 1;
      const take = Math.min(n - i, frames - this.offset);
      for (let k = 0; k < take; k++) {
        left[i + k] = chunk[2 * (this.offset + k)];
        right[i + k] = chunk[2 * (this.offset + k) + 1];
      }
      i += take;
      this.offset += take;
      if (this.offset >= frames) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
    if (i < n) {
      for (let k = i; k < n; k++) {
        left[k] = 0;
        right[k] = 0;
      }
      if (this.started) this.underruns++;
    }
    this.played += i;
    this.quanta++;
    if (this.ring && (this.quanta % 2 === 0 || i < n)) this.ring.postMessage({ played: this.played, underruns: this.underruns });
    return true;
  }
}
registerProcessor('gear-wind-ring', GearWindRing);
