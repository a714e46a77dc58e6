#!/usr/bin/env python3
"""Images for the real-kernel test, made and checked on the host.

  vm_images.py disk IMAGE BLOCKS              a raw disk whose every 512-byte block
                                              names its own address
  vm_images.py firmware IMAGE SIZE REVISION   a firmware image with REVISION at 0x10
  vm_images.py check-disk IMAGE ORIGINAL LBA COUNT
      IMAGE equals ORIGINAL except blocks LBA..LBA+COUNT-1, which hold the
      pattern vm_probe writes there; exit 1 with the first difference otherwise.
"""
import sys

BLOCK = 512
REVISION_OFFSET = 0x10
SEED = 0x2545F491


def disk_bytes(blocks):
    return b"".join(f"ordwen vm disk block {n:08d}\n".encode().ljust(BLOCK, b".") for n in range(blocks))


def firmware_bytes(size, revision):
    data = bytearray(size)
    state = SEED
    for i in range(size):
        # xorshift32, as sample/make-firmware.py
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        data[i] = state & 0xFF
    data[REVISION_OFFSET:REVISION_OFFSET + 4] = revision.encode()
    return bytes(data)


def probe_pattern(lba, count):
    # vm_probe's PatternByte(lba, i)
    return bytes(((lba * 131 + i * 7 + (i >> 9)) & 0xFF) for i in range(count * BLOCK))


def check_disk(image, original, lba, count):
    got = open(image, "rb").read()
    want = bytearray(open(original, "rb").read())
    want[lba * BLOCK:(lba + count) * BLOCK] = probe_pattern(lba, count)
    if len(got) != len(want):
        print(f"disk image is {len(got)} bytes, expected {len(want)}")
        return 1
    if got != bytes(want):
        first = next(i for i in range(len(got)) if got[i] != want[i])
        print(f"disk image differs first at byte {first} (block {first // BLOCK})")
        return 1
    print(f"disk image holds the written blocks {lba}..{lba + count - 1} and nothing else changed")
    return 0


def main(argv):
    if len(argv) == 3 and argv[0] == "disk":
        open(argv[1], "wb").write(disk_bytes(int(argv[2])))
        return 0
    if len(argv) == 4 and argv[0] == "firmware":
        open(argv[1], "wb").write(firmware_bytes(int(argv[2]), argv[3]))
        return 0
    if len(argv) == 5 and argv[0] == "check-disk":
        return check_disk(argv[1], argv[2], int(argv[3]), int(argv[4]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
