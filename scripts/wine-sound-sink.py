#!/usr/bin/env python3
"""The sound card behind a captured Wine run.

ALSA's file device writes a WAV stream into PIPE; this sink takes the samples
out of it at the stream's own sample rate, the way a sound card's converter
would, so that the writer (Wine's sound driver) is held to real time. The
null device behind the file device accepts samples at any speed; without a
paced reader the program's sounds would run several times too fast.

While the writer sends nothing (the device is idle), the sink counts silence,
so that a span of the capture is as long as the same span of wall-clock time
from the first sample on. When it is told to stop (SIGTERM), it takes what is
left in the pipe and writes OUT as a 16-bit PCM WAV file.

usage: wine-sound-sink.py PIPE OUT READY
  READY is created once PIPE is open, so the caller knows it may start Wine.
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
    print(f"wine-sound-sink: {message}", file=sys.stderr)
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


def write_wav(path, fmt, data):
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, fmt.channels, fmt.rate, fmt.byte_rate,
                                    fmt.block, fmt.bits)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as out:
        out.write(header)
        out.write(data)


def main():
    if len(sys.argv) != 4:
        fail("usage: wine-sound-sink.py PIPE OUT READY")
    pipe, out_path, ready = sys.argv[1:]

    stopping = False

    def on_term(_signum, _frame):
        nonlocal stopping
        stopping = True

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)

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
    while len(header) < 44 and not stopping:
        select.select([fd], [], [], 0.05)
        header += take(44 - len(header))
    if len(header) < 44:
        fail("the program played no sound: nothing reached the capture device")
    fmt = Format(header)

    data = bytearray()
    start = time.monotonic()
    idle_bytes = int(IDLE_AFTER * fmt.rate) * fmt.block
    while not stopping:
        due = int((time.monotonic() - start) * fmt.rate) * fmt.block
        if due > len(data):
            data += take(due - len(data))
        behind = due - len(data)
        if behind > idle_bytes:
            missing = behind - idle_bytes
            data += bytes(missing - missing % fmt.block)
        time.sleep(TICK)

    # The writer has finished: whatever it left in the pipe belongs at the end.
    while True:
        chunk = take(1 << 16)
        if not chunk:
            break
        data += chunk
    data = data[:len(data) - len(data) % fmt.block]
    write_wav(out_path, fmt, bytes(data))


if __name__ == "__main__":
    main()
