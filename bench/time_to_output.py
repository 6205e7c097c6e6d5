#!/usr/bin/python3
"""time_to_output.py DIR NAME key KEY
   time_to_output.py DIR NAME run COMMAND...

Times one command from its start to its output in place, and prints the seconds. The start is
a key pressed on the X display $DISPLAY (KEY named as xdotool names keys, such as Return) or
the exec of COMMAND; the end, the moment NAME appears in DIR, made there or renamed into place,
as inotify tells. Both ends are taken here, on one clock, with the display already open and
the watch already set: what is timed is the command's own. With run, waits for COMMAND too,
and fails where it fails. Gives up after 300 s."""
import ctypes
import os
import select
import struct
import subprocess
import sys
import time

IN_MOVED_TO = 0x80
IN_CREATE = 0x100
EVENT = struct.Struct("iIII")  # wd, mask, cookie, len; then len bytes of name
GIVE_UP_S = 300


def watch(folder):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(folder), IN_CREATE | IN_MOVED_TO) < 0:
        sys.exit(f"cannot watch {folder}: {os.strerror(ctypes.get_errno())}")
    return fd


def wait_for_name(fd, name):
    """The time NAME appeared: when the event that says so was read."""
    wanted = os.fsencode(name)
    deadline = time.monotonic() + GIVE_UP_S
    while time.monotonic() < deadline:
        if not select.select([fd], [], [], deadline - time.monotonic())[0]:
            break
        data = os.read(fd, 65536)
        seen = time.perf_counter()
        offset = 0
        while offset < len(data):
            _, _, _, length = EVENT.unpack_from(data, offset)
            offset += EVENT.size
            if data[offset:offset + length].rstrip(b"\0") == wanted:
                return seen
            offset += length
    sys.exit(f"no {name} within {GIVE_UP_S} s")


def key_presser(key):
    """A function that presses and releases KEY at once, and returns the time it began."""
    xlib = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XStringToKeysym.restype = ctypes.c_ulong
    xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
    xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
    xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    code = xlib.XKeysymToKeycode(display, xlib.XStringToKeysym(key.encode()))
    if code == 0:
        sys.exit(f"no key {key} on the display")

    def press():
        started = time.perf_counter()
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
        xtst.XTestFakeKeyEvent(display, code, 0, 0)
        xlib.XFlush(display)
        return started

    return press


def main():
    if len(sys.argv) < 5 or sys.argv[3] not in ("key", "run"):
        sys.exit(__doc__)
    folder, name, how = sys.argv[1:4]
    fd = watch(folder)
    if how == "key":
        press = key_presser(sys.argv[4])
        started = press()
        ended = wait_for_name(fd, name)
    else:
        started = time.perf_counter()
        command = subprocess.Popen(sys.argv[4:], cwd=folder, stdout=subprocess.DEVNULL)
        ended = wait_for_name(fd, name)
        if command.wait(GIVE_UP_S) != 0:
            sys.exit(f"{sys.argv[4]} failed with exit status {command.returncode}")
    print(f"{ended - started:.6f}")


main()
