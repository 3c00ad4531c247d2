/* Running plug-in instances. Everything here reads the table under the
   host's shared lock, held across the plug-in's own code, so a reload waits
   for running effects instead of closing their libraries under them. */
#include "plugin/plugin_run.h"

#include <algorithm>
#include <memory>
#include <stdio.h>
#include <string.h>

#include "orv_log.h"
#include "orv_str.h"
#include "plugin/plugin_call.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_services.h"

namespace {

using Hold = PluginHold;

// Stands in for each text an instance lacks, so no slot of the call's text array is null.
const char empty_text[1] = "";

// Bounds the stored count to the array, so a negative or oversized count cannot lead the loops
// outside edit->plugins.
int instance_count(const EDIT_PARAMS *edit) { return std::clamp(edit->nb_plugins, 0, EDIT_MAX_PLUGINS); }

// The entry an instance is tied to, or null; `id` gets the instance's id.
const PLUGIN_ENTRY *tie(const EDIT_PLUGIN *instance, char (&id)[EDIT_PLUGIN_ID_SIZE + 1])
{
    // The id is copied out before the lookup, so callers can still name the instance in a message
    // when no entry is found.
    const size_t n = strnlen(instance->id, EDIT_PLUGIN_ID_SIZE);
    memcpy(id, instance->id, n);
    id[n] = '\0';
    return plugin_host_at(plugin_host_find(id));
}

bool runnable(const PLUGIN_ENTRY *e) { return e && plugin_host_entry_enabled(e) && e->plugin && e->plugin->apply; }

// Takes no lock: plugin_host_run calls it while already holding the host lock, which is not
// recursive. The stage is not looked at, so an edit with only output-stage plug-ins is no identity
// for the develop stage either.
bool is_identity(const EDIT_PARAMS *edit)
{
    if (!edit)
        return true;
    for (int i = 0; i < instance_count(edit); i++) {
        char id[EDIT_PLUGIN_ID_SIZE + 1];
        if (!edit->plugins[i].enabled)
            continue;
        const PLUGIN_ENTRY *e = tie(&edit->plugins[i], id);
        if (e && plugin_host_entry_enabled(e))
            return false;
    }
    return true;
}

int run_one(PIPE_IMAGE *image, const EDIT_PLUGIN *instance, const PLUGIN_ENTRY *e)
{
    const VREL_PLUGIN *d = e->plugin;
    // The view points at the image's own pixels, so the plug-in works in place and the next
    // instance starts from its result.
    VREL_PLUGIN_IMAGE view = {image->rgb, image->width, image->height, 3};
    PluginCallParts parts;
    VREL_PLUGIN_CALL call;
    memset(&call, 0, sizeof call);
    call.image = &view;
    call.values = instance->values;
    // Unlike a placement call, a run passes only what is stored: with 5 declared parameters and 3
    // stored the count is 3, and no defaults are filled in here.
    call.count = std::min(d->param_count, std::clamp(instance->nb_values, 0, EDIT_PLUGIN_VALUES));
    plugin_call_fill(&call, &parts, instance, e);
    if (d->apply(&call) == 0)
        return 0;
    orv_log(LOG_ERR, "plugins: %s failed on this image", d->id);
    return -1;
}

} // namespace

