#!/usr/bin/env python3
"""The speed report's table, from the benchmarks' JSON and a timed render.

Reads gear_bench.json, wav_reader_bench.json, sound_bank_bench.json and
recorder_bench.json from WORK (Google Benchmark's JSON with median aggregates), times `gearwind
render` on a ten-minute flight against sox doing the same work (the same
sound files decoded, resampled to 44.1 kHz stereo, placed at the times the
gauge played them, looped where it looped them, mixed and written as a
16-bit WAV), both on one core; runs audio_write_bench on the same flight
(the render writing its audio, beside mixing alone and beside 1 MiB writes
of as many bytes); renders a day-long recorded flight to a trace and a
picture, timing it and taking its maximum resident set; times `gearwind fit`
of a 10 s take and the tool's own start, each beside sox in the same run;
and prints one markdown table.

Standard library only. Run by scripts/bench.sh.
"""

import argparse
import csv
import datetime
import json
import math
import os
import platform
import shlex
import subprocess
import sys
import time

FLIGHT_SECONDS = 600.0
RATE = 18.2
RUNS = 3


def fail(message):
    print(f"bench_table.py: {message}", file=sys.stderr)
    sys.exit(1)


def medians(path):
    """Benchmark name -> its median entry."""
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, json.JSONDecodeError) as e:
        fail(f"cannot read {path}: {e}")
    out = {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            fail(f"{path}: {b['name']}: {b.get('error_message', 'failed')}")
        if b.get("aggregate_name", "median") == "median":
            out[b.get("run_name", b["name"]).split("/")[0]] = b
    return out


def nanoseconds(entry):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[entry["time_unit"]]
    return entry["real_time"] * scale


def machine():
    model = platform.processor() or "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"nproc {len(os.sched_getaffinity(0))}, CPU {model}"


# ---- The render comparison --------------------------------------------------


def write_scenario(path):
    """Twenty gear cycles over ten minutes, each in another band, with a band
    change while the gear is down."""
    speeds = [190, 170, 150, 130, 110]
    lines = [f"rate {RATE}", "travel 6", "tick 0"]
    for cycle in range(20):
        t = 30 * cycle
        lines += [
            f"at {t} airspeed {speeds[cycle % 5]}",
            f"at {t + 1} lever down",
            f"at {t + 10} ramp airspeed {speeds[(cycle + 1) % 5]} over 3",
            f"at {t + 16} lever up",
        ]
    lines.append(f"end {FLIGHT_SECONDS:g}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def slot_file(folder, slot):
    band = (slot - 1) // 3 + 1
    suffix = ["", "_up", "_dn"][(slot - 1) % 3]
    return os.path.join(folder, f"QUAV_A320_gear_{band}{suffix}.wav")


def sound_events(trace_path):
    """(start seconds, slot, looping, seconds it sounds) for every sound the
    gauge started, from its device-call trace."""
    starts, events = {}, []
    with open(trace_path, newline="") as f:
        for row in csv.DictReader(f):
            at = (int(row["update"]) - 1) / RATE  # updates count from 1
            slot = int(row["buffer"])
            if row["call"] == "Play":
                looping = row["value"] == "1"
                if looping:
                    starts[slot] = at
                else:
                    events.append((at, slot, False, 0.5 if (slot - 1) % 3 == 2 else 1.3))
            elif row["call"] == "Stop" and slot in starts:
                begin = starts.pop(slot)
                events.append((begin, slot, True, at - begin))
    for slot, begin in starts.items():
        events.append((begin, slot, True, FLIGHT_SECONDS - begin))
    return sorted(events)


def sox_command(events, sounds, out, quality):
    """sox doing the render's work: the sounds laid out on as few tracks as
    never overlap, each track its sounds in turn, resampled once to 44.1 kHz
    stereo with the silences between them inserted after the resampling, the
    tracks mixed and the mix written as 16-bit, FLIGHT_SECONDS long. One
    process per track, and one more per loop to repeat and cut it."""
    tracks = []  # [(end seconds, [(start, slot, looping, seconds)])]
    for event in events:
        start, _, _, seconds = event
        for track in tracks:
            if track[0] <= start:
                track[0] = start + seconds
                track[1].append(event)
                break
        else:
            tracks.append([start + seconds, [event]])

    mixed = []
    for _, placed in tracks:
        inputs, pads, laid = [], [], 0.0  # laid: seconds of sound so far on the track
        at = 0.0  # where the track has got to, silences included
        for start, slot, looping, seconds in placed:
            name = slot_file(sounds, slot)
            if looping:
                repeat = math.ceil(seconds / 1.3)
                inputs.append(f"|sox -V1 {name} -p repeat {repeat} trim 0 {seconds:.6f}")
            else:
                inputs.append(name)
            pads.append(f"{start - at:.6f}@{laid:.6f}")
            laid += seconds
            at = start + seconds
        track = ["sox", "-V1", *inputs, "-p", "rate", quality, "44100", "channels", "2",
                 "pad", *pads]
        # At full volume, as the device mixes; sox would halve each of two.
        mixed += ["-v", "1", "|" + " ".join(shlex.quote(word) for word in track)]
    if len(tracks) == 1:
        mixed.append(f"|sox -V1 -r 44100 -c 2 -n -p trim 0 {FLIGHT_SECONDS:g}")
    return ["sox", "-V1", "-m", *mixed, "-b", "16", out,
            "pad", "0", f"{FLIGHT_SECONDS:g}", "trim", "0", f"{FLIGHT_SECONDS:g}"]


def best_wall_seconds(command, cwd=None):
    best = math.inf
    for _ in range(RUNS):
        began = time.perf_counter()
        done = subprocess.run(["taskset", "-c", "0", *command], cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        took = time.perf_counter() - began
        if done.returncode != 0:
            fail(f"{' '.join(command[:3])} ... failed: {done.stderr.strip()}")
        best = min(best, took)
    return best


def render_rows(build, work):
    gearwind = os.path.abspath(os.path.join(build, "gearwind"))
    sounds = os.path.abspath(os.path.join(work, "sounds"))
    scenario = os.path.abspath(os.path.join(work, "ten_minutes.scn"))
    subprocess.run([gearwind, "sounds", sounds], check=True, stdout=subprocess.DEVNULL)
    write_scenario(scenario)

    trace = os.path.join(work, "trace.csv")
    subprocess.run([gearwind, "render", scenario, "-o", os.path.join(work, "traced.wav"),
                    "--sounds", sounds, "--trace", trace], check=True, stdout=subprocess.DEVNULL)
    events = sound_events(trace)
    if not events:
        fail("the render played no sound; nothing to compare")

    ours = best_wall_seconds([gearwind, "render", scenario, "-o",
                              os.path.join(work, "render.wav"), "--sounds", sounds])
    rows = [("`gearwind render`, 10 min flight, "
             f"{len(events)} sounds", f"{FLIGHT_SECONDS / ours:,.0f}× real time", "1")]
    for quality, label in (("-q", "quick (cubic)"), ("-h", "high (default)")):
        theirs = best_wall_seconds(sox_command(events, sounds, os.path.join(work, "sox.wav"),
                                               quality))
        rows.append((f"sox, the same sounds mixed, resampling {label}",
                     f"{FLIGHT_SECONDS / theirs:,.0f}× real time", f"{theirs / ours:,.1f}"))
    return rows


def write_rows(build, work):
    """The render writing its audio, against mixing alone plus 1 MiB writes
    of the same bytes, measured side by side in one process."""
    scenario = os.path.abspath(os.path.join(work, "ten_minutes.scn"))
    out = os.path.join(work, "audio_write_bench.json")
    with open(out, "w") as f:
        done = subprocess.run(["taskset", "-c", "0", os.path.join(build, "tools", "render", "audio_write_bench"),
                               f"--flight={scenario}", "--benchmark_format=json",
                               "--benchmark_repetitions=5",
                               "--benchmark_report_aggregates_only=true"], stdout=f,
                              stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        fail(f"audio_write_bench failed: {done.stderr.strip()}")
    found = medians(out)
    try:
        render, mix, dd = found["RenderToFile"], found["MixOnly"], found["WriteLikeDd"]
    except KeyError as e:
        fail(f"benchmark {e} is missing from {out}")
    ms = lambda entry: nanoseconds(entry) / 1e6
    floor = ms(mix) + ms(dd)
    mb = render["bytes"] / 1e6
    return [(f"Render writing its audio, 10 min flight ({mb:,.0f} MB WAV, in-process)",
             f"{ms(render):,.0f} ms ({FLIGHT_SECONDS / (ms(render) / 1e3):,.0f}× real time)",
             f"{ms(render) / floor:.2f} × mixing alone ({ms(mix):,.0f} ms) plus 1 MiB writes of "
             f"the same bytes ({ms(dd):,.0f} ms)")]


def write_day(path):
    """A day's recording at the recorder's pace: a gear cycle every ten
    minutes, the airspeed crossing a band boundary with the gear down."""
    step = 16383 / (6 * RATE)
    position = 0.0
    with open(path, "w") as f:
        f.write("time,tick,airspeed,lever,position\n")
        for k in range(int(86400 * RATE)):
            t = k / RATE
            in_cycle = t % 600
            down = 60 <= in_cycle < 300
            position = min(position + step, 16383) if down else max(position - step, 0)
            f.write(f"{t:.6f},{k},{170 if in_cycle < 200 else 150},{16383 if down else 0},"
                    f"{position:.3f}\n")


def day_rows(build, work):
    gearwind = os.path.abspath(os.path.join(build, "gearwind"))
    day = os.path.join(work, "day.csv")
    write_day(day)
    best, rss = math.inf, 0
    for _ in range(RUNS):
        began = time.perf_counter()
        child = subprocess.Popen(["taskset", "-c", "0", gearwind, "render", day, "--trace",
                                  os.path.join(work, "day_trace.csv"), "--timeline",
                                  os.path.join(work, "day.png")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        took = time.perf_counter() - began
        if os.waitstatus_to_exitcode(status) != 0:
            fail(f"the day-long render failed: {child.stderr.read().decode().strip()}")
        best, rss = min(best, took), max(rss, usage.ru_maxrss)
    rows = sum(1 for _ in open(day)) - 1
    return [(f"`gearwind render`, 24 h recorded flight ({rows:,} rows), trace and picture",
             f"{best:.2f} s", f"{rss / 1024:.1f} MiB maximum resident set")]


# ---- fit and the tool's start, beside sox ---------------------------------

FIT_ROUNDS = 5
STARTS_PER_ROUND = 50


def wall_seconds(command, cwd=None, times=1):
    """Seconds of one run of command, the mean of times runs, on one core."""
    began = time.perf_counter()
    for _ in range(times):
        done = subprocess.run(["taskset", "-c", "0", *command], cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            fail(f"{' '.join(command[:3])} ... failed: {done.stderr.strip()}")
    return (time.perf_counter() - began) / times


def side_by_side(ours, theirs, cwd=None, times=1):
    """Medians of FIT_ROUNDS rounds, each running ours then theirs, so that
    both meet the machine as it is at that moment."""
    a, b = [], []
    for _ in range(FIT_ROUNDS):
        a.append(wall_seconds(ours, cwd, times))
        b.append(wall_seconds(theirs, cwd, times))
    median = lambda values: sorted(values)[len(values) // 2]
    return median(a), median(b)


def fit_rows(build, work):
    gearwind = os.path.abspath(os.path.join(build, "gearwind"))
    folder = os.path.abspath(os.path.join(work, "fit"))
    os.makedirs(os.path.join(folder, "Sound"), exist_ok=True)
    take = os.path.join(folder, "take.wav")
    # The take of fit's own benchmark: 10 s of noise and a tone, 48 kHz
    # stereo float.
    subprocess.run(["sox", "-m", "|sox -n -r 48000 -c 2 -p synth 10 whitenoise gain -18",
                    "|sox -n -r 48000 -c 2 -p synth 10 sine 440 gain -14",
                    "-e", "floating-point", "-b", "32", take], check=True)
    ours, theirs = side_by_side(
        [gearwind, "fit", take, "--slot", "1", "-o", "Sound", "--force"],
        ["sox", take, "-r", "22050", "-b", "16", "sox.wav", "rate", "-v"], cwd=folder)
    start, sox_start = side_by_side([gearwind, "--help"], ["sox", "--version"],
                                    times=STARTS_PER_ROUND)
    return [
        ("`gearwind fit`, 10 s 48 kHz stereo take into a loop, mono out (command line, start "
         "included)", f"{ours * 1e3:.1f} ms",
         f"`sox IN -r 22050 -b 16 OUT rate -v` on the same take: {theirs * 1e3:.1f} ms "
         f"({ours / theirs:.2f} × its time)"),
        ("The tool's start (`gearwind --help`, the mean of "
         f"{STARTS_PER_ROUND} starts)", f"{start * 1e3:.1f} ms",
         f"`sox --version`: {sox_start * 1e3:.1f} ms"),
    ]


# ---- The table ------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the native build folder")
    parser.add_argument("--work", required=True, help="where the JSON files are and scratch goes")
    args = parser.parse_args()

    gear = medians(os.path.join(args.work, "gear_bench.json"))
    reader = medians(os.path.join(args.work, "wav_reader_bench.json"))
    bank = medians(os.path.join(args.work, "sound_bank_bench.json"))
    recorder = medians(os.path.join(args.work, "recorder_bench.json"))
    try:
        steady_up = gear["SteadyGearUp"]
        steady_down = gear["SteadyGearDownLoopRunning"]
        cycle = gear["GearCycle"]
        wav, plain = reader["BM_WavRead"], reader["BM_PlainRead"]
        load = bank["LoadAndReleaseWholeBank"]
        flight, longest = recorder["RecordFlight"], recorder["RecordLongestRows"]
        with_recorder, with_sound = recorder["HostUpdateRecorder"], recorder["HostUpdateSoundGauge"]
        with_both = recorder["HostUpdateBothGauges"]
    except KeyError as e:
        fail(f"benchmark {e} is missing from the JSON")

    mib = 1024 * 1024
    rows = [
        ("`GearSoundCallback`, gear up (steady)", f"{nanoseconds(steady_up):.1f} ns/update",
         f"{steady_up['device_calls_per_update']:.3f} device calls/update"),
        ("`GearSoundCallback`, gear down, loop running (steady)",
         f"{nanoseconds(steady_down):.1f} ns/update",
         f"{steady_down['device_calls_per_update']:.3f} device calls/update"),
        ("`GearSoundCallback`, whole gear cycle (400 updates)",
         # An inverted rate: seconds per update.
         f"{cycle['ns_per_update'] * 1e9:.1f} ns/update",
         f"{cycle['device_calls_per_update']:.3f} device calls/update"),
        ("`WavRead`, 64 MiB data chunk from the page cache",
         f"{wav['bytes_per_second'] / mib:,.0f} MiB/s",
         f"{wav['bytes_per_second'] / plain['bytes_per_second']:.2f} × plain `read()` "
         f"({plain['bytes_per_second'] / mib:,.0f} MiB/s)"),
        ("`LoadSoundBank` + `ReleaseSoundBank`, 15 files (16-bit, 22.05 kHz)",
         f"{nanoseconds(load) / 1e6:.2f} ms/bank", f"{load['files_per_second']:,.0f} files/s"),
        ("Recorder update, a flight's values (flushes and new files amortised)",
         f"{nanoseconds(flight):.0f} ns/update",
         f"{flight['bytes_per_update']:.0f} bytes/update"),
        ("Recorder update, the longest rows (flushes and new files amortised)",
         f"{nanoseconds(longest):.0f} ns/update",
         f"{longest['bytes_per_update']:.0f} bytes/update"),
        ("Host stand-in update with the recorder", f"{nanoseconds(with_recorder):.0f} ns/update",
         f"{nanoseconds(with_recorder) - nanoseconds(with_sound):+.0f} ns against the sound gauge "
         f"({nanoseconds(with_sound):.0f} ns/update)"),
        ("Host stand-in update with both gauges on one panel",
         f"{nanoseconds(with_both):.0f} ns/update",
         f"{nanoseconds(with_both) - nanoseconds(with_sound):+.0f} ns against the sound gauge "
         "alone"),
    ]
    render = render_rows(args.build, args.work)
    long_rows = (write_rows(args.build, args.work) + day_rows(args.build, args.work) +
                 fit_rows(args.build, args.work))

    print(f"Measured {datetime.date.today().isoformat()} on {machine()}; "
          "each figure on one core (taskset -c 0), benchmarks as the median of 5 runs, "
          f"renders as the best of {RUNS}, fit and the start beside sox as the median of {FIT_ROUNDS} "
          "rounds in one run.")
    print()
    print("| What | Speed | Beside it |")
    print("| --- | --- | --- |")
    for what, speed, beside in rows:
        print(f"| {what} | {speed} | {beside} |")
    ours = render[0]
    print(f"| {ours[0]} | {ours[1]} | |")
    for what, speed, ratio in render[1:]:
        print(f"| {what} | {speed} | sox takes {ratio} × the time of `gearwind render` |")
    for what, speed, beside in long_rows:
        print(f"| {what} | {speed} | {beside} |")


if __name__ == "__main__":
    main()
