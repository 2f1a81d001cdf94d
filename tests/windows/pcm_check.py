#!/usr/bin/env python3
"""Test files whose every frame is unique, and the check of what a float32 stereo monitor heard.

  pcm_check.py make FILE.wav BITS SECONDS          48 kHz stereo PCM, 8, 16 or 24 bits
  pcm_check.py check FILE.wav CAPTURE.raw [EVENT...]
  pcm_check.py state FILE.wav CAPTURE.raw [EVENT...]   prints "LAST SILENT [pending]": the last
                                                        frame heard (-1: none), the silent
                                                        frames heard since, and whether an
                                                        EVENT is still to come; fails as check
                                                        does. Goes
                                                        on from its last call on the capture
                                                        (CAPTURE.raw.state)

Wine mixes in float32: each heard sample times 2^(bits-1) must be the file's integer sample
exactly. Silent frames (a dropped stretch, a pause, the time before Play) are passed over; the
heard frames must follow the file frame after frame, except at the EVENTs given, in that order:
"seek" (a jump forwards) and "restart" (back to the first frame). Anything else is a changed,
skipped-ahead or repeated stretch. "complete" as the last event: every frame was heard.
Exit status 0 when the capture holds that, 1 (with the reason) when not, 2 when nothing of the
file was heard yet.
"""
import json
import os
import re
import struct
import sys
import wave
from array import array

RATE = 48000


def encode(bits, index):
    """The frame's two integer samples (as the file stores them: 8-bit unsigned)."""
    if bits == 8:
        return (index * 37) & 0xFF, 0x81 + (index >> 8)
    mask = (1 << bits) - 1
    low = (index * 997) & mask
    half = 1 << (bits - 1)
    return (low - (1 << bits) if low >= half else low), 1 + (index >> bits)


def frames_for(bits, seconds):
    n = int(RATE * seconds)
    limit = 0x7E * 256 if bits == 8 else 1 << 30
    if n > limit:
        raise SystemExit(f"at most {limit} frames of {bits}-bit")
    return n


def make(path, bits, seconds):
    n = frames_for(bits, float(seconds))
    out = bytearray()
    for i in range(n):
        for s in encode(bits, i):
            if bits == 8:
                out.append(s)
            elif bits == 16:
                out += struct.pack("<h", s)
            else:
                out += (s & 0xFFFFFF).to_bytes(3, "little")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(bits // 8)
        w.setframerate(RATE)
        w.writeframes(bytes(out))


def decoder(bits):
    """The frame index of a heard pair of integer samples, or None when it is no frame."""
    if bits == 8:
        inverse = pow(37, -1, 256)

        def decode(l, r):
            l += 128
            r += 128
            if not (0 <= l <= 255 and r >= 0x81):
                return None
            return ((r - 0x81) << 8) | ((l * inverse) & 0xFF)

        return decode
    mask = (1 << bits) - 1
    inverse = pow(997, -1, 1 << bits)

    def decode(l, r):
        if r < 1:
            return None
        return ((r - 1) << bits) | (((l & mask) * inverse) & mask)

    return decode


def silent_runs(data):
    """(start, end) frame ranges of whole silent frames, found at the C library's speed."""
    for m in re.finditer(rb"\x00{8,}", data):
        a, b = -(-m.start() // 8), m.end() // 8
        if b > a:
            yield a, b


def check(path, capture, events, state):
    """Goes on from `state` (what an earlier call on the same, growing capture reached)."""
    with wave.open(path, "rb") as w:
        bits = w.getsampwidth() * 8
        frames = w.getnframes()
        if w.getnchannels() != 2 or w.getframerate() != RATE:
            return 1, "not a 48 kHz stereo test file"
    with open(capture, "rb") as f:
        f.seek(state["done"] * 8)
        data = f.read()
    data = data[: len(data) // 8 * 8]
    scale = float(1 << (bits - 1))
    decode = decoder(bits)
    pending = list(events)
    complete = bool(pending) and pending[-1] == "complete"
    if complete:
        pending.pop()
    del pending[: state["events"]]
    previous = state["last"] if state["last"] >= 0 else None

    def heard(start, end):
        nonlocal previous
        samples = array("f")
        samples.frombytes(data[start * 8 : end * 8])
        for k in range(0, len(samples), 2):
            l, r = samples[k] * scale, samples[k + 1] * scale
            if l == 0.0 and r == 0.0:
                state["silent"] += 1
                continue
            state["silent"] = 0
            at = f"at {(state['done'] + start + k // 2) / RATE:.3f} s of the capture"
            if l != int(l) or r != int(r):
                return f"a sample off the file's grid {at}: {samples[k]!r}, {samples[k + 1]!r}"
            index = decode(int(l), int(r))
            if index is None or index >= frames or encode(bits, index) != (
                (int(l) + 128, int(r) + 128) if bits == 8 else (int(l), int(r))
            ):
                return f"a frame the file does not hold {at}: {int(l)}, {int(r)}"
            if previous is None and index != 0:
                return f"the first frame heard is frame {index} {at}: the start was lost"
            if previous is not None and index != previous + 1:
                kind = "restart" if index == 0 else "seek" if index > previous + 1 else None
                if kind is None:
                    return f"frame {index} after frame {previous} {at}: a repeated stretch"
                if not pending or pending[0] != kind:
                    what = "skipped ahead" if kind == "seek" else "started again"
                    return f"frame {index} after frame {previous} {at}: {what} unasked"
                pending.pop(0)
                state["events"] += 1
            previous = index
            state["count"] += 1
        return None

    at = 0
    for a, b in silent_runs(data):
        wrong = heard(at, a)
        if wrong:
            return 1, wrong
        state["silent"] += b - a
        at = b
    wrong = heard(at, len(data) // 8)
    if wrong:
        return 1, wrong
    state["done"] += len(data) // 8
    state["last"] = previous if previous is not None else -1
    if state["count"] == 0:
        return 2, "nothing of the file heard"
    if pending:
        return 2, f"not yet heard: {' '.join(pending)} (last frame {previous})"
    if complete and previous != frames - 1:
        return 2, f"heard up to frame {previous} of {frames}"
    return 0, f"{state['count']} frames heard as the file holds them, last {previous}"


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        return 0
    if len(sys.argv) >= 4 and sys.argv[1] in ("check", "state"):
        state = {"done": 0, "last": -1, "silent": 0, "count": 0, "events": 0}
        saved = sys.argv[3] + ".state"
        if sys.argv[1] == "state" and os.path.exists(saved):
            with open(saved) as f:
                state = json.load(f)
        status, why = check(sys.argv[2], sys.argv[3], sys.argv[4:], state)
        if sys.argv[1] == "check" or status == 1:
            print(why)
            return status
        with open(saved, "w") as f:
            json.dump(state, f)
        print(state["last"], state["silent"], "pending" if status == 2 and state["count"] else "")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
