// The speed-band sound sequencer: the per-update entry of the gear sound
// logic. It classifies the gear's motion and orders the cues and the wind
// loop of the airspeed band of the moment.
//
// One rule here goes beyond the gauge's original behaviour, on purpose. When
// the gear comes fully up (or is first found fully up or down) before the
// retraction cue was due, the phase update forgets the band whose loop is
// running. Left alone, that loop would roar on with the gear stowed, and no
// later rule could ever find it to stop it. So in that same update, after the
// phase update and before the band rules, the forgotten band's loop is
// stopped. The sequence stage stays as it is, so the cycle that follows
// still plays no extension cue, as before. A normal gear cycle never meets
// this case and makes no extra device call.
#pragma once

#include <cstdint>

// The lowest airspeed of each band, band 1 (fastest) first; each floor is
// inclusive and the band reaches up to the floor of the band above it.
constexpr double SpeedBandFloor[] = {180.0, 160.0, 140.0, 120.0, 100.0};

// Band 1 (fastest) to 5 from the airspeed; 0 below the slowest band or for a
// NaN. Lower bounds are inclusive.
std::int32_t SelectSpeedBand(double Airspeed);

// Ticks after PhaseStamp at which the extension cue's window opens and at
// which the loop starts (on the way down) or the retraction cue plays.
constexpr double DownCueDelayTicks = 40.0;
constexpr double LoopDelayTicks = 49.0;
// The simulator's tick count advances 18.2 times a second (the PC timer's
// rate), so those delays are 2.2 and 2.7 seconds of the cycle.
constexpr double TicksPerSecond = 18.2;

// Runs one update on GearSoundState and the SoundBank. Always returns -1.0,
// the value the host is handed for the trigger element.
double GearSoundCallback(double GearPosition, double GearLever, double TickCount, double Airspeed);
