"""Reads and writes CAN log files with python-can, for the interoperability tests.

    python_can_tool.py read FILE...      prints "== FILE", then one frame a line
                                         (or "!" and the reason when python-can fails)
    python_can_tool.py write FILE FRAMES writes the frames listed in FRAMES

A frame line holds, separated by blanks: timestamp in microseconds, bus
(counted from 1), id (hex), then 0/1 for extended, rx, error, fd, brs, esi,
remote, then the DLC (decimal, the data length) and the data in hex ("-" for none).
"""
import logging
import sys

import can

logging.disable(logging.CRITICAL)


def bus_of(channel, offset):
    return (channel if isinstance(channel, int) else 0) + offset


def read(path):
    lower = path.lower()
    if lower.endswith(".blf"):
        reader = can.BLFReader(path)
        origin, offset = reader.start_timestamp, 1
    elif lower.endswith(".asc"):
        reader = can.ASCReader(path, relative_timestamp=True)
        origin, offset = 0.0, 1
    else:
        reader = can.TRCReader(path)
        origin, offset = 0.0, 0
    for msg in reader:
        data = "-" if msg.is_remote_frame else (bytes(msg.data).hex().upper() or "-")
        flags = [msg.is_extended_id, msg.is_rx, msg.is_error_frame, msg.is_fd,
                 msg.bitrate_switch, msg.error_state_indicator, msg.is_remote_frame]
        print(round((msg.timestamp - origin) * 1e6), bus_of(msg.channel, offset),
              format(msg.arbitration_id, "X"), *[int(bool(f)) for f in flags], msg.dlc, data)


def write(path, frames_path):
    lower = path.lower()
    if lower.endswith(".blf"):
        writer = can.BLFWriter(path)
    elif lower.endswith(".asc"):
        writer = can.ASCWriter(path)
    else:
        writer = can.TRCWriter(path)
    with open(frames_path) as frames:
        for line in frames:
            f = line.split()
            if not f:
                continue
            ext, rx, err, fd, brs, esi, remote = (x == "1" for x in f[3:10])
            data = b"" if f[11] == "-" else bytes.fromhex(f[11])
            writer.on_message_received(can.Message(
                timestamp=int(f[0]) / 1e6, channel=int(f[1]) - 1, arbitration_id=int(f[2], 16),
                is_extended_id=ext, is_rx=rx, is_error_frame=err, is_fd=fd, bitrate_switch=brs,
                error_state_indicator=esi, is_remote_frame=remote, dlc=int(f[10]), data=data))
    writer.stop()


if __name__ == "__main__":
    if sys.argv[1] == "read":
        for path in sys.argv[2:]:
            print("==", path, flush=True)
            try:
                read(path)
            except Exception as error:  # python-can's own limits are reported, not fatal
                print("!", type(error).__name__, error)
    else:
        write(sys.argv[2], sys.argv[3])
