#!/usr/bin/python3
"""Writes the seed files of fuzz_fits: a grey 8-bit picture, a 16-bit Bayer
mosaic with offsets and facts, and a float RGB picture. Run from this folder."""
import struct

def fits(cards, data):
    head = ''.join(c.ljust(80)[:80] for c in cards + ['END'])
    head = head.ljust((len(head) + 2879) // 2880 * 2880).encode()
    return head + data + b'\0' * (-len(data) % 2880)

def axes(bitpix, w, h, planes=0):
    c = ['SIMPLE  =                    T', 'BITPIX  = %20d' % bitpix, 'NAXIS   = %20d' % (3 if planes else 2),
         'NAXIS1  = %20d' % w, 'NAXIS2  = %20d' % h]
    return c + (['NAXIS3  = %20d' % planes] if planes else [])

seeds = {
    'grey8': fits(axes(8, 4, 4), bytes(range(0, 160, 10))),
    'mosaic16': fits(axes(16, 4, 2) + ['BZERO   =              3.2768D4', "BAYERPAT= 'grbg'",
                                      'XBAYROFF=                    1', "ROWORDER= 'TOP-DOWN'",
                                      'EXPTIME =                 30.0', "INSTRUME= 'Cam ''A'''",
                                      "DATE-OBS= '2024-03-05T21:14:07.250'"],
                     struct.pack('>8h', -32768, -1, 0, 1, 100, 200, 32767, 5)),
    'rgb_float': fits(axes(-32, 2, 2, 3), struct.pack('>12f', *[i * 1000.5 for i in range(12)])),
}
for name, data in seeds.items():
    with open('corpus/fuzz_fits/' + name, 'wb') as f:
        f.write(data)
