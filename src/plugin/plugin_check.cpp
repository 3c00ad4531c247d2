/* A descriptor is foreign memory: every count is taken as unsigned before it
   bounds a loop, and nothing past the answered version's end is touched. */
#include "plugin/plugin_check.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

// One field of the descriptor, copied without touching its neighbours.
template <typename T> T field(const VREL_PLUGIN *d, size_t offset)
{
    // The copy takes exactly the field's own bytes, so it works at any alignment and reads nothing
    // behind a descriptor that ends early.
    T value;
    memcpy(&value, (const char *)d + offset, sizeof value);
    return value;
}
// Type and offset both come from the one field name, so they cannot disagree.
#define READ(d, f) field<decltype(VREL_PLUGIN::f)>((d), offsetof(VREL_PLUGIN, f))

// The caller must already know that the descriptor answers for `version`, because that number
// alone decides how far the reads go. Pointers are copied as they are and still lead into the
// plug-in's library, so the copy is good only while that library stays open.
void read_fields(const VREL_PLUGIN *d, int version, PLUGIN_DESC *c)
{
    memset(c, 0, sizeof *c);
    c->abi = READ(d, abi);
    c->id = READ(d, id);
    c->name = READ(d, name);
    c->summary = READ(d, summary);
    c->author = READ(d, author);
    c->version = READ(d, version);
    c->param_count = READ(d, param_count);
    c->params = READ(d, params);
    c->text_count = READ(d, text_count);
    c->texts = READ(d, texts);
    c->stage = READ(d, stage);
    c->apply = READ(d, apply);
    // The blocks add up: version 5 passes the tests for 3, 4 and 5 and skips those for 6 and 7,
    // whose fields keep the zeros set above.
    if (version >= 3) {
        c->overlay = READ(d, overlay);
        c->drag = READ(d, drag);
    }
    if (version >= 4) {
        c->color_count = READ(d, color_count);
        c->colors = READ(d, colors);
    }
    if (version >= 5) {
        c->pack_count = READ(d, pack_count);
        c->packs = READ(d, packs);
    }
    if (version >= 6) {
        c->color_params = READ(d, color_params);
        c->colors_optional = READ(d, colors_optional);
    }
    if (version >= 7) {
        c->toggle_params = READ(d, toggle_params);
        c->max_instances = READ(d, max_instances);
    }
}

