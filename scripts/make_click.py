#!/usr/bin/env python3
"""Writes resources/base_click.wav, the metronome click.

A short tone burst: 16-bit PCM, 2 channels, 44,100 Hz, 3043 frames (about 69 ms),
a sine of a few hundred Hz with a slightly brighter second partial, a 1 ms linear
attack and an exponential decay that ends below -60 dB, then a short fade to exact
zero so the click never ends on a step. Standard library only; the output is the
same on every run, so the committed file can be checked against this script.
"""

import math
import struct
import sys
from pathlib import Path

SAMPLE_RATE = 44100
CHANNELS = 2
FRAMES = 3043             # 12,172 bytes of sample data
FREQUENCY = 660.0         # fundamental in Hz
OVERTONE = 2.0            # second partial, as a multiple of the fundamental
OVERTONE_LEVEL = 0.25
PEAK = 0.7                # of full scale
ATTACK_SECONDS = 0.001
DECAY_SECONDS = 0.010     # time constant of the exponential decay
TAIL_FRAMES = 64          # final linear fade to zero


def click_samples():
    attack = ATTACK_SECONDS * SAMPLE_RATE
    for n in range(FRAMES):
        t = n / SAMPLE_RATE
        envelope = min(1.0, n / attack) * math.exp(-t / DECAY_SECONDS)
        if n >= FRAMES - TAIL_FRAMES:
            envelope *= (FRAMES - 1 - n) / (TAIL_FRAMES - 1)
        tone = (math.sin(2.0 * math.pi * FREQUENCY * t)
                + OVERTONE_LEVEL * math.sin(2.0 * math.pi * FREQUENCY * OVERTONE * t))
        value = PEAK * envelope * tone / (1.0 + OVERTONE_LEVEL)
        yield max(-32768, min(32767, int(round(value * 32767.0))))


def wav_bytes():
    frames = bytearray()
    for s in click_samples():
        frames += struct.pack('<hh', s, s)
    block_align = CHANNELS * 2
    header = b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVE'
    header += b'fmt ' + struct.pack('<IHHIIHH', 16, 1, CHANNELS, SAMPLE_RATE,
                                    SAMPLE_RATE * block_align, block_align, 16)
    header += b'data' + struct.pack('<I', len(frames))
    return header + bytes(frames)


def main():
    root = Path(__file__).resolve().parent.parent
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else root / 'resources' / 'base_click.wav'
    data = wav_bytes()
    out.write_bytes(data)
    print(f'{out}: {len(data)} bytes')


if __name__ == '__main__':
    main()
