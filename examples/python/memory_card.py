# SPDX-License-Identifier: MIT
"""An SLE4442-kind memory card from Python: detect, read, present the code,
write and read back.

    python3 memory_card.py PORT [CODE]      e.g. memory_card.py /dev/ttyUSB0 123456

Needs the tarniv package (pip install ./bindings/python) and the library.
"""
import sys

import tarniv


def main(argv: list) -> int:
    if len(argv) < 2:
        print(f"usage: {argv[0]} PORT [CODE]", file=sys.stderr)
        return 2
    code = bytes.fromhex(argv[2] if len(argv) > 2 else "123456")
    try:
        reader = tarniv.Reader(argv[1], 9600, "E")
    except OSError as e:
        print(e, file=sys.stderr)
        return 3
    with reader:
        try:
            if reader.card_type() != tarniv.TYPE_SLE4442:
                print("not an SLE4442-kind card", file=sys.stderr)
                return 3
            print("0x20:", reader.read(0x20, 16).decode("ascii", "replace"))
            print("attempts", reader.verify(tarniv.KEY_SLE4442, code))
            reader.write(0x30, b"Hello")
            print("0x30:", reader.read(0x30, 5).decode("ascii", "replace"))
        except tarniv.CardError as e:
            print(f"{e.call}: 0x{e.status:04X} {e.text}", file=sys.stderr)
            if e.attempts_left is not None:
                print(f"wrong code: {e.attempts_left} attempts left", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
