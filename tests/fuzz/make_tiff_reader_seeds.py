#!/usr/bin/python3
"""Writes the seed files of fuzz_tiff_reader: small strip TIFFs with every
compression and predictor the reader knows, both byte orders, 1-4 samples,
8/16-bit integers and 32-bit floats. Run from this folder."""
import struct
import zlib

def lzw(data):
    """TIFF LZW: MSB-first codes, Clear first, early change."""
    table = {bytes([i]): i for i in range(256)}
    nxt, width, bits, nbits = 258, 9, 0, 0
    out = bytearray()
    def put(code):
        nonlocal bits, nbits
        bits = bits << width | code
        nbits += width
        while nbits >= 8:
            out.append(bits >> (nbits - 8) & 0xFF)
            nbits -= 8
    put(256)
    w = b''
    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        put(table[w])
        table[wc] = nxt
        nxt += 1
        if nxt >= 1 << width and width < 12:
            width += 1
        if nxt >= 4094:
            put(256)
            table = {bytes([i]): i for i in range(256)}
            nxt, width = 258, 9
        w = bytes([c])
    if w:
        put(table[w])
    put(257)
    if nbits:
        out.append(bits << (8 - nbits) & 0xFF)
    return bytes(out)

def packbits(data):
    out = bytearray()
    for i in range(0, len(data), 128):
        chunk = data[i:i + 128]
        out.append(len(chunk) - 1)
        out += chunk
    return bytes(out)

def predict(rows, row_len, samples, size, be):
    out = bytearray()
    e = '>' if be else '<'
    for r in range(0, len(rows), row_len):
        row = rows[r:r + row_len]
        if size == 1:
            out += bytes([(row[i] - (row[i - samples] if i >= samples else 0)) & 0xFF
                          for i in range(len(row))])
        else:
            v = struct.unpack(e + '%dH' % (len(row) // 2), row)
            out += struct.pack(e + '%dH' % len(v), *[(v[i] - (v[i - samples] if i >= samples else 0)) & 0xFFFF
                                                    for i in range(len(v))])
    return bytes(out)

def fpredict(rows, row_len, samples, be):
    out = bytearray()
    for r in range(0, len(rows), row_len):
        row = rows[r:r + row_len]
        n = len(row) // 4
        vals = [row[j * 4:j * 4 + 4] if be else row[j * 4:j * 4 + 4][::-1] for j in range(n)]
        planes = bytes(vals[j][b] for b in range(4) for j in range(n))
        out += bytes([(planes[i] - (planes[i - samples] if i >= samples else 0)) & 0xFF
                      for i in range(len(planes))])
    return bytes(out)

def tiff(w, h, samples, bits, comp=1, pred=1, be=False, rps=2, photometric=None):
    e = '>' if be else '<'
    size = bits // 8
    row_len = w * samples * size
    if bits == 32:
        pixels = struct.pack(e + '%df' % (w * h * samples), *[(i % 17) * 0.25 - 0.5 for i in range(w * h * samples)])
    else:
        pixels = struct.pack(e + '%d%s' % (w * h * samples, 'B' if size == 1 else 'H'),
                             *[(i * 37) % (256 if size == 1 else 65536) for i in range(w * h * samples)])
    strips = []
    for y in range(0, h, rps):
        part = pixels[y * row_len:min(h, y + rps) * row_len]
        if pred == 2:
            part = predict(part, row_len, samples, size, be)
        elif pred == 3:
            part = fpredict(part, row_len, samples, be)
        if comp == 5:
            part = lzw(part)
        elif comp in (8, 32946):
            part = zlib.compress(part)
        elif comp == 32773:
            part = packbits(part)
        strips.append(part)
    data = b''.join(strips)
    offsets, at = [], 8
    for s in strips:
        offsets.append(at)
        at += len(s)
    if photometric is None:
        photometric = 2 if samples >= 3 else 1
    entries = [(256, 4, [w]), (257, 4, [h]), (258, 3, [bits] * samples), (259, 3, [comp]),
               (262, 3, [photometric]), (273, 4, offsets), (277, 3, [samples]), (278, 4, [rps]),
               (279, 4, [len(s) for s in strips])]
    if pred != 1:
        entries.append((317, 3, [pred]))
    if bits == 32:
        entries.append((339, 3, [3] * samples))
    extra = b''
    base = 8 + len(data)
    ifd_entries = b''
    values_at = base
    blobs = []
    for tag, typ, vals in entries:
        raw = struct.pack(e + ('%dH' if typ == 3 else '%dI') % len(vals), *vals)
        blobs.append(raw)
    for raw in blobs:
        if len(raw) > 4:
            values_at += len(raw)
    ifd = values_at
    if ifd % 2:
        ifd += 1
    out = bytearray(b'MM\0*' if be else b'II*\0')
    out += struct.pack(e + 'I', ifd) + data
    pos = base
    for (tag, typ, vals), raw in zip(entries, blobs):
        if len(raw) > 4:
            extra += raw
            ifd_entries += struct.pack(e + 'HHII', tag, typ, len(vals), pos)
            pos += len(raw)
        else:
            ifd_entries += struct.pack(e + 'HHI', tag, typ, len(vals)) + raw.ljust(4, b'\0')
    out += extra
    if len(out) % 2:
        out += b'\0'
    out += struct.pack(e + 'H', len(entries)) + ifd_entries + b'\0\0\0\0'
    return bytes(out)

seeds = {
    'rgb8_none_le': tiff(5, 4, 3, 8),
    'grey8_lzw_pred_le': tiff(9, 5, 1, 8, comp=5, pred=2),
    'rgba16_lzw_pred_be': tiff(4, 3, 4, 16, comp=5, pred=2, be=True),
    'greya8_packbits_le': tiff(6, 3, 2, 8, comp=32773),
    'rgb16_deflate_be': tiff(5, 5, 3, 16, comp=8, be=True, rps=3),
    'grey8_old_deflate_white': tiff(4, 4, 1, 8, comp=32946, photometric=0),
    'f32_lzw_fpred_le': tiff(5, 3, 3, 32, comp=5, pred=3),
    'f32_deflate_fpred_be': tiff(4, 2, 1, 32, comp=8, pred=3, be=True),
    'lzw_long_run': tiff(200, 3, 3, 8, comp=5, rps=3),
}
for name, data in seeds.items():
    with open('corpus/fuzz_tiff_reader/' + name + '.tif', 'wb') as f:
        f.write(data)
