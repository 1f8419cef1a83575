#!/usr/bin/env python3
"""One gear cycle of the real Windows gauge, heard through the real sound
device: the sound folder, the host values, and the check of what was heard.

  gear_cycle.py make DIR    writes DIR/Sound (fifteen files, each slot its own
                            pure tone), DIR/snapshots.csv (a gear cycle at
                            18.2 updates a second) and DIR/expected.json (when
                            each sound must start and stop, worked out from
                            the snapshots by the gear rules)
  gear_cycle.py check DIR   checks DIR/capture.wav against DIR/expected.json;
                            writes DIR/capture.txt, a table of the capture

The cycle, airspeed 170 (band 2): gear up; lever down; the gear travels down
slowly enough for the extension cue and the loop to come while it travels;
gear down; airspeed 150 (band 3), so the loop changes; lever up; the gear
travels up slowly enough for the retraction cue to come before it is up; gear
up and quiet to the end.

The capture starts whenever the device first produced a sample and lags the
updates by the device's latency, so the check takes its time origin from the
extension cue's onset in the capture itself and then expects every other
edge where the snapshots put it, relative to that.
"""

import json
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tones  # noqa: E402

UPDATE_RATE = 18.2  # the host's updates (and ticks) per second
DOWN, UP = 16383.0, 0.0
AMPLITUDE = 0.25  # of every tone file: two at once never clip

# Slot k (1 to 15) sounds at 400 + 200 (k - 1) Hz: all multiples of the
# analysis bin and of 10 Hz (a whole number of cycles in 1.3 and 0.5 s, so
# loops do not click), and far apart. The bands' files differ in format, as
# a real sound set may.
BANDS = {1: (44100, 16), 2: (22050, 16), 3: (11025, 8), 4: (22050, 8), 5: (11025, 16)}
ROLES = ("", "_up", "_dn")  # Loop, UpCue, DownCue: slots 3(N-1)+1, +2, +3
SECONDS = (1.3, 1.3, 0.5)


def slot_of(band, role):
    return 3 * (band - 1) + 1 + role


def frequency(slot):
    return 400 + 200 * (slot - 1)


def slot_name(slot):
    band, role = (slot - 1) // 3 + 1, (slot - 1) % 3
    return ("Loop", "UpCue", "DownCue")[role] + f" {band}"


# ---- make -----------------------------------------------------------------


def snapshots():
    """The rows (time, tick, airspeed, lever, position), one per update."""
    rows = []
    position = UP
    for i in range(292):
        lever = DOWN if 20 <= i < 165 else UP
        if 30 <= i < 165:
            position = min(DOWN, 250.0 * (i - 29))  # above 1000 from update 34
        elif i >= 170:
            position = max(UP, DOWN - 200.0 * (i - 169))  # below 12000 from update 191
        airspeed = 170.0 if i < 130 else 150.0
        rows.append((i / UPDATE_RATE, 1000.0 + i, airspeed, lever, position))
    return rows


def band_of(airspeed):
    for band, low in enumerate((180, 160, 140, 120, 100), start=1):
        if airspeed >= low:
            return band
    return None


def expected_events(rows):
    """When each sound starts and stops, from the rows. Only what this cycle
    needs of the gear rules: the extension stamp is the tick of the last
    update with the lever down and the gear at or below 1000, the retraction
    stamp that of the last update with the lever up and the gear at or above
    12000; the extension cue comes at the first update 40 to 49 ticks after
    its stamp, the loop at the first one 49 ticks after it; the retraction cue
    (and the loop's end) 49 ticks after the retraction stamp."""
    extension = [r for r in rows if r[3] == DOWN]
    stamp = max(r[1] for r in extension if r[4] <= 1000)
    first_above = min(r[1] for r in extension if r[4] > 1000)
    cue = next(r for r in rows if stamp + 40 <= r[1] < stamp + 49)
    loop = next(r for r in rows if r[1] >= stamp + 49)
    gear_down = next(r for r in rows if r[3] == DOWN and r[4] == DOWN)
    switch = next(r for r in rows if r[0] > loop[0] and band_of(r[2]) != band_of(loop[2]))
    retraction = [r for r in rows if r[3] == UP and r[1] > switch[1]]
    stamp_up = max(r[1] for r in retraction if r[4] >= 12000)
    up_cue = next(r for r in rows if r[1] >= stamp_up + 49)
    gear_up = next(r for r in retraction if r[4] == UP)
    # The cycle must go the way the sounds below assume.
    assert first_above < cue[1] and loop[1] < gear_down[1], "the extension is too fast"
    assert up_cue[1] < gear_up[1], "the retraction is too fast for its cue"
    band, new_band = band_of(loop[2]), band_of(switch[2])
    assert band_of(cue[2]) == band and band_of(up_cue[2]) == new_band

    def sound(slot, begin, end):
        return {"name": slot_name(slot), "slot": slot, "hz": frequency(slot),
                "begin": begin, "end": end}

    return {
        "sounds": [
            sound(slot_of(band, 2), cue[0], cue[0] + SECONDS[2]),
            sound(slot_of(band, 0), loop[0], switch[0]),
            sound(slot_of(new_band, 0), switch[0], up_cue[0]),
            sound(slot_of(new_band, 1), up_cue[0], up_cue[0] + SECONDS[1]),
        ],
        "last_update": rows[-1][0],
    }


