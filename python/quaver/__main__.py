# SPDX-License-Identifier: MIT
"""python3 -m quaver FILE...: prints what quaver.info says of each file
(- is standard input, read forward)."""
from __future__ import annotations

import argparse
import sys
from typing import List, Optional

import quaver


def main(argv: Optional[List[str]] = None) -> int:
    """Describes each file; 1 when any of them cannot be read."""
    parser = argparse.ArgumentParser(prog="python3 -m quaver", description="Describe MP3 files.")
    parser.add_argument("files", nargs="+", metavar="FILE", help="an MP3 file; - reads standard input")
    parser.add_argument("--no-gapless", action="store_true", help="count the encoder's delay and padding too")
    args = parser.parse_args(argv)
    status = 0
    for i, name in enumerate(args.files):
        try:
            source = sys.stdin.buffer if name == "-" else name
            text = str(quaver.info(source, gapless=not args.no_gapless))
        except (OSError, quaver.QuaverError) as e:
            reason = e.text if isinstance(e, quaver.QuaverError) else (e.strerror or str(e))
            print(f"quaver: {name}: {reason}", file=sys.stderr)
            status = 1
            continue
        print(("\n" if i else "") + text)
    return status


if __name__ == "__main__":
    sys.exit(main())