// Fills the part that runs and placements share: texts, host services and colours. The call keeps
// pointers into parts, so parts must live until the plug-in returns; image, values and count are
// the caller's to set.
void plugin_call_fill(VREL_PLUGIN_CALL *call, PluginCallParts *parts, const EDIT_PLUGIN *instance,
                      const PLUGIN_ENTRY *e)
{
    const VREL_PLUGIN *d = e->plugin;
    call->text_count = std::min(d->text_count, std::clamp(instance->nb_texts, 0, EDIT_PLUGIN_TEXTS));
    for (int t = 0; t < EDIT_PLUGIN_TEXTS; t++)
        parts->texts[t] = t < call->text_count ? instance->texts[t] : empty_text;
    call->texts = parts->texts;
    // Plug-ins older than version 7 get the table whose plain text and image services hand out
    // private copies; newer ones may be given a block that the cache shares with others.
    call->host = e->abi >= 7 ? plugin_host_services() : plugin_host_services_v6();
    const int c = std::min(e->color_count, EDIT_PLUGIN_COLORS);
    const int stored = std::min(c, std::clamp(instance->nb_colors, 0, EDIT_PLUGIN_COLORS));
    // Missing colours take the declared ones: with 3 declared and 1 stored, colour 0 is the
    // instance's, 1 and 2 are the defaults, and the count passed is 3.
    for (int k = 0; k < c; k++)
        memcpy(parts->colors[k], k < stored ? instance->colors[k] : e->colors[k].rgba, sizeof parts->colors[k]);
    call->colors = &parts->colors[0][0];
    call->color_count = c;
}

int plugin_host_run(PIPE_IMAGE *image, const EDIT_PARAMS *edit, int stage)
{
    if (!image || !image->rgb || !edit)
        return -1;
    Hold hold;
    if (is_identity(edit))
        return 0;
    int result = 0;
    for (int i = 0; i < instance_count(edit); i++) {
        const EDIT_PLUGIN *instance = &edit->plugins[i];
        if (!instance->enabled)
            continue;
        char id[EDIT_PLUGIN_ID_SIZE + 1];
        const PLUGIN_ENTRY *e = tie(instance, id);
        if (!e) {
            orv_log(LOG_DEBUG, "plugins: %s is not installed here, skipping it", id);
            continue;
        }
        if (!runnable(e) || e->plugin->stage != stage)
            continue;
        // A failure is remembered but does not end the loop, so later instances still run on
        // whatever pixels the failed one left.
        if (run_one(image, instance, e) != 0)
            result = -1;
    }
    return result;
}

int plugin_host_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    return plugin_host_run(image, edit, VREL_PLUGIN_STAGE_DEVELOP);
}

int plugin_host_apply_output(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    return plugin_host_run(image, edit, VREL_PLUGIN_STAGE_OUTPUT);
}

int plugin_host_is_identity(const EDIT_PARAMS *edit)
{
    if (!edit)
        return 1;
    Hold hold;
    return is_identity(edit) ? 1 : 0;
}

int plugin_host_has_output(const EDIT_PARAMS *edit)
{
    if (!edit)
        return 0;
    Hold hold;
    for (int i = 0; i < instance_count(edit); i++) {
        char id[EDIT_PLUGIN_ID_SIZE + 1];
        if (!edit->plugins[i].enabled)
            continue;
        const PLUGIN_ENTRY *e = tie(&edit->plugins[i], id);
        if (runnable(e) && e->plugin->stage == VREL_PLUGIN_STAGE_OUTPUT)
            return 1;
    }
    return 0;
}

int plugin_host_differs_only_in_output(const EDIT_PARAMS *a, const EDIT_PARAMS *b)
{
    if (!a || !b || a->nb_plugins != b->nb_plugins)
        return 0;
    // Static storage is shared by all callers and the host lock is only held shared, so two
    // threads in here would overwrite each other's copies.
    static EDIT_PARAMS first, second;
    first = *a;
    second = *b;
    Hold hold;
    for (int i = 0; i < instance_count(a); i++) {
        // Ids are compared slot by slot, so the same plug-ins in a different order count as a
        // difference.
        if (strncmp(first.plugins[i].id, second.plugins[i].id, EDIT_PLUGIN_ID_SIZE) != 0)
            return 0;
        char id[EDIT_PLUGIN_ID_SIZE + 1];
        const PLUGIN_ENTRY *e = tie(&first.plugins[i], id);
        // The whole instance is made equal, its on/off flag included, so the final comparison sees
        // only what remains. An instance with no table entry is left as it is and compared in
        // full.
        if (e && e->plugin && e->plugin->stage == VREL_PLUGIN_STAGE_OUTPUT)
            first.plugins[i] = second.plugins[i];
    }
    return edit_params_equal(&first, &second);
}