int refuse(char *reason, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Formats the reason, cut to `size`, and gives -1 so that a check can refuse and return in one
// statement.
int refuse(char *reason, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(reason, size, format, args);
    va_end(args);
    return -1;
}

bool empty(const char *text) { return !text || !*text; }

// Accepts 1 to 31 ASCII letters, digits, hyphens and underscores. A comma can therefore never be
// part of an identifier, which the host's comma-separated list of disabled plug-ins depends on.
bool usable_id(const char *id)
{
    if (!id)
        return false;
    // The scan stops after 32 bytes even when no terminator is found; a result of 32 then means
    // too long.
    size_t n = strnlen(id, 32);
    if (n == 0 || n > 31)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = id[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Written as negations so that a NaN fails too.
bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

// Relies on plugin_check having bounded the count and ruled out a null array. The name is tested
// first because the later reasons print it.
int check_params(const PLUGIN_DESC *c, char *reason, size_t size)
{
    for (unsigned i = 0; i < (unsigned)c->param_count; i++) {
        const VREL_PLUGIN_PARAM *p = &c->params[i];
        if (empty(p->name))
            return refuse(reason, size, "its parameter %u has no name", i + 1);
        // Equal bounds are refused as well as reversed ones, and a NaN on either side makes the
        // comparison false and so fails too.
        if (!(p->max > p->min))
            return refuse(reason, size, "its parameter %s has no range", p->name);
        if (!within(p->initial, p->min, p->max))
            return refuse(reason, size, "its parameter %s starts outside its own range", p->name);
    }
    return 0;
}

int check_colors(const PLUGIN_DESC *c, char *reason, size_t size)
{
    // Versions 4 and 5 may declare two colours, later ones six.
    const unsigned limit = c->abi >= 6 ? 6 : 2;
    // A negative count turns into a huge unsigned one, so -1 fails this test and never reaches the
    // loop.
    if ((unsigned)c->color_count > limit)
        return refuse(reason, size, "it declares %d colours, the limit is %u", c->color_count, limit);
    if (c->color_count != 0 && !c->colors)
        return refuse(reason, size, "it declares %d colours and does not describe them", c->color_count);
    for (int i = 0; i < c->color_count; i++) {
        const VREL_PLUGIN_COLOR *k = &c->colors[i];
        if (empty(k->name))
            return refuse(reason, size, "its colour %d has no name", i + 1);
        for (float v : k->rgba)
            if (!within(v, 0.0f, 1.0f))
                return refuse(reason, size, "its colour %s starts outside 0 to 1", k->name);
    }
    return 0;
}

// Each pack claims settings through three bit masks, where bit i stands for parameter, text or
// colour i. A setting may belong to one pack at most, and a pack must claim something. It needs
// the three counts checked beforehand, since they are used as shift widths.
int check_packs(const PLUGIN_DESC *c, char *reason, size_t size)
{
    if ((unsigned)c->pack_count > 4)
        return refuse(reason, size, "it declares %d packs, the limit is %d", c->pack_count, 4);
    if (c->pack_count != 0 && !c->packs)
        return refuse(reason, size, "it declares %d packs and does not describe them", c->pack_count);
    // Counts are within 16, 3 and 6 here, so the shifts are defined.
    const uint32_t declared[3] = {(1u << c->param_count) - 1, (1u << c->text_count) - 1,
                                  (1u << c->color_count) - 1};
    uint32_t taken[3] = {0, 0, 0};
    for (int i = 0; i < c->pack_count; i++) {
        const VREL_PLUGIN_PACK *k = &c->packs[i];
        if (empty(k->name))
            return refuse(reason, size, "its pack %d has no name", i + 1);
        // With three parameters the declared mask is 7; a pack asking for 8, the fourth one,
        // leaves 8 & ~7 = 8 and is refused.
        const uint32_t masks[3] = {k->params, k->texts, k->colors};
        for (int m = 0; m < 3; m++)
            if (masks[m] & ~declared[m])
                return refuse(reason, size, "its pack %s names a setting it does not declare", k->name);
        for (int m = 0; m < 3; m++)
            if (masks[m] & taken[m])
                return refuse(reason, size, "its pack %s shares a setting with another pack", k->name);
        if (!masks[0] && !masks[1] && !masks[2])
            return refuse(reason, size, "its pack %s is empty", k->name);
        // Recorded only after the pack has passed, so it is compared with earlier packs and not
        // with itself.
        for (int m = 0; m < 3; m++)
            taken[m] |= masks[m];
    }
    return 0;
}

// The array is optional and holds one parameter index for each colour, with -1 for a colour tied
// to none. Two colours may not name the same parameter.
int check_color_params(const PLUGIN_DESC *c, char *reason, size_t size)
{
    if (!c->color_params || c->color_count == 0)
        return 0;
    uint32_t named = 0;
    for (int i = 0; i < c->color_count; i++) {
        const int p = c->color_params[i];
        if (p == -1)
            continue;
        // The range test has to come before the shift below, which is defined only for a valid
        // index.
        if (p < 0 || p >= c->param_count)
            return refuse(reason, size, "its colour %s names a parameter it does not declare", c->colors[i].name);
        if (named & (1u << p))
            return refuse(reason, size, "its parameter %s belongs to two colours", c->params[p].name);
        named |= 1u << p;
    }
    return 0;
}

int check_boxes(const PLUGIN_DESC *c, char *reason, size_t size)
{
    // Dropping the declared bits must leave zero: with three parameters a mask of 9 gives 9 >> 3 =
    // 1 and is refused.
    if (c->toggle_params >> c->param_count)
        return refuse(reason, size, "it makes a box of a parameter it does not declare");
    for (int i = 0; i < c->param_count; i++) {
        const VREL_PLUGIN_PARAM *p = &c->params[i];
        // The shift binds tighter than the &, so this picks bit i. A parameter shown as a box must
        // run from exactly 0 to 1.
        if ((c->toggle_params >> i & 1u) && (p->min != 0.0f || p->max != 1.0f))
            return refuse(reason, size, "its box %s does not go from 0 to 1", p->name);
    }
    // Zero passes here; the host turns it into one instance.
    if ((unsigned)c->max_instances > 4)
        return refuse(reason, size, "it asks to run %d times on a photograph, the limit is %d", c->max_instances, 4);
    return 0;
}

} // namespace

// A version ends where the first field added by the next one begins, so a new version needs a case
// here as well as a block in read_fields.
size_t plugin_desc_size(int version)
{
    switch (version) {
    case 2: return offsetof(VREL_PLUGIN, overlay);
    case 3: return offsetof(VREL_PLUGIN, color_count);
    case 4: return offsetof(VREL_PLUGIN, pack_count);
    case 5: return offsetof(VREL_PLUGIN, color_params);
    case 6: return offsetof(VREL_PLUGIN, toggle_params);
    case 7: return sizeof(VREL_PLUGIN);
    default: return 0;
    }
}

int plugin_check(const VREL_PLUGIN *descriptor, int asked, PLUGIN_DESC *copy, char *reason, size_t size)
{
    memset(copy, 0, sizeof *copy);
    if (reason && size)
        reason[0] = '\0';
    // A missing descriptor, a missing reason buffer or an unknown version gives -1 without any
    // text.
    if (!descriptor || !reason || plugin_desc_size(asked) == 0)
        return -1;
    // The version is compared before the other fields are read, because it settles how many of
    // them exist.
    const int abi = READ(descriptor, abi);
    if (abi != asked)
        return refuse(reason, size, "asked for version %d, it answered for %d", asked, abi);
    PLUGIN_DESC *c = copy;
    read_fields(descriptor, asked, c);
    if (!usable_id(c->id))
        return refuse(reason, size, "its identifier is missing or not usable as one");
    if (empty(c->name))
        return refuse(reason, size, "it has no name");
    if (!c->apply)
        return refuse(reason, size, "it does nothing: there is no apply function");
    // Version 7 raised both limits: nine parameters are refused from a version 6 plug-in and
    // accepted from a version 7 one.
    const unsigned param_limit = asked >= 7 ? 16 : 8, text_limit = asked >= 7 ? 3 : 2;
    if ((unsigned)c->param_count > param_limit)
        return refuse(reason, size, "it declares %d parameters, the limit is %u", c->param_count, param_limit);
    if ((unsigned)c->text_count > text_limit)
        return refuse(reason, size, "it declares %d texts, the limit is %u", c->text_count, text_limit);
    if (c->text_count != 0 && !c->texts)
        return refuse(reason, size, "it declares %d texts and does not describe them", c->text_count);
    if (c->param_count != 0 && !c->params)
        return refuse(reason, size, "it declares %d parameters and does not describe them", c->param_count);
    // From here on the checks index the arrays, so the counts and null pointers had to be settled
    // above.
    if (check_params(c, reason, size))
        return -1;
    if (asked >= 4 && check_colors(c, reason, size))
        return -1;
    // Must follow check_colors, which bounds the colour count that check_packs shifts by.
    if (asked >= 5 && check_packs(c, reason, size))
        return -1;
    if (asked >= 6 && check_color_params(c, reason, size))
        return -1;
    if (asked >= 7 && check_boxes(c, reason, size))
        return -1;
    return 0;
}
