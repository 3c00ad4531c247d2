#!/usr/bin/python3
"""Writes the seed files of fuzz_raw_tags: small TIFF (one with its directory
after its pixels), JPEG, PNG and CR3-like streams carrying EXIF, GPS and XMP.
Run from this folder."""
import struct

def ifd(entries, base, be):
    """entries: (tag, type, count, raw value bytes); returns bytes placed at base."""
    e = '>' if be else '<'
    head = struct.pack(e + 'H', len(entries))
    data = b''
    data_at = base + 2 + 12 * len(entries) + 4
    for tag, typ, count, raw in entries:
        if len(raw) <= 4:
            head += struct.pack(e + 'HHI', tag, typ, count) + raw.ljust(4, b'\0')
        else:
            head += struct.pack(e + 'HHII', tag, typ, count, data_at + len(data))
            data += raw + (b'\0' if len(raw) % 2 else b'')
    return head + b'\0\0\0\0' + data

def tiff(be=False, pixels=0):
    e = '>' if be else '<'
    asc = lambda t, s: (t, 2, len(s) + 1, s.encode() + b'\0')
    rat = lambda t, vals: (t, 5, len(vals), b''.join(struct.pack(e + 'II', a, b) for a, b in vals))
    sh = lambda t, v: (t, 3, 1, struct.pack(e + 'H', v))
    exif = [sh(34855, 200), rat(33437, [(28, 10)]), asc(36867, '2020:01:02 03:04:05'),
            asc(37521, '12'), asc(42036, 'Lens')]
    gps = [asc(1, 'N'), rat(2, [(10, 1), (20, 1), (30, 1)]), asc(3, 'E'),
           rat(4, [(1, 1), (2, 1), (3, 1)]), (5, 1, 1, b'\1'), rat(6, [(100, 1)])]
    ifd0 = [asc(271, 'Make'), asc(272, 'Model'), asc(315, 'Artist'), (256, 4, 1, struct.pack(e + 'I', 64)),
            (257, 4, 1, struct.pack(e + 'I', 48)), (34665, 4, 1, b''), (34853, 4, 1, b'')]
    at = 8 + pixels
    size0 = len(ifd(ifd0, at, be))
    exif_b = ifd(exif, at + size0, be)
    gps_at = at + size0 + len(exif_b)
    ifd0[5] = (34665, 4, 1, struct.pack(e + 'I', at + size0))
    ifd0[6] = (34853, 4, 1, struct.pack(e + 'I', gps_at))
    head = (b'MM' if be else b'II') + struct.pack(e + 'HI', 42, at) + b'\x80' * pixels
    return head + ifd(ifd0, at, be) + exif_b + ifd(gps, gps_at, be)

xmp = b"<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>"
t = tiff()
xmp_id = b'http://ns.adobe.com/xap/1.0/\0'
jpeg = (b'\xff\xd8\xff\xe1' + struct.pack('>H', 8 + len(t)) + b'Exif\0\0' + t +
        b'\xff\xe1' + struct.pack('>H', 2 + len(xmp_id) + len(xmp)) + xmp_id + xmp +
        b'\xff\xc0\x00\x0b\x08\x00\x10\x00\x20\x01\x01\x11\x00\xff\xda\x00\x02\xff\xd9')
itxt = b'XML:com.adobe.xmp\0\0\0\0\0' + xmp
png = (b'\x89PNG\r\n\x1a\n' + struct.pack('>I', 13) + b'IHDR' + struct.pack('>II', 32, 16) +
       b'\x08\x02\0\0\0' + b'\0' * 4 + struct.pack('>I', len(t)) + b'eXIf' + t + b'\0' * 4 +
       struct.pack('>I', len(itxt)) + b'iTXt' + itxt + b'\0' * 4 + b'\0\0\0\0IEND' + b'\0' * 4)
style = struct.pack('<HHI', 42, 0, 8) + ifd([(160, 3, 12, b''.join(struct.pack('<H', v) for v in [0] * 10 + [130, 0]))], 8, False)
cr3 = b'\0\0\0\x18ftypcrx ' + b'CMT1' + t + b'CMT2' + t + b'CMT3' + style + b'CMT4' + t
for name, data in [('tiff_le', t), ('tiff_be', tiff(True)), ('tiff_tail', tiff(False, 600)), ('jpeg', jpeg),
                   ('png', png), ('cr3', cr3)]:
    with open('corpus/fuzz_raw_tags/' + name, 'wb') as f:
        f.write(data)