int plugin_host_unavailable(const EDIT_PARAMS *edit, char *buffer, size_t size)
{
    if (buffer && size > 0)
        buffer[0] = '\0';
    if (!edit)
        return 0;
    Hold hold;
    int count = 0;
    for (int i = 0; i < instance_count(edit); i++) {
        if (!edit->plugins[i].enabled)
            continue;
        char id[EDIT_PLUGIN_ID_SIZE + 1];
        const PLUGIN_ENTRY *e = tie(&edit->plugins[i], id);
        const char *name, *reason;
        // This case must come first: the next one reads the name through e->plugin, which is null
        // for a refused file. Here the name can only be the id.
        if (!e || !e->plugin || !e->plugin->apply) {
            name = id;
            reason = "is not installed here";
        } else if (!plugin_host_entry_enabled(e)) {
            name = e->plugin->name;
            reason = "is switched off in View > Plugins";
        } else {
            continue;
        }
        // The increment stands first in the condition, so each unavailable instance is counted
        // even without a buffer, while only the first writes a message.
        if (count++ == 0 && buffer && size > 0) {
            // 40 bytes are set aside for the space, the reason and the terminator; the longer
            // reason has 33 characters. With a buffer of 100 the name gets at most 60 bytes, so
            // the reason is not cut off.
            const long keep = std::max(1L, (long)size - 40);
            snprintf(buffer, size, "%.*s %s", orv_str_utf8_cut(name, (int)std::min(keep, (long)INT32_MAX)), name,
                     reason);
        }
    }
    return count;
}

namespace {

/* The marks as the instances of an otherwise neutral edit; null without memory. */
std::unique_ptr<EDIT_PARAMS> marks_edit(const EDIT_PLUGIN *marks, int count)
{
    std::unique_ptr<EDIT_PARAMS> edit(new (std::nothrow) EDIT_PARAMS);
    if (!edit) {
        orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s", "edit", (size_t)1, "EDIT_PARAMS",
                "out of memory");
        return edit;
    }
    edit_params_defaults(edit.get());
    // Marks past EDIT_MAX_PLUGINS are dropped. The count must be positive, which both callers
    // check before they come here.
    edit->nb_plugins = std::min(count, EDIT_MAX_PLUGINS);
    memcpy(edit->plugins, marks, sizeof(EDIT_PLUGIN) * (size_t)edit->nb_plugins);
    return edit;
}

} // namespace

int plugin_host_apply_marks(PIPE_IMAGE *image, const EDIT_PLUGIN *marks, int count)
{
    if (count <= 0 || !image || !marks)
        return 0;
    std::unique_ptr<EDIT_PARAMS> edit = marks_edit(marks, count);
    if (!edit)
        return -1;
    // The lock is taken inside this call; holding it here as well would lock twice.
    return plugin_host_apply_output(image, edit.get());
}

int plugin_host_marks_unavailable(const EDIT_PLUGIN *marks, int count, char *buffer, size_t size)
{
    if (buffer && size > 0)
        buffer[0] = '\0';
    if (count <= 0 || !marks)
        return 0;
    std::unique_ptr<EDIT_PARAMS> edit = marks_edit(marks, count);
    // Without the temporary edit nothing can run, so all marks are reported as unavailable and the
    // buffer stays empty.
    if (!edit)
        return count;
    return plugin_host_unavailable(edit.get(), buffer, size);
}

void plugin_host_drop_own_marks(EDIT_PARAMS *edit, const EDIT_PLUGIN *marks, int count)
{
    if (!edit || !marks)
        return;
    // Only ids are compared, so a mark that is itself switched off still switches off its
    // namesakes in the edit. The bounded compare allows for ids that fill their field without a
    // terminator.
    for (int i = 0; i < instance_count(edit); i++)
        for (int m = 0; m < count; m++)
            if (strncmp(edit->plugins[i].id, marks[m].id, EDIT_PLUGIN_ID_SIZE) == 0)
                edit->plugins[i].enabled = 0;
}
