// The numbers the page shares between its parts.

export const OutputRate = 44100;
// A Sound folder file larger than this is refused; the gauge reads at most
// 1.3 s of a sound, which even at 192 kHz stereo 16-bit is under 1 MiB.
export const MaxSoundFileBytes = 32 * 1024 * 1024;
export const LiveWindowSeconds = 30;
export const TraceRowsShown = 400;
export const LeverUp = 0;
export const LeverDown = 16383;
export const SlotCount = 15;

// The airspeed band the gauge selects (1 from 180 knots down to 5 from 100,
// 0 below), for the controls' own display before the gauge reports.
export function bandOf(airspeed) {
  if (!(airspeed >= 100)) return 0;
  if (airspeed >= 180) return 1;
  if (airspeed >= 160) return 2;
  if (airspeed >= 140) return 3;
  if (airspeed >= 120) return 4;
  return 5;
}
