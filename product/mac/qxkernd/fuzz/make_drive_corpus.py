#!/usr/bin/env python3
"""Writes the seed inputs of qxkernd_control_drive_fuzz into drive_corpus/.

Each input is a sequence of control socket messages (u16 operation, u16 payload length, payload)
on one peer of a kernel host with one simulated drive; entry ids are those the host gives at
start (the drive's storage services 0x100000106, its media 0x100000108, disk "disk1")."""
import os
import struct

SERVICES, MEDIA = 0x100000106, 0x100000108
SCIOCCOMMAND_USER = 0xC0645101
SCCMD_READ, SCCMD_WRITE = 1, 2


def msg(op, payload=b""):
    return struct.pack("<HH", op, len(payload)) + payload


def blob(b):
    return struct.pack("<I", len(b)) + b


def scsireq(cdb, flags, databuf, datalen):
    cmd = bytes(cdb).ljust(16, b"\0")
    return (struct.pack("<II", flags, 0) + cmd + bytes([12, 0, 0, 0]) + struct.pack("<QII", databuf, datalen, 0)
            + bytes(48) + bytes([24, 0, 0, 0]) + struct.pack("<i", 0))


def regions(*rs):
    out = struct.pack("<I", len(rs))
    for address, length, data in rs:
        out += struct.pack("<QI", address, length) + blob(data)
    return out


def call(connection, selector, struct_in=b"", struct_room=0, rs=()):
    return msg(0x0303, struct.pack("<III", connection, selector, 0) + blob(struct_in)
               + struct.pack("<II", 0, struct_room) + regions(*rs))


def ioctl(code, record, rs=()):
    return msg(0x0401, blob(b"disk1") + struct.pack("<Q", code) + blob(record) + regions(*rs))


def path_parameter(path):
    p = struct.pack(">H", len(path)) + path.encode() + b"\0"
    return p.ljust((len(p) + 3) & ~3, b"\0")


seeds = {}
inquiry = scsireq([0x12, 0, 0, 0, 36], SCCMD_READ, 0x1000, 36)
seeds["user-client-inquiry"] = (msg(0x0301, struct.pack("<QI", SERVICES, 0)) + call(1, 0)
                                + call(1, 2, inquiry, 100, [(0x1000, 36, b"")]) + call(1, 1)
                                + msg(0x0302, struct.pack("<I", 1)))
param = path_parameter("/small.txt")
seeds["ioctl-file-read"] = (
    msg(0x0402, blob(b"disk1") + struct.pack("<Q", SCIOCCOMMAND_USER))
    + ioctl(SCIOCCOMMAND_USER, scsireq([0xC0, 1, 0, 0, 0, 0, 0, 0, len(param)], SCCMD_WRITE, 0x2000, len(param)),
            [(0x2000, len(param), param)])
    + ioctl(SCIOCCOMMAND_USER, scsireq([0xC3, 1, 0, 0, 0, 0, 0, 100], SCCMD_READ, 0x3000, 100), [(0x3000, 100, b"")])
    + ioctl(SCIOCCOMMAND_USER, scsireq([0xC1, 1], SCCMD_READ, 0, 0)))
seeds["notifiers"] = (msg(0x0201, blob(b"IOServiceTerminate") + blob(b""))
                      + msg(0x0203, struct.pack("<Q", MEDIA)) + msg(0x0202, struct.pack("<I", 1))
                      + msg(0x0202, struct.pack("<I", 2)) + msg(0x0F01, struct.pack("<IB", 0, 0)))
# The drive script: a fault (well-formed and not), busy polls, an unknown kind.
seeds["drive-script"] = (msg(0x0F02, struct.pack("<IB", 0, 1) + blob(b'{"opcode": "0xF1", "transport": "timeout"}')
                             + struct.pack("<I", 0))
                         + msg(0x0F02, struct.pack("<IB", 0, 1) + blob(b'{"opcode": 300, "sense": [1]}')
                               + struct.pack("<I", 0))
                         + msg(0x0F02, struct.pack("<IB", 0, 1) + blob(b'{"opcode": 0, "nth": "x", "count": -1}')
                               + struct.pack("<I", 0))
                         + msg(0x0F02, struct.pack("<IB", 0, 2) + blob(b"format") + struct.pack("<I", 2))
                         + msg(0x0F02, struct.pack("<IB", 0, 9) + blob(b"") + struct.pack("<I", 0))
                         + ioctl(SCIOCCOMMAND_USER, scsireq([0xF1, 2], SCCMD_READ, 0, 0)))
seeds["regions-past-the-limit"] = (msg(0x0301, struct.pack("<QI", SERVICES, 0))
                                   + call(1, 2, inquiry, 100, [(0x1000, 1 << 20, b""), (0x2000, 1 << 20, b"")])
                                   + call(1, 0))

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drive_corpus")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
