#!/usr/bin/env python3
"""An independent reading of signal values for the command tests.

Writes an ASC log with python-can (frames of 0x1A0 whose EngineSpeed and
GearState follow a seeded walk, mixed with frames of 0x300), reads it back,
decodes it with canmatrix and prints what the analysis commands must find:

  transition <time_us> <from> <to>       every change of GearState
  interval <start_us> <end_us>           EngineSpeed > 3000, up to the last frame
  latest <time_us> <value>               the last EngineSpeed sample

Usage: signal_oracle.py DBC ASC
"""
import random
import sys

import can
import canmatrix.formats


def main():
    dbc_path, asc_path = sys.argv[1], sys.argv[2]
    rng = random.Random(7)
    writer = can.ASCWriter(asc_path)
    speed, gear, time = 2500, 0, 0.0
    for i in range(400):
        speed = max(0, min(6000, speed + rng.randint(-400, 400)))
        if rng.random() < 0.05:
            gear = rng.randint(0, 3)
        data = bytes([speed & 0xFF, speed >> 8, gear, 0, 0, 0, 0, 0])
        writer.on_message_received(can.Message(timestamp=time, arbitration_id=0x1A0, is_extended_id=False, data=data,
                                               channel=0))
        if i % 3 == 0:
            writer.on_message_received(can.Message(timestamp=time + 0.001, arbitration_id=0x300,
                                                   is_extended_id=False, data=bytes([i & 0xFF]), channel=0))
        time += 0.01 + rng.random() * 0.01
    writer.stop()

    database = next(iter(canmatrix.formats.loadp(dbc_path).values()))
    message = database.frame_by_id(canmatrix.ArbitrationId(0x1A0))
    samples = []
    last_us = 0
    for read in can.ASCReader(asc_path):
        time_us = round(read.timestamp * 1_000_000)
        last_us = max(last_us, time_us)
        if read.arbitration_id != 0x1A0:
            continue
        decoded = message.decode(bytes(read.data))
        samples.append((time_us, float(decoded["EngineSpeed"].phys_value), float(decoded["GearState"].raw_value)))

    previous = None
    for time_us, _, gear_value in samples:
        if previous is not None and gear_value != previous:
            print(f"transition {time_us} {previous:g} {gear_value:g}")
        previous = gear_value
    opened = None
    for time_us, speed_value, _ in samples:
        if speed_value > 3000 and opened is None:
            opened = time_us
        elif speed_value <= 3000 and opened is not None:
            print(f"interval {opened} {time_us}")
            opened = None
    if opened is not None and opened < last_us:
        print(f"interval {opened} {last_us}")
    print(f"latest {samples[-1][0]} {samples[-1][1]:g}")


if __name__ == "__main__":
    main()
