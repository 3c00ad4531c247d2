/* HDR merge options and result codes. */
#include "hdr/hdr_options.h"

#include <string.h>

// Supplies the option record the HDR steps run on, and the text for a result code.
// hdr_options_working copies the given record, or fills in the defaults when there is none, and
// clamps that copy, so even the defaults pass through the same bounds. The clamp covers align,
// tone and the float fields; the other choices and switches go through as given, so code that
// reads them must cope with any value.
static_assert(sizeof(HDR_OPTIONS) == 18 * 4, "eighteen 32-bit fields");

namespace {

/* Not-a-number takes the lower bound, so no step downstream sees it. */
float limitf(float v, float lo, float hi)
{
    // The test is negated because a comparison with not-a-number is false: `v < lo` would let it
    // through, while `!(v >= lo)` catches it.
    return !(v >= lo) ? lo : v > hi ? hi : v;
}

} // namespace

extern "C" void hdr_options_defaults(HDR_OPTIONS *o)
{
    if (!o)
        return;
    memset(o, 0, sizeof *o);
    o->align = 2;
    o->max_angle = 30.0f;
    o->exposure = 0;
    o->reference = -1;
    o->deghost = 1;
    o->ghost_stops = 0.6f;
    o->ghost_spread = 3.0f;
    o->clip = 0.92f;
    o->tone = 0;
    o->tone_stops = 7.0f;
    o->detail = 1.0f;
    o->brightness = 0.0f;
    o->white = 0.85f;
    o->demosaic = 2;
    o->edit_balance = 0;
    o->frame_corrections = 1;
    o->result_edit = 0;
    o->lens_auto = 1;
}

extern "C" void hdr_options_clamp(HDR_OPTIONS *o)
{
    if (!o)
        return;
    /* Compared unsigned, so a negative choice is out of range too. */
    if ((unsigned)o->align > 2)
        o->align = 2;
    // An unknown tone falls back to 0, the local curve, not to the nearest bound.
    if ((unsigned)o->tone > 2)
        o->tone = 0;
    o->max_angle = limitf(o->max_angle, 0.0f, 30.0f);
    o->ghost_stops = limitf(o->ghost_stops, 0.1f, 4.0f);
    o->ghost_spread = limitf(o->ghost_spread, 1.0f, 8.0f);
    o->clip = limitf(o->clip, 0.5f, 1.0f);
    o->tone_stops = limitf(o->tone_stops, 1.0f, 20.0f);
    o->detail = limitf(o->detail, 0.0f, 4.0f);
    o->brightness = limitf(o->brightness, -6.0f, 6.0f);
    o->white = limitf(o->white, 0.1f, 1.0f);
}

extern "C" void hdr_options_working(const HDR_OPTIONS *given, HDR_OPTIONS *copy)
{
    if (!copy)
        return;
    if (given)
        *copy = *given;
    else
        hdr_options_defaults(copy);
    hdr_options_clamp(copy);
}

extern "C" const char *hdr_strerror(int code)
{
    static const char *const TEXTS[] = {
        "merged",
        "an HDR merge takes two to nine frames",
        "a frame could not be read as a RAW file",
        "the frames are not all the same size, so not one bracket",
        "two frames have too little in common to measure their exposures",
        "the merge ran out of memory or a stage failed",
        "the merged TIFF could not be written",
        "the merge was stopped",
    };
    // The code is the index, so the texts must stay in the order of the HDR_ codes, and a new code
    // needs its text at the same place.
    if (code < 0 || code >= (int)(sizeof TEXTS / sizeof TEXTS[0]))
        return "unknown HDR merge error";
    return TEXTS[code];
}
