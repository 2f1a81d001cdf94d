#!/usr/bin/env python3
"""Test WAV files and SDL disk-driver output for the end-to-end test.

  disk_output.py make FILE.wav [SECONDS]  SECONDS (default 1) of 16-bit stereo 44.1 kHz; no
                                     sample byte is 0
  disk_output.py check FILE.wav OUT  exit 0 when OUT holds the file's samples, bit for bit, as
                                     one run with only silence around it; 1 otherwise
"""
import random
import struct
import sys

RATE, CHANNELS, BITS = 44100, 2, 16


def make(path, seconds=1):
    block = CHANNELS * BITS // 8
    # No byte is 0, so the samples cannot be mistaken for the silence around them.
    rng = random.Random(20240507)
    second = bytes(rng.randrange(1, 256) for _ in range(RATE * block))
    data = second * seconds
    fmt = struct.pack("<HHIIHH", 1, CHANNELS, RATE, RATE * block, block, BITS)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def samples_of(path):
    with open(path, "rb") as f:
        image = f.read()
    at = image.index(b"data", 12)
    (size,) = struct.unpack_from("<I", image, at + 4)
    return image[at + 8 : at + 8 + size]


def check(wav, out):
    data = samples_of(wav)
    with open(out, "rb") as f:
        raw = f.read()
    start = raw.find(data)
    if start < 0:
        nonzero = sum(1 for b in raw if b)
        print(f"output: {len(raw)} bytes, {nonzero} not silent; the file's "
              f"{len(data)} bytes are not among them as one run")
        return 1
    end = start + len(data)
    if any(raw[:start]) or any(raw[end:]):
        print(f"output: the file's samples at byte {start}, but not only silence around them")
        return 1
    print(f"output: the file's {len(data)} bytes at byte {start} of {len(raw)}, silence around")
    return 0


if __name__ == "__main__":
    if len(sys.argv) in (3, 4) and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 1)
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    else:
        sys.exit(__doc__)
