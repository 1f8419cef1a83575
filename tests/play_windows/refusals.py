#!/usr/bin/env python3
"""What scripts/play-windows.sh refuses before it builds or runs anything:
each case its exit status, what it says, and that the files it was pointed
at are as they were (a pipe is still a pipe, an output still holds its old
bytes).

usage: refusals.py PLAY_WINDOWS.sh SCRATCH_DIR
"""

import os
import shutil
import stat
import subprocess
import sys

CSV = "time,tick,airspeed,lever,position\n0,1,170,0,0\n"
OLD = b"an older recording"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    script, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(os.path.join(scratch, "Sound"))
    os.makedirs(os.path.join(scratch, "no-build"))
    os.makedirs(os.path.join(scratch, "old-tool"))
    os.makedirs(os.path.join(scratch, "tmp"))
    os.chdir(scratch)
    # Its work folder goes here, where one left behind shows.
    environment = dict(os.environ, TMPDIR=os.path.abspath("tmp"))
    for name, text in (("flight.csv", CSV), ("flight.scn", "at 0 lever down\nend 1\n"),
                       ("taken.wav", OLD.decode()), ("Sound/QUAV_A320_gear_1.wav", OLD.decode()),
                       ("csv-named.wav", CSV)):
        with open(name, "w") as out:
            out.write(text)
    os.mkfifo("pipe.csv")
    os.mkfifo("pipe.wav")
    # A gearwind from before the tool could write snapshots: asked for the
    # command's help, it gives the whole tool's, which lists no such command;
    # asked to run it, it refuses.
    with open("old-tool/gearwind", "w") as out:
        out.write("#!/bin/sh\n"
                  "case \" $* \" in *' --help '*)\n"
                  "  printf 'Usage: gearwind [OPTIONS] SUBCOMMAND\\n\\nSubcommands:\\n"
                  "  render    Run a scenario through the gauge\\n'; exit 0 ;;\n"
                  "esac\n"
                  "echo \"The following argument was not expected: $1\" >&2\nexit 109\n")
    os.chmod("old-tool/gearwind", 0o755)

    quick = ["--no-build", "--sounds", "Sound"]
    cases = [
        ("help", ["--help"], 0, "usage: scripts/play-windows.sh [OPTIONS] FLIGHT OUT.wav"),
        ("no arguments", [], 2, "expected FLIGHT and OUT.wav, got 0 argument(s)"),
        ("unknown option", ["--loud", "flight.csv", "new.wav"], 2, "unknown option '--loud'"),
        ("option without its folder", ["flight.csv", "new.wav", "--sounds"], 2,
         "--sounds needs a folder"),
        ("missing flight", quick + ["none.csv", "new.wav"], 2, "none.csv: no such file"),
        ("flight is a pipe", quick + ["pipe.csv", "new.wav"], 2, "pipe.csv: not a regular file"),
        ("missing Sound folder", ["--sounds", "nowhere", "flight.csv", "new.wav"], 2,
         "--sounds nowhere: no such folder"),
        ("output not a .wav", quick + ["flight.csv", "new.txt"], 2, "must end in .wav"),
        ("output in a missing folder", quick + ["flight.csv", "gone/new.wav"], 2,
         "the folder gone does not exist"),
        ("output exists", quick + ["flight.csv", "taken.wav"], 2,
         "taken.wav exists; give --force to replace it"),
        ("output is the flight", quick + ["--force", "csv-named.wav", "csv-named.wav"], 2,
         "csv-named.wav is FLIGHT itself"),
        ("output is a pipe", quick + ["--force", "flight.csv", "pipe.wav"], 2,
         "pipe.wav exists and is not a regular file"),
        ("output is a sound being played",
         quick + ["--force", "flight.csv", "Sound/QUAV_A320_gear_1.wav"], 2,
         "is a file of the Sound folder being played"),
        ("scenario, tool without snapshots",
         quick + ["--native-build", "old-tool", "flight.scn", "new.wav"], 1,
         "flight.scn is a scenario, and old-tool/gearwind cannot turn it into snapshots"),
        ("Windows build missing", quick + ["--win32-build", "no-build", "flight.csv", "new.wav"], 1,
         "no-build/gaugehost.exe is not built"),
    ]
    failures = 0
    # Each refusal comes before anything is built or run; the 30 s only tell
    # a script that hangs from one that answers, however busy the machine.
    for name, arguments, status, says in cases:
        try:
            run = subprocess.run(["bash", script] + arguments, capture_output=True, text=True,
                                 timeout=30, stdin=subprocess.DEVNULL, env=environment)
        except subprocess.TimeoutExpired:
            print(f"FAIL {name}: no answer within 30 s")
            failures += 1
            continue
        said = run.stdout + run.stderr
        problems = []
        if run.returncode != status:
            problems.append(f"exit status {run.returncode}, expected {status}")
        if says not in said:
            problems.append(f"does not say {says!r}")
        if problems:
            print(f"FAIL {name}: {'; '.join(problems)}\n  it said: {said.strip()}")
            failures += 1

    # Nothing it was pointed at has changed, and it left nothing behind.
    untouched = [("taken.wav", OLD), ("Sound/QUAV_A320_gear_1.wav", OLD),
                 ("csv-named.wav", CSV.encode()), ("flight.csv", CSV.encode())]
    for path, content in untouched:
        with open(path, "rb") as f:
            if f.read() != content:
                print(f"FAIL {path} was changed")
                failures += 1
    for path in ("pipe.csv", "pipe.wav"):
        if not stat.S_ISFIFO(os.lstat(path).st_mode):
            print(f"FAIL {path} is no longer a pipe")
            failures += 1
    made = {"Sound", "no-build", "old-tool", "tmp", "flight.csv", "flight.scn", "taken.wav",
            "csv-named.wav", "pipe.csv", "pipe.wav"}
    left = sorted(set(os.listdir(".")) - made) + [f"tmp/{n}" for n in os.listdir("tmp")]
    if left:
        print(f"FAIL files left behind: {left}")
        failures += 1
    print(f"play-windows refusals: {len(cases)} cases, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
