"""Pure tones in and out of WAV files, for the tests that listen to what the
real sound device played.

Writing: 16-bit or 8-bit PCM mono files holding one sine tone. Reading: a
capture is brought to mono at ANALYSIS_RATE by sox (a proper low-pass
before the rate change), then cut into windows of WINDOW seconds; in each
window a Goertzel filter measures the amplitude of each tone asked for, as a
fraction of full scale. Tones whose frequencies are multiples of 1 / WINDOW
fall on exact filter bins, so a steady tone reads its true amplitude and the
others read near zero.

Python standard library and the sox command only.
"""

import array
import math
import subprocess
import sys
import wave

ANALYSIS_RATE = 8000
WINDOW = 0.02  # seconds; tones should be multiples of 50 Hz
WINDOW_SAMPLES = int(ANALYSIS_RATE * WINDOW)


def write_tone(path, frequency, seconds, amplitude, rate=22050, bits=16):
    """A mono PCM file of one sine tone, whole cycles only when frequency *
    seconds is a whole number (so that a looped buffer has no click)."""
    frames = int(round(seconds * rate))
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setframerate(rate)
        if bits == 16:
            out.setsampwidth(2)
            peak = amplitude * 32767
            samples = array.array("h", (int(round(peak * math.sin(2 * math.pi * frequency * i / rate)))
                                        for i in range(frames)))
            if sys.byteorder != "little":
                samples.byteswap()
            out.writeframes(samples.tobytes())
        elif bits == 8:
            out.setsampwidth(1)
            peak = amplitude * 127
            out.writeframes(bytes(128 + int(round(peak * math.sin(2 * math.pi * frequency * i / rate)))
                                  for i in range(frames)))
        else:
            raise ValueError(f"no {bits}-bit tones")


