#!/usr/bin/env python3
"""Writes sample/firmware.bin: a 40 KiB image of deterministic bytes whose
revision text "1.02" stands at offset 0x10, where a reader in flash code takes
the revision it reports."""
import pathlib
import sys

IMAGE_SIZE = 40 * 1024
REVISION_OFFSET = 0x10
REVISION = b"1.02"
SEED = 0x2545F491


def image_bytes():
    data = bytearray(IMAGE_SIZE)
    state = SEED
    for i in range(IMAGE_SIZE):
        # xorshift32: the same bytes on every machine
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        data[i] = state & 0xFF
    data[REVISION_OFFSET:REVISION_OFFSET + len(REVISION)] = REVISION
    return bytes(data)


def main():
    target = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).with_name("firmware.bin")
    target.write_bytes(image_bytes())
    print(f"{target}: {IMAGE_SIZE} bytes, revision {REVISION.decode()}")


if __name__ == "__main__":
    main()
