#!/usr/bin/env python3
"""The sound card behind a Wine run.

ALSA's file device writes a WAV stream into PIPE; this sink takes the samples
out of it at the stream's own sample rate, the way a sound card's converter
would, so that the writer (Wine's sound driver) is held to real time. The
null device behind the file device accepts samples at any speed; without a
paced reader the program's sounds would run several times too fast.

While the writer sends nothing (the device is idle), the sink counts silence,
so that a span of the capture is as long as the same span of wall-clock time
from the first sample on. It runs until it is told to stop (SIGTERM), then
takes what is left in the pipe.

usage: paced-sound-sink.py PIPE READY [OUT]
  READY is created once PIPE is open, so the caller knows it may start Wine.
  With OUT, what was played is written there as a 16-bit PCM WAV file, and
  a program that played nothing is an error; without it the sound is dropped.
"""

import fcntl
import os
import select
import signal
import struct
import sys
import time

TICK = 0.005  # seconds between two takes from the pipe
# How far the writer may fall behind the sink's clock before the sink counts
# silence instead of waiting for it: an idle device, not a late one.
IDLE_AFTER = 0.1
PIPE_BYTES = 4096  # the pipe's capacity: Linux's smallest, a few ms of sound


def fail(message):
    print(f"paced-sound-sink: {message}", file=sys.stderr)
    sys.exit(1)


class Format:
    def __init__(self, header):
        # The file device writes a canonical header: RIFF, "fmt ", "data".
        if header[0:4] != b"RIFF" or header[8:12] != b"WAVE" or header[12:16] != b"fmt ":
            fail("the sound stream does not start with a WAV header")
        (self.tag, self.channels, self.rate, self.byte_rate, self.block,
         self.bits) = struct.unpack("<HHIIHH", header[20:36])
        if header[36:40] != b"data":
            fail("the sound stream's WAV header has no data chunk where expected")
        if self.tag != 1 or self.block == 0 or self.byte_rate == 0:
            fail(f"the sound stream is not PCM (format tag {self.tag}, block {self.block})")


class Recording:
    """The WAV file being written, its sizes filled in at the end."""

    def __init__(self, path, fmt):
        self.out = open(path, "wb")
        self.fmt = fmt
        self.bytes = 0
        self.header(0)

    def header(self, size):
        f = self.fmt
        self.out.write(b"RIFF" + struct.pack("<I", 36 + size) + b"WAVE" + b"fmt " +
                       struct.pack("<IHHIIHH", 16, 1, f.channels, f.rate, f.byte_rate, f.block,
                                   f.bits) + b"data" + struct.pack("<I", size))

    def write(self, chunk):
        self.out.write(chunk)
        self.bytes += len(chunk)

    def close(self):
        tail = self.bytes % self.fmt.block  # a frame cut short at the very end
        if tail:
            self.out.truncate(self.out.tell() - tail)
            self.bytes -= tail
        self.out.seek(0)
        self.header(self.bytes)
        self.out.close()


class Discard:
    def write(self, chunk):
        pass

    def close(self):
        pass


def main():
    if len(sys.argv) not in (3, 4):
        fail("usage: paced-sound-sink.py PIPE READY [OUT]")
    pipe, ready = sys.argv[1:3]
    out_path = sys.argv[3] if len(sys.argv) == 4 else None

    stopping = False

    def on_term(_signum, _frame):
        nonlocal stopping
        stopping = True

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)
    # A caller that was killed cannot say stop: the sink then stops by itself.
    caller = os.getppid()

    def told_to_stop():
        return stopping or os.getppid() != caller

    # Read and write: the pipe never reports end-of-file, however often the
    # writer opens and closes it, and opening it never blocks.
    fd = os.open(pipe, os.O_RDWR | os.O_NONBLOCK)
    try:
        fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
    except (AttributeError, OSError):
        pass  # a larger pipe only loosens the pacing by its size
    open(ready, "w").close()

    def take(limit):
        try:
            return os.read(fd, limit)
        except BlockingIOError:
            return b""

    header = b""
    while len(header) < 44 and not told_to_stop():
        select.select([fd], [], [], 0.01)
        header += take(44 - len(header))
    if len(header) < 44:
        if out_path is not None:
            fail("the program played no sound: nothing reached the capture device")
        return
    fmt = Format(header)
    sink = Recording(out_path, fmt) if out_path is not None else Discard()

    played = 0  # bytes, silence counted in
    start = time.monotonic()
    idle_bytes = int(IDLE_AFTER * fmt.rate) * fmt.block
    while not told_to_stop():
        due = int((time.monotonic() - start) * fmt.rate) * fmt.block
        if due > played:
            chunk = take(due - played)
            sink.write(chunk)
            played += len(chunk)
        behind = due - played
        if behind > idle_bytes and played % fmt.block == 0:
            missing = behind - idle_bytes
            silence = bytes(missing - missing % fmt.block)
            sink.write(silence)
            played += len(silence)
        time.sleep(TICK)

    # The writer has finished: whatever it left in the pipe belongs at the end.
    while True:
        chunk = take(1 << 16)
        if not chunk:
            break
        sink.write(chunk)
    sink.close()


if __name__ == "__main__":
    main()