def read_mono(path):
    """The capture as mono 16-bit samples at ANALYSIS_RATE."""
    with open(path, "rb") as probe:
        head = probe.read(12)
    if len(head) < 12 or head[0:4] != b"RIFF" or head[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file (the capture was not written)")
    result = subprocess.run(
        ["sox", "-V1", str(path), "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1",
         "-r", str(ANALYSIS_RATE), "-"],
        check=False, capture_output=True)
    if result.returncode != 0:
        raise SystemExit(f"{path}: sox could not read it: {result.stderr.decode().strip()}")
    samples = array.array("h")
    samples.frombytes(result.stdout[:len(result.stdout) // 2 * 2])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


# Wine's sound driver, when its mixer thread is late, plays a period (10 ms)
# of silence rather than stall: the whole mix dips in one or two windows and
# comes back where it was. That is the test bench, not the program under test,
# so a few such dips are noted and let pass; a tone that is gone for longer,
# or a dip the rest of the mix does not share, fails.
DROPOUT_WINDOWS = 2
DROPOUTS_ALLOWED = 3  # in one span
DROPOUT_DIP = 0.9  # a dropout window's level is below this share of the span's


class Track:
    """Per window: the amplitude of each tone and the window's RMS level,
    both as fractions of full scale. Window k covers [k * WINDOW, (k+1) * WINDOW)."""

    def __init__(self, samples, frequencies):
        self.frequencies = list(frequencies)
        self.level = []
        self.amplitude = {f: [] for f in self.frequencies}
        coefficients = [(f, 2 * math.cos(2 * math.pi * f / ANALYSIS_RATE)) for f in self.frequencies]
        # A Hann taper keeps a tone that starts or stops inside a window from
        # spilling into the bins of its neighbours; its mean is 1/2.
        taper = [math.sin(math.pi * (n + 0.5) / WINDOW_SAMPLES) ** 2 for n in range(WINDOW_SAMPLES)]
        scale = 2 / (0.5 * WINDOW_SAMPLES * 32768)
        for start in range(0, len(samples) - WINDOW_SAMPLES + 1, WINDOW_SAMPLES):
            window = samples[start:start + WINDOW_SAMPLES]
            self.level.append(math.sqrt(sum(v * v for v in window) / WINDOW_SAMPLES) / 32768)
            tapered = [v * w for v, w in zip(window, taper)]
            for f, k in coefficients:
                s1 = s2 = 0.0
                for v in tapered:
                    s1, s2 = v + k * s1 - s2, s1
                power = s1 * s1 + s2 * s2 - k * s1 * s2
                self.amplitude[f].append(math.sqrt(max(power, 0.0)) * scale)

    @property
    def seconds(self):
        return len(self.level) * WINDOW

    def windows(self, begin, end):
        """The indices of the windows wholly inside [begin, end) seconds."""
        first = max(0, math.ceil(begin / WINDOW - 1e-9))
        last = min(len(self.level), math.floor(end / WINDOW + 1e-9))
        return range(first, last)

    def onset(self, frequency, threshold, after=0.0):
        """The start (seconds) of the first window from `after` on in which the
        tone reaches threshold, or None."""
        for k in range(max(0, int(after / WINDOW)), len(self.level)):
            if self.amplitude[frequency][k] >= threshold:
                return k * WINDOW
        return None

    def offset(self, frequency, threshold, after):
        """The start (seconds) of the first window after `after` from which the
        tone stays below threshold for longer than a device dropout, or None."""
        amplitude = self.amplitude[frequency]
        hold = DROPOUT_WINDOWS + 1
        for k in range(max(0, int(after / WINDOW)), len(self.level)):
            if all(a < threshold for a in amplitude[k:k + hold]):
                return k * WINDOW
        return None


class Checker:
    """Collects failed expectations with the time span each one is about, so
    that one run reports everything that is wrong."""

    def __init__(self, track):
        self.track = track
        self.failures = []
        self.passed = 0

    def fail(self, message):
        self.failures.append(message)

    def expect(self, condition, message):
        if condition:
            self.passed += 1
        else:
            self.fail(message)

    def present(self, name, frequency, begin, end, minimum):
        """The tone is at least `minimum` in every window of [begin, end), but
        for a few device dropouts."""
        span = self.track.windows(begin, end)
        if len(span) == 0:
            self.fail(f"{name}: the span {begin:.2f}-{end:.2f} s lies outside the capture "
                      f"({self.track.seconds:.2f} s)")
            return
        amplitude, level = self.track.amplitude[frequency], self.track.level
        usual = sorted(level[k] for k in span)[len(span) // 2]
        weak = [k for k in span if amplitude[k] < minimum]
        runs = []
        for k in weak:
            if runs and runs[-1][-1] == k - 1:
                runs[-1].append(k)
            else:
                runs.append([k])
        dropouts = [run for run in runs
                    if len(run) <= DROPOUT_WINDOWS and all(level[k] < DROPOUT_DIP * usual for k in run)
                    and run[0] > span[0] and run[-1] < span[-1]]
        if len(dropouts) <= DROPOUTS_ALLOWED:
            for run in dropouts:
                print(f"note: {name}: device dropout at {run[0] * WINDOW:.2f} s "
                      f"({len(run)} window{'s' if len(run) > 1 else ''}, the whole mix dips)")
            weak = [k for k in weak if not any(k in run for run in dropouts)]
        self.expect(not weak, f"{name} ({frequency} Hz) missing in {len(weak)} of {len(span)} "
                              f"windows of {begin:.2f}-{end:.2f} s, first at "
                              f"{(weak or [0])[0] * WINDOW:.2f} s "
                              f"(amplitude {self.track.amplitude[frequency][(weak or [0])[0]]:.3f},"
                              f" wanted >= {minimum})")

    def absent(self, name, frequency, begin, end, maximum):
        """The tone stays below `maximum` in every window of [begin, end)."""
        span = self.track.windows(begin, end)
        loud = [k for k in span if self.track.amplitude[frequency][k] > maximum]
        self.expect(not loud, f"{name} ({frequency} Hz) sounds in {len(loud)} windows of "
                              f"{begin:.2f}-{end:.2f} s, first at {(loud or [0])[0] * WINDOW:.2f} s "
                              f"(amplitude {self.track.amplitude[frequency][(loud or [0])[0]]:.3f},"
                              f" wanted <= {maximum})")

    def quiet(self, name, begin, end, maximum):
        """Nothing at all sounds in [begin, end): the RMS level of every window
        stays below `maximum`."""
        span = self.track.windows(begin, end)
        if len(span) == 0:
            self.fail(f"{name}: the span {begin:.2f}-{end:.2f} s lies outside the capture "
                      f"({self.track.seconds:.2f} s)")
            return
        loud = [k for k in span if self.track.level[k] > maximum]
        self.expect(not loud, f"{name}: sound in {len(loud)} windows of {begin:.2f}-{end:.2f} s, "
                              f"first at {(loud or [0])[0] * WINDOW:.2f} s "
                              f"(level {self.track.level[(loud or [0])[0]]:.4f}, wanted <= {maximum})")

    def near(self, name, actual, expected, tolerance):
        if actual is None:
            self.fail(f"{name}: not found (expected at {expected:.3f} s)")
            return
        self.expect(abs(actual - expected) <= tolerance,
                    f"{name}: at {actual:.3f} s, expected {expected:.3f} s +- {tolerance} s")

    def finish(self, what):
        for message in self.failures:
            print(f"FAIL {message}")
        print(f"{what}: {self.passed} passed, {len(self.failures)} failed")
        return 1 if self.failures else 0


def write_summary(track, path, names):
    """A text table of the track, one row per window, for a person reading a
    failure: time, level, then each named tone's amplitude."""
    with open(path, "w") as out:
        out.write("time level " + " ".join(names[f] for f in track.frequencies) + "\n")
        for k, level in enumerate(track.level):
            row = " ".join(f"{track.amplitude[f][k]:.3f}" for f in track.frequencies)
            out.write(f"{k * WINDOW:.2f} {level:.4f} {row}\n")
