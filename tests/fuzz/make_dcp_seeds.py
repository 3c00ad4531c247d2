#!/usr/bin/python3
"""Writes the seed files of fuzz_dcp: small camera profiles in both byte
orders with matrices, hue/sat maps, a look table and a tone curve. Run from
this folder."""
import os
import struct

def profile(be, two, tables):
    e = '>' if be else '<'
    asc = lambda t, s: (t, 2, len(s) + 1, s.encode() + b'\0')
    srat = lambda t, vals: (t, 10, len(vals), b''.join(struct.pack(e + 'ii', round(v * 10000), 10000) for v in vals))
    sh = lambda t, v: (t, 3, 1, struct.pack(e + 'H', v))
    lng = lambda t, vals: (t, 4, len(vals), b''.join(struct.pack(e + 'I', v) for v in vals))
    flt = lambda t, vals: (t, 11, len(vals), b''.join(struct.pack(e + 'f', v) for v in vals))
    cm = [0.6461, -0.0907, -0.0882, -0.43, 1.2184, 0.2378, -0.0819, 0.1944, 0.5931]
    fm = [0.436, 0.385, 0.143, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7142]
    entries = [asc(50708, 'Canon EOS 5D'), srat(50721, cm), sh(50778, 21), asc(50936, 'Seed')]
    if two:
        entries += [srat(50722, [v * 1.1 for v in cm]), sh(50779, 17), srat(50964, fm)]
    if tables:
        h, s, v = 4, 3, 2
        cells = lambda shift, sat, val: [x for _ in range(h * s * v) for x in (shift, sat, val)]
        entries += [lng(50937, [h, s, v]), flt(50938, cells(10.0, 1.2, 0.9))]
        if two:
            entries.append(flt(50939, cells(-20.0, 0.8, 1.1)))
        entries += [lng(50981, [h, s, 1]), flt(50982, [x for _ in range(h * s) for x in (5.0, 1.5, 2.0)]),
                    lng(51108, [1]), flt(50940, [0, 0, 0.25, 0.3, 1, 1])]
    head = (b'MM' if be else b'II') + struct.pack(e + 'HI', 0x4352, 8)
    out = struct.pack(e + 'H', len(entries))
    data = b''
    data_at = 8 + 2 + 12 * len(entries) + 4
    for tag, typ, count, raw in entries:
        if len(raw) <= 4:
            out += struct.pack(e + 'HHI', tag, typ, count) + raw.ljust(4, b'\0')
        else:
            out += struct.pack(e + 'HHII', tag, typ, count, data_at + len(data))
            data += raw + (b'\0' if len(raw) % 2 else b'')
    return head + out + b'\0\0\0\0' + data

os.makedirs('corpus/fuzz_dcp', exist_ok=True)
for name, args in [('le_tables.dcp', (False, True, True)), ('be_two.dcp', (True, True, True)),
                   ('le_plain.dcp', (False, False, False))]:
    with open(os.path.join('corpus/fuzz_dcp', name), 'wb') as f:
        f.write(profile(*args))
