#!/usr/bin/env python3
"""Checks the capture of `tone_player`: a 1000 Hz loop for 1.0 s, at
once followed by a 1500 Hz one-shot of 0.5 s, then silence.

The capture starts whenever the device first produced a sample, so times are
taken from the loop's own onset. Durations are checked to a few windows:
a device that runs fast or slow, drops sound or repeats it fails here.

usage: check_tone_capture.py CAPTURE.wav [SUMMARY.txt]
"""

import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tones  # noqa: E402

LOOP_HZ, ONCE_HZ = 1000, 1500
LOOP_SECONDS, ONCE_SECONDS = 1.0, 0.5
AMPLITUDE = 0.3  # what the player writes
PRESENT = 0.6 * AMPLITUDE
ABSENT = 0.02
SILENT = 0.005
EDGE = 0.05  # seconds: how far an edge may move (mixing periods and windows)
MARGIN = 0.1  # seconds kept clear of every edge in the span checks


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    track = tones.Track(tones.read_mono(sys.argv[1]), [LOOP_HZ, ONCE_HZ])
    if len(sys.argv) == 3:
        tones.write_summary(track, sys.argv[2], {LOOP_HZ: "loop", ONCE_HZ: "once"})
    check = tones.Checker(track)

    start = track.onset(LOOP_HZ, AMPLITUDE / 2)
    if start is None:
        check.fail(f"the {LOOP_HZ} Hz loop never sounds in {track.seconds:.2f} s of capture")
        return check.finish("capture")
    loop_end = track.offset(LOOP_HZ, AMPLITUDE / 2, start)
    once_start = track.onset(ONCE_HZ, AMPLITUDE / 2, start)
    once_end = track.offset(ONCE_HZ, AMPLITUDE / 2, once_start or start)
    check.near("loop end", loop_end, start + LOOP_SECONDS, EDGE)
    check.near("one-shot start", once_start, start + LOOP_SECONDS, EDGE)
    check.near("one-shot end", once_end, start + LOOP_SECONDS + ONCE_SECONDS, EDGE)

    loop = (start, start + LOOP_SECONDS)
    once = (loop[1], loop[1] + ONCE_SECONDS)
    if start >= MARGIN + tones.WINDOW:
        check.quiet("before the loop", 0.0, start - MARGIN, SILENT)
    check.present("loop", LOOP_HZ, loop[0] + MARGIN, loop[1] - MARGIN, PRESENT)
    check.absent("one-shot during the loop", ONCE_HZ, loop[0] + MARGIN, loop[1] - MARGIN, ABSENT)
    check.present("one-shot", ONCE_HZ, once[0] + MARGIN, once[1] - MARGIN, PRESENT)
    check.absent("loop after its stop", LOOP_HZ, once[0] + MARGIN, track.seconds, ABSENT)
    check.quiet("after the one-shot", once[1] + MARGIN, once[1] + 1.0, SILENT)
    return check.finish("capture")


if __name__ == "__main__":
    sys.exit(main())
