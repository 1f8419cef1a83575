#!/usr/bin/env python3
"""Runs a command and passes its output on, ending when the command ends.

Wine's server and the system processes a program starts (the desktop,
services) outlive the program by a second or more, and they hold on to the
output they inherited. A caller that reads the output through a pipe (CTest
does) would wait for them after every program. The relay stands between: the
command writes into pipes of the relay's own, the relay copies to its own
output, and once the command has exited it takes what is left in the pipes
and leaves the rest to whoever still holds them.

usage: relay-output.py COMMAND [ARG...]   (exits with the command's status)
"""

import os
import select
import signal
import subprocess
import sys


def main():
    if len(sys.argv) < 2:
        print("usage: relay-output.py COMMAND [ARG...]", file=sys.stderr)
        return 2
    child = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def forward(signum, _frame):
        child.send_signal(signum)

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, forward)

    routes = {child.stdout.fileno(): sys.stdout.buffer, child.stderr.fileno(): sys.stderr.buffer}
    for fd in routes:
        os.set_blocking(fd, False)

    def copy(fd):
        try:
            chunk = os.read(fd, 1 << 16)
        except BlockingIOError:
            return False
        if not chunk:
            del routes[fd]
            return False
        try:
            routes[fd].write(chunk)
            routes[fd].flush()
        except BrokenPipeError:
            pass  # the reader went away; the command still runs to its end
        return True

    while routes and child.poll() is None:
        try:
            ready, _, _ = select.select(list(routes), [], [], 0.01)
        except InterruptedError:
            continue
        for fd in ready:
            if fd in routes:
                copy(fd)
    # Everything the command wrote is in the pipes by now.
    for fd in list(routes):
        while fd in routes and copy(fd):
            pass
    return child.wait()


if __name__ == "__main__":
    status = main()
    sys.exit(status if status >= 0 else 128 - status)
