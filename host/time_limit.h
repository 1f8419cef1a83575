// The longest time a run may reach, shared by both hosts and the tool: a
// snapshot's time, an update's time and the span a render covers all stay at
// or below it.
//
// The bounds it stays below, tightest first:
// - the Windows host sleeps until each update's time, and the clock it
//   sleeps on counts nanoseconds in a signed 64-bit word: 2^63 ns is about
//   9.2e9 s, less whatever the clock read when the host started;
// - frames at 44.1 kHz are counted exactly in a double up to 2^53 frames,
//   about 2.0e11 s, and rounded to a signed 64-bit count up to 2^63 frames,
//   about 2.1e14 s (past that the rounding itself is undefined);
// - unsigned 64-bit frame counts hold 2^64 frames, about 4.2e14 s.
// 1e7 s (about 116 days, longer than any flight) lies below every one of
// them by far: its nanosecond count is 1e16, a thousandth of the clock's
// range, its 4.41e11 frames are exact in a double, and a double still
// places a time that large to a few nanoseconds.
#pragma once

namespace host {

constexpr double MaxTimeSeconds = 1e7;

}  // namespace host
