// Decodes a RAW file straight through LibRaw into a RAW_IMAGE, for pipeline
// tests on real data: the sensor fields, the decoder's colour matrices and
// orientation, and the measured noise floor.
#pragma once

#include "raw_synth.h"

RawPtr raw_decode_for_test(const char *path);
