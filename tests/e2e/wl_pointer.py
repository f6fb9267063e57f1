#!/usr/bin/env python3
"""Clicks on a wlroots compositor (sway) as a mouse would, through the zwlr_virtual_pointer_v1
protocol, speaking Wayland's wire format directly (a headless seat has no pointer of its own).

    wl_pointer.py click X Y [WIDTH HEIGHT]   moves to X,Y of a WIDTHxHEIGHT output and clicks the left button
    wl_pointer.py move X Y [WIDTH HEIGHT]    only moves there

WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the compositor's socket."""
import os
import socket
import struct
import sys
import time

BTN_LEFT = 0x110


class Connection:
    def __init__(self):
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ.get("WAYLAND_DISPLAY", "wayland-0"))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.buffer = b""

    def new_id(self):
        made = self.next_id
        self.next_id += 1
        return made

    def send(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode) + payload)

    def read_events(self):
        """Yields (object, opcode, payload) until the socket has nothing more within a short wait."""
        self.sock.settimeout(0.5)
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                payload = self.buffer[8:size]
                self.buffer = self.buffer[size:]
                yield obj, word & 0xFFFF, payload
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return
            if not data:
                return
            self.buffer += data


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def read_string(payload, offset):
    (length,) = struct.unpack_from("<I", payload, offset)
    text = payload[offset + 4:offset + 4 + length - 1].decode()
    return text, offset + 4 + length + (-length % 4)


def sync(conn):
    callback = conn.new_id()
    conn.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
    for obj, opcode, payload in conn.read_events():
        if obj == callback:
            return
        if obj == 1 and opcode == 0:  # wl_display.error
            raise SystemExit("wayland error: %r" % payload)


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("click", "move"):
        raise SystemExit(__doc__)
    x, y = int(sys.argv[2]), int(sys.argv[3])
    width, height = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) > 5 else (1280, 800)
    conn = Connection()
    registry = conn.new_id()
    conn.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
    manager_name = None
    for obj, opcode, payload in conn.read_events():
        if obj == registry and opcode == 0:  # wl_registry.global
            (name,) = struct.unpack_from("<I", payload)
            interface, _ = read_string(payload, 4)
            if interface == "zwlr_virtual_pointer_manager_v1":
                manager_name = name
                break
    if manager_name is None:
        raise SystemExit("the compositor offers no zwlr_virtual_pointer_manager_v1")
    manager = conn.new_id()
    # wl_registry.bind(name, interface, version, id)
    conn.send(registry, 0, struct.pack("<I", manager_name) + string("zwlr_virtual_pointer_manager_v1") +
              struct.pack("<II", 1, manager))
    pointer = conn.new_id()
    conn.send(manager, 0, struct.pack("<II", 0, pointer))  # create_virtual_pointer(seat: default, id)
    stamp = lambda: int(time.monotonic() * 1000) & 0xFFFFFFFF
    # motion_absolute(time, x, y, x_extent, y_extent), then frame
    conn.send(pointer, 1, struct.pack("<IIIII", stamp(), x, y, width, height))
    conn.send(pointer, 4)
    sync(conn)
    if sys.argv[1] == "click":
        time.sleep(0.1)
        for state in (1, 0):  # button(time, button, state), then frame
            conn.send(pointer, 2, struct.pack("<III", stamp(), BTN_LEFT, state))
            conn.send(pointer, 4)
            sync(conn)
            time.sleep(0.05)
    # The pointer stays where it went: destroying it takes the seat's only pointer away.
    time.sleep(0.2)


if __name__ == "__main__":
    main()
