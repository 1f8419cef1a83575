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
// The top of the airspeed control's scale, in knots.
export const MaxAirspeed = 300;

// The airspeed each speed band starts from, band 1 (the fastest) first, as
// the engine gives them from the gauge's own table.
export const speedBands = [];

export function useSpeedBands(floors) {
  speedBands.splice(0, speedBands.length, ...floors);
}

// The airspeed band the gauge selects (1 to 5, 0 below the slowest), for
// the controls' own display before the gauge reports.
export function bandOf(airspeed) {
  for (let band = 1; band <= speedBands.length; band++) if (airspeed >= speedBands[band - 1]) return band;
  return 0;
}
