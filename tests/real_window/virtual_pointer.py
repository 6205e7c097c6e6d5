#!/usr/bin/python3
"""virtual_pointer.py WIDTH HEIGHT

A pointer for a headless Wayland compositor that has no input device, as a desktop's mouse:
a virtual pointer (the wlr-virtual-pointer protocol, which sway offers) on the display that
WAYLAND_DISPLAY names, whose output is WIDTH x HEIGHT logical pixels. Reads commands from
standard input, one a line, and carries out each before it reads the next:
    click X Y          moves to X Y and clicks the left button
    double-click X Y   the same, twice in a tenth of a second
    press X Y          moves to X Y and presses the left button, holding it (a drag's start)
    move X Y           moves to X Y
    release X Y        moves to X Y and releases the left button
The pointer stays while standard input does, so that the program keeps its wl_pointer.

Speaks the Wayland wire protocol itself (the standard library has no Wayland client)."""
import os
import socket
import struct
import sys
import time

BUTTON_LEFT = 0x110  # BTN_LEFT of linux/input-event-codes.h


def encoded(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


class Display:
    def __init__(self):
        name = os.environ["WAYLAND_DISPLAY"]
        path = name if name.startswith("/") else os.path.join(os.environ["XDG_RUNTIME_DIR"], name)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(path)
        self.last_id = 1  # wl_display
        self.received = b""
        self.globals = {}  # interface: (name, version)
        self.registry = self.new_id()
        self.send(1, 1, struct.pack("<I", self.registry))  # wl_display.get_registry
        self.roundtrip()

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def send(self, target, opcode, arguments=b""):
        self.socket.sendall(struct.pack("<II", target, (8 + len(arguments)) << 16 | opcode) +
                            arguments)

    def bind(self, interface, version):
        name, offered = self.globals[interface]
        bound = self.new_id()
        self.send(self.registry, 0, struct.pack("<I", name) + encoded(interface) +
                  struct.pack("<II", min(version, offered), bound))
        return bound

    def roundtrip(self):
        """Waits until the compositor has handled every request sent so far."""
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        while True:
            while len(self.received) < 8:
                self.read()
            target, size_opcode = struct.unpack_from("<II", self.received)
            size, opcode = size_opcode >> 16, size_opcode & 0xFFFF
            while len(self.received) < size:
                self.read()
            message, self.received = self.received[8:size], self.received[size:]
            if target == 1 and opcode == 0:  # wl_display.error
                length = struct.unpack_from("<I", message, 8)[0]
                sys.exit("Wayland error: " + message[12:12 + length - 1].decode())
            if target == self.registry and opcode == 0:  # wl_registry.global
                name, length = struct.unpack_from("<II", message)
                interface = message[8:8 + length - 1].decode()
                version = struct.unpack_from("<I", message, 8 + length + (-length % 4))[0]
                self.globals[interface] = (name, version)
            if target == callback:  # wl_callback.done
                return

    def read(self):
        data = self.socket.recv(65536)
        if not data:
            sys.exit("the compositor closed the connection")
        self.received += data


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    display = Display()
    seat = display.bind("wl_seat", 1)
    manager = display.bind("zwlr_virtual_pointer_manager_v1", 1)
    pointer = display.new_id()
    display.send(manager, 0, struct.pack("<II", seat, pointer))  # create_virtual_pointer
    display.roundtrip()

    def now():
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def frame():
        display.send(pointer, 4)
        display.roundtrip()

    # The button's states that each command goes through, in turn, after the move.
    presses = {"click": [(1, 0)], "double-click": [(1, 0), (1, 0)], "press": [(1,)], "move": [],
               "release": [(0,)]}
    for line in sys.stdin:
        words = line.split()
        if len(words) != 3 or words[0] not in presses:
            print(f"virtual_pointer.py: not a command: {line.strip()}", file=sys.stderr)
            continue
        x, y = int(words[1]), int(words[2])
        display.send(pointer, 1, struct.pack("<IIIII", now(), x, y, width, height))
        frame()
        if not presses[words[0]]:
            continue
        time.sleep(0.1)  # the program takes the pointer's entry first
        for states in presses[words[0]]:
            for state in states:
                display.send(pointer, 2, struct.pack("<III", now(), BUTTON_LEFT, state))
                frame()
            time.sleep(0.1)


if __name__ == "__main__":
    main()
