#!/usr/bin/env python3
"""Builds the byte string of the versioned TMEM hash for a table of cases.

Usage: tmem_hash_model.py CASES OUTDIR

Each line of CASES is: name tmem-file fmt siz line tmem palette width height tlut version.
For every case OUTDIR/name.bin receives the byte string; its XXH3-64 is the texture hash.
"""
import sys


def byte_string(tmem, fmt, siz, line, tmem_word, palette, width, height, tlut, version):
    out = bytearray()
    rgba32 = siz == 3 and fmt == 0
    uses_tlut = tlut != 0
    confined = rgba32 or (version >= 3 and uses_tlut)
    S = 2048 if confined else 4096
    shift = 2 if rgba32 else siz
    R = max(1, (width << shift) >> 1)
    A = (tmem_word * 8) & (S - 1)
    L = line * 8
    marking = version >= 5 and uses_tlut
    used = set()

    def append(a, n):
        chunk = tmem[a:a + n]
        assert a >= 0 and a + n <= 4096 and len(chunk) == n, (a, n)
        out.extend(chunk)
        if marking:
            for b in chunk:
                if siz == 0:
                    used.add(b & 15)
                    used.add(b >> 4)
                else:
                    used.add(b)

    def rows(base):
        for r in range(height):
            off = (A + r * L) & (S - 1)
            n = R
            if off + R > S:
                append(base + off, S - off)
                n = min(R - (S - off), off)
                off = 0
            if r % 2 == 1 and version >= 4:
                k = (n // 8) * 8
                if k > 0:
                    append(base + off, k)
                    off += k
                rem = n - k
                if rem > 4:
                    append(base + off, rem - 4)
                    append(base + off + 4, 4)
                elif 1 <= rem <= 4:
                    append(base + off + 4, rem)
            else:
                append(base + off, n)

    def contiguous(base):
        total = L * (height - 1) + R
        if total < 0:
            return  # no rows and a stride above the row length: nothing
        if A + total > S:
            append(base + A, S - A)
            append(base + 0, min(A, total - (S - A)))
        else:
            append(base + A, total)

    row_form = version >= 2 and L > R
    for base in ([0, 2048] if rgba32 else [0]):
        if row_form:
            rows(base)
        else:
            contiguous(base)

    if uses_tlut:
        P = 2048 + palette * 128 if siz == 0 else 2048
        count = 16 if siz == 0 else 256
        if version < 5:
            out.extend(tmem[P:P + count * 8])
        else:
            for i in range(count):
                if i in used:
                    out.extend(tmem[P + i * 8:P + i * 8 + 8])

    out.extend(width.to_bytes(2, "little"))
    out.extend(height.to_bytes(2, "little"))
    out.extend(tlut.to_bytes(4, "little"))
    out.extend(line.to_bytes(2, "little"))
    out.extend(bytes([siz, fmt]))
    return bytes(out)


def main():
    cases, outdir = sys.argv[1], sys.argv[2]
    images = {}
    with open(cases) as f:
        for row in f:
            fields = row.split()
            if not fields:
                continue
            name, path = fields[0], fields[1]
            values = [int(v) for v in fields[2:]]
            if path not in images:
                with open(path, "rb") as t:
                    images[path] = t.read()
            data = byte_string(images[path], *values)
            with open(f"{outdir}/{name}.bin", "wb") as o:
                o.write(data)


if __name__ == "__main__":
    main()
