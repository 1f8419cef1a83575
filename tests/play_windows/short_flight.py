#!/usr/bin/env python3
"""A few seconds of flight with an extension cue and the wind loop after it,
for the user script that plays the Windows build under Wine.

  short_flight.py make DIR    writes DIR/Sound (fifteen files, each slot its
                              own pure tone) and DIR/flight.csv
  short_flight.py check DIR   checks DIR/played.wav against DIR/flight.csv;
                              writes DIR/played.txt, a table of it

At 170 knots (band 2) the lever goes down with the gear up, and the gear
leaves the uplock on the next update; from the gear rules, the band 2
extension cue is due 40 ticks after the last update with the gear at or
below 1000 and the band 2 loop 49 ticks after it, and the loop then runs to
the end of the flight. The recording starts whenever the device first
produced a sample, so the check takes its time origin from the cue's onset
in the recording and expects the loop where the snapshots put it.
"""

import csv
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tones  # noqa: E402

UPDATE_RATE = 18.2
UPDATES = 92  # five seconds
LEVER_DOWN_AT = 5
DOWN = 16383
AMPLITUDE = 0.25
ROLES = ("", "_up", "_dn")  # slots 3(N-1)+1, +2, +3 of band N
SECONDS = (1.3, 1.3, 0.5)
CUE_AFTER, LOOP_AFTER = 40, 49  # ticks after the extension stamp


def frequency(slot):
    return 400 + 200 * (slot - 1)  # multiples of the analysis bin, far apart


def make(directory):
    sound = os.path.join(directory, "Sound")
    os.makedirs(sound, exist_ok=True)
    for band in range(1, 6):
        for role in range(3):
            slot = 3 * (band - 1) + 1 + role
            tones.write_tone(os.path.join(sound, f"QUAV_A320_gear_{band}{ROLES[role]}.wav"),
                             frequency(slot), SECONDS[role], AMPLITUDE)
    with open(os.path.join(directory, "flight.csv"), "w") as out:
        out.write("time,tick,airspeed,lever,position\n")
        for i in range(UPDATES):
            lever = DOWN if i >= LEVER_DOWN_AT else 0
            position = 2000 if i > LEVER_DOWN_AT else 0
            out.write(f"{i / UPDATE_RATE:.4f},{1000 + i},170,{lever},{position}\n")
    return 0


# ---- check ----------------------------------------------------------------

LOOP, CUE = frequency(4), frequency(6)  # band 2
PRESENT = 0.6 * AMPLITUDE
ONSET = 0.5 * AMPLITUDE
ABSENT = 0.05
SILENT = 0.005
MARGIN = 0.15  # seconds kept clear of each edge in the span checks
EDGE = 0.06  # seconds an edge may lie off its place: about one update


def due(rows):
    """The update times of the cue and the loop, from the snapshots."""
    stamp = max(tick for _, tick, _, lever, position in rows if lever == DOWN and position <= 1000)
    cue = next(time for time, tick, *_ in rows if tick >= stamp + CUE_AFTER)
    loop = next(time for time, tick, *_ in rows if tick >= stamp + LOOP_AFTER)
    return cue, loop


def check(directory):
    with open(os.path.join(directory, "flight.csv")) as f:
        rows = [tuple(float(v) for v in row) for row in list(csv.reader(f))[1:]]
    cue, loop = due(rows)
    end = rows[-1][0]
    played = os.path.join(directory, "played.wav")
    track = tones.Track(tones.read_mono(played), [frequency(s) for s in range(1, 16)])
    tones.write_summary(track, os.path.join(directory, "played.txt"),
                        {frequency(s): f"slot{s}" for s in range(1, 16)})
    checker = tones.Checker(track)
    checker.expect(track.seconds >= end - loop,
                   f"the recording lasts {track.seconds:.2f} s, less than the flight's "
                   f"{end - loop:.2f} s of loop")

    onset = track.onset(CUE, ONSET)
    if onset is None:
        checker.fail(f"the extension cue ({CUE} Hz) never sounds in {track.seconds:.2f} s")
        return checker.finish("short flight")
    shift = onset - cue
    print(f"the cue starts at {onset:.3f} s of the recording: update time + {shift:.3f} s")
    checker.near("loop start", track.onset(LOOP, ONSET, cue + shift), loop + shift, EDGE)
    checker.present("extension cue", CUE, cue + shift + MARGIN, cue + SECONDS[2] + shift - MARGIN,
                    PRESENT)
    checker.present("loop", LOOP, loop + shift + MARGIN, min(end + shift, track.seconds) - MARGIN,
                    PRESENT)
    checker.absent("cue during the loop", CUE, cue + SECONDS[2] + shift + MARGIN,
                   min(end + shift, track.seconds) - MARGIN, ABSENT)
    for slot in range(1, 16):
        if frequency(slot) not in (LOOP, CUE):
            checker.absent(f"slot {slot}", frequency(slot), 0.0, track.seconds, ABSENT)
    if onset > MARGIN + tones.WINDOW:
        checker.quiet("before the cue", 0.0, onset - MARGIN, SILENT)
    return checker.finish("short flight")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("make", "check"):
        print("usage: short_flight.py make|check DIR", file=sys.stderr)
        return 2
    return (make if sys.argv[1] == "make" else check)(sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
