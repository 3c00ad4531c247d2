/* The placement call differs from a run's call in its values: a private
   buffer of 16 with the declared initial value for every parameter the
   instance lacks, so a plug-in added to a photograph before a parameter
   existed is placed where its defaults say. */
#include "plugin/plugin_place.h"

#include <algorithm>
#include <cmath>
#include <string.h>

#include "plugin/plugin_call.h"
#include "plugin/plugin_host.h"

namespace {

using Hold = PluginHold;

/* Everything a placement call points at. */
struct Placement {
    // Only the size is filled in and the pixel pointer stays null, so an outline or drag answer
    // has to come from width, height and settings alone.
    VREL_PLUGIN_IMAGE image;
    float values[EDIT_PLUGIN_VALUES];
    PluginCallParts parts;
    VREL_PLUGIN_CALL call;
};

// The call ends up pointing into p itself (image, values, parts), so p must stay where it is and
// outlive the call; a copy of it would still point at the old one.
void placement_call(const EDIT_PLUGIN *instance, const PLUGIN_ENTRY *e, int width, int height, Placement *p)
{
    const VREL_PLUGIN *d = e->plugin;
    memset(p, 0, sizeof *p);
    p->image = {nullptr, (uint32_t)width, (uint32_t)height, 3};
    const int n = std::clamp(d->param_count, 0, EDIT_PLUGIN_VALUES);
    const int stored = std::clamp(instance->nb_values, 0, EDIT_PLUGIN_VALUES);
    // With 5 declared parameters and 3 stored, values 0 to 2 come from the instance and 3 and 4
    // from the declared initial values; the call's count is then 5.
    for (int i = 0; i < n; i++)
        p->values[i] = i < stored ? instance->values[i] : d->params[i].initial;
    VREL_PLUGIN_CALL &call = p->call;
    call.image = &p->image;
    call.values = p->values;
    call.count = n;
    plugin_call_fill(&call, &p->parts, instance, e);
}

/* The entry that places the instance, or null when it is not to be placed. */
const PLUGIN_ENTRY *placer(const EDIT_PLUGIN *instance)
{
    // The stored id may fill its field with no terminator, so it is measured with a bound and
    // copied into a buffer one byte longer before the lookup.
    const size_t len = strnlen(instance->id, EDIT_PLUGIN_ID_SIZE);
    if (!instance->enabled || len == 0)
        return nullptr;
    char id[EDIT_PLUGIN_ID_SIZE + 1];
    memcpy(id, instance->id, len);
    id[len] = '\0';
    const PLUGIN_ENTRY *e = plugin_host_at(plugin_host_find(id));
    if (!e || !plugin_host_entry_enabled(e) || !e->plugin || !e->overlay)
        return nullptr;
    return e;
}

} // namespace

int plugin_host_overlays(const EDIT_PARAMS *edit, int width, int height, PLUGIN_OVERLAY *items, int capacity)
{
    if (!edit || !items || capacity <= 0 || width <= 0 || height <= 0)
        return 0;
    Hold hold;
    int written = 0;
    const int count = std::clamp(edit->nb_plugins, 0, EDIT_MAX_PLUGINS);
    for (int i = 0; i < count && written < capacity; i++) {
        const EDIT_PLUGIN *instance = &edit->plugins[i];
        const PLUGIN_ENTRY *e = placer(instance);
        if (!e)
            continue;
        Placement p;
        placement_call(instance, e, width, height, &p);
        VREL_PLUGIN_RECT rect;
        memset(&rect, 0, sizeof rect);
        // The negated comparisons also turn away a NaN width or height, which a plain test for <=
        // 0 would let through.
        if (e->overlay(&p.call, &rect) != 0 || !(rect.w > 0.0f) || !(rect.h > 0.0f))
            continue;
        // The first field is the index in the edit, not in items: when instance 0 is skipped and 1
        // is placed, items[0] names instance 1.
        items[written++] = {i, rect.x, rect.y, rect.w, rect.h, rect.angle, e->drag ? 1 : 0};
    }
    return written;
}

int plugin_host_drag(EDIT_PARAMS *edit, int instance, int width, int height, int ended, float x, float y)
{
    if (!edit || instance < 0 || instance >= std::clamp(edit->nb_plugins, 0, EDIT_MAX_PLUGINS) || width <= 0 ||
        height <= 0)
        return 0;
    Hold hold;
    EDIT_PLUGIN *target = &edit->plugins[instance];
    const PLUGIN_ENTRY *e = placer(target);
    if (!e || !e->drag)
        return 0;
    Placement p;
    placement_call(target, e, width, height, &p);
    float values[EDIT_PLUGIN_VALUES];
    // The plug-in reads the old values through the call and writes into this separate copy, so a
    // parameter it leaves alone keeps its value, and a refused drag leaves the edit untouched.
    memcpy(values, p.values, sizeof values);
    if (e->drag(&p.call, x, y, ended, values) != 0)
        return 0;
    const VREL_PLUGIN *d = e->plugin;
    const int n = std::clamp(d->param_count, 0, EDIT_PLUGIN_VALUES);
    const int m = std::clamp(target->nb_values, 0, EDIT_PLUGIN_VALUES);
    bool changed = false;
    for (int i = 0; i < n; i++) {
        const VREL_PLUGIN_PARAM &param = d->params[i];
        // NaN is tested first because min and max do not reliably remove it; it becomes the lower
        // bound. In a range of 0 to 1, an answer of 1.3 is stored as 1.
        const float v = std::isnan(values[i]) ? param.min : std::min(param.max, std::max(param.min, values[i]));
        // A value the instance lacked counts as a change even when it equals the default: with 3
        // stored of 5 declared, the result is 1 and nb_values grows to 5.
        if (i >= m || target->values[i] != v)
            changed = true;
        target->values[i] = v;
    }
    if (n > m)
        target->nb_values = n;
    return changed ? 1 : 0;
}
