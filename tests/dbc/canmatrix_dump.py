#!/usr/bin/env python3
"""Prints the messages and signals that canmatrix reads from each DBC file given.

One block per file: "FILE <name>" (or "UNREAD <name>" when canmatrix cannot read
it or reports errors on its lines), then one line per message: 29-bit identifier, 1 for an extended frame else
0, the message name and its signal names joined by commas, in file order.
"""
import contextlib
import io
import logging
import os
import sys

logging.disable(logging.CRITICAL)

import canmatrix.formats  # noqa: E402


def main() -> int:
    for path in sys.argv[1:]:
        name = os.path.basename(path)
        complaints = io.StringIO()
        try:
            with contextlib.redirect_stdout(complaints):
                matrix = canmatrix.formats.loadp_flat(path, import_type="dbc")
        except Exception:  # canmatrix raises anything on files it cannot read
            print(f"UNREAD {name}")
            continue
        # A file on whose lines canmatrix reported errors is not read by it.
        if matrix is None or "error" in complaints.getvalue():
            print(f"UNREAD {name}")
            continue
        print(f"FILE {name}")
        for frame in matrix.frames:
            signals = ",".join(signal.name for signal in frame.signals)
            extended = 1 if frame.arbitration_id.extended else 0
            print(f"{frame.arbitration_id.id} {extended} {frame.name} {signals}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
