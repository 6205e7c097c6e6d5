#!/usr/bin/python3
"""throttle.py RATE

Copies its standard input to its standard output at RATE bytes a second at most, as a slow
disk's link would: a pipe's pace for a FUSE file system's server. Unlike a limiter that lets a
burst make up for time idle, it keeps the pace from the first byte: a disk is no faster for
having rested."""
import os
import sys
import time

CHUNK = 64 << 10


def main():
    rate = int(sys.argv[1])
    due = time.monotonic()
    while data := os.read(0, CHUNK):
        due = max(due, time.monotonic()) + len(data) / rate
        view = memoryview(data)
        while view:
            view = view[os.write(1, view):]
        time.sleep(max(0.0, due - time.monotonic()))


main()