def make(directory):
    sound = os.path.join(directory, "Sound")
    os.makedirs(sound, exist_ok=True)
    for band, (rate, bits) in BANDS.items():
        for role in range(3):
            slot = slot_of(band, role)
            tones.write_tone(os.path.join(sound, f"QUAV_A320_gear_{band}{ROLES[role]}.wav"),
                             frequency(slot), SECONDS[role], AMPLITUDE, rate, bits)
    rows = snapshots()
    with open(os.path.join(directory, "snapshots.csv"), "w") as out:
        out.write("time,tick,airspeed,lever,position\n")
        for row in rows:
            out.write(",".join(f"{v:.6f}".rstrip("0").rstrip(".") for v in row) + "\n")
    with open(os.path.join(directory, "expected.json"), "w") as out:
        json.dump(expected_events(rows), out, indent=1)
    return 0


# ---- check ----------------------------------------------------------------

PRESENT = 0.6 * AMPLITUDE  # in every window of a sound's span
ONSET = 0.5 * AMPLITUDE  # crossing it marks an edge
ABSENT = 0.05  # a tone that should not sound stays below this (edges splatter a little)
SILENT = 0.005  # RMS level of a window with nothing playing
MARGIN = 0.15  # seconds kept clear of each edge in the span checks
EDGE = 0.06  # seconds an edge may lie off its place: about one update


def check(directory):
    expected = json.load(open(os.path.join(directory, "expected.json")))
    sounds = expected["sounds"]
    slots = range(1, 16)
    track = tones.Track(tones.read_mono(os.path.join(directory, "capture.wav")),
                        [frequency(s) for s in slots])
    tones.write_summary(track, os.path.join(directory, "capture.txt"),
                        {frequency(s): slot_name(s).replace(" ", "") for s in slots})
    checker = tones.Checker(track)

    first = sounds[0]
    onset = track.onset(first["hz"], ONSET)
    if onset is None:
        checker.fail(f"{first['name']} ({first['hz']} Hz) never sounds in "
                     f"{track.seconds:.2f} s of capture")
        return checker.finish("gear-cycle")
    shift = onset - first["begin"]  # capture time = update time + shift
    print(f"{first['name']} starts at {onset:.3f} s of the capture: update time + {shift:.3f} s")

    # Every edge where the snapshots put it.
    for s in sounds:
        begin = track.onset(s["hz"], ONSET, s["begin"] + shift - 3 * EDGE)
        checker.near(f"{s['name']} start", begin, s["begin"] + shift, EDGE)
        end = track.offset(s["hz"], ONSET, s["begin"] + shift + MARGIN)
        checker.near(f"{s['name']} end", end, s["end"] + shift, EDGE)
        heard = "-".join("?" if t is None else f"{t - shift:.2f}" for t in (begin, end))
        print(f"{s['name']}: heard {heard} s, due {s['begin']:.2f}-{s['end']:.2f} s (update time)")

    # Each sound throughout its span, every other tone absent there.
    for s in sounds:
        begin, end = s["begin"] + shift + MARGIN, s["end"] + shift - MARGIN
        checker.present(s["name"], s["hz"], begin, end, PRESENT)
    for slot in slots:
        spans = [(s["begin"], s["end"]) for s in sounds if s["slot"] == slot]
        edges = [0.0] + [t for span in spans for t in span] + [expected["last_update"]]
        for begin, end in zip(edges[0::2], edges[1::2]):
            if end - begin > 2 * MARGIN:
                checker.absent(f"{slot_name(slot)} outside its spans", frequency(slot),
                               begin + shift + MARGIN, end + shift - MARGIN, ABSENT)

    # Quiet before the first cue and after the last sound ended.
    if first["begin"] + shift > MARGIN + tones.WINDOW:
        checker.quiet("before the extension cue", 0.0, first["begin"] + shift - MARGIN, SILENT)
    last_end = max(s["end"] for s in sounds)
    checker.quiet("after the retraction cue", last_end + shift + MARGIN,
                  expected["last_update"] + shift - MARGIN, SILENT)
    return checker.finish("gear-cycle")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("make", "check"):
        print("usage: gear_cycle.py make|check DIR", file=sys.stderr)
        return 2
    return (make if sys.argv[1] == "make" else check)(sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
