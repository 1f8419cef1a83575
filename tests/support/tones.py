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


class Track:
    """Per window: the amplitude of each tone and the window's RMS level,
    both as fractions of full scale. Window k covers [k * WINDOW, (k+1) * WINDOW)."""

    def __init__(self, samples, frequencies):
        self.frequencies = list(frequencies)
        self.level = []
        self.amplitude = {f: [] for f in self.frequencies}
        coefficients = [(f, 2 * math.cos(2 * math.pi * f / ANALYSIS_RATE)) for f in self.frequencies]
        scale = 2 / (WINDOW_SAMPLES * 32768)
        for start in range(0, len(samples) - WINDOW_SAMPLES + 1, WINDOW_SAMPLES):
            window = samples[start:start + WINDOW_SAMPLES]
            self.level.append(math.sqrt(sum(v * v for v in window) / WINDOW_SAMPLES) / 32768)
            for f, k in coefficients:
                s1 = s2 = 0.0
                for v in window:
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
        """The start (seconds) of the first window after `after` in which the
        tone has fallen below threshold, or None."""
        for k in range(max(0, int(after / WINDOW)), len(self.level)):
            if self.amplitude[frequency][k] < threshold:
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
        """The tone is at least `minimum` in every window of [begin, end)."""
        span = self.track.windows(begin, end)
        if len(span) == 0:
            self.fail(f"{name}: the span {begin:.2f}-{end:.2f} s lies outside the capture "
                      f"({self.track.seconds:.2f} s)")
            return
        weak = [k for k in span if self.track.amplitude[frequency][k] < minimum]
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
