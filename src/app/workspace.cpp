/* Workspaces: the three built-in arrangements and the user's saved ones. */
#include "app/workspace.h"

#include <ctype.h>
#include <string.h>

#include "app/app_settings.h"

namespace {

// Keeps window layouts as one numbered list: the fixed rows below come first, then the slots saved
// in the settings, so slot 0 has index 3. Capturing copies the live layout out of the settings,
// clamping brings it into range, and saving writes the result to a slot. Applying goes the other
// way and clamps a copy before it touches the settings. Lookups hand out a slot as it is stored,
// so ranges are enforced on saving and applying. The rows are filled by position and must follow
// the field order of WORKSPACE.
const WORKSPACE BUILTIN[WORKSPACE_BUILTIN] = {
    {"Browse", 0.14f, 0.62f, 0.78f, 0, 0, 1, 3, "", 0, 0, 35},
    {"Develop", 0.14f, 0.26f, 0.76f, 1, 0, 0, 3, "", 0, 0, 35},
    {"Browse, no preview", 0.14f, 0.62f, 0.78f, 0, 0, 1, 3, "", 0, 1, 35},
};

// Forces the stored count into 0 to 16, so a value such as -2 or 40 gives 0 or 16 and the loops
// and indexes below stay within the slots.
int saved_count(const APP_SETTINGS *s)
{
    if (!s || s->saved_workspaces < 0)
        return 0;
    return s->saved_workspaces > WORKSPACE_SAVED_MAX ? WORKSPACE_SAVED_MAX : s->saved_workspaces;
}

// The trimmed name into `out`; false when it is empty or longer than 47 bytes.
bool trimmed(const char *name, char out[WORKSPACE_NAME_SIZE], size_t max = (size_t)-1)
{
    if (!name)
        return false;
    // `max` bounds the read for a name in a fixed array that may lack a terminator; the default
    // reads up to the terminator.
    const char *end = name + strnlen(name, max);
    while (name < end && isspace((unsigned char)*name))
        name++;
    size_t len = (size_t)(end - name);
    while (len && isspace((unsigned char)name[len - 1]))
        len--;
    // Checked before anything is written, so `out` keeps its old bytes on failure. "  Night "
    // arrives here as 5 bytes.
    if (len == 0 || len >= WORKSPACE_NAME_SIZE)
        return false;
    memcpy(out, name, len);
    out[len] = '\0';
    return true;
}

int32_t flag(int32_t v)
{
    return v ? 1 : 0;
}

// Brought into range as a copy that is applied or stored.
void settle(WORKSPACE *w)
{
    workspace_fix_fractions(&w->folders, &w->thumbs, &w->panel);
    w->fold_folders = flag(w->fold_folders);
    w->fold_thumbs = flag(w->fold_thumbs);
    w->fold_panel = flag(w->fold_panel);
    w->fold_preview = flag(w->fold_preview);
    // 0 passes through because applying takes it as "leave the grid alone"; 5 or 150 becomes 35.
    if (w->grid_size != 0 && (w->grid_size < 10 || w->grid_size > 100))
        w->grid_size = 35;
}

} // namespace

// Works from left to right, judging each divider against the one just settled. With 0.4, 0.3 and
// 0.6 the folders stay, the thumbnails need at least 0.45 and become 0.58, and the panel then
// needs 0.68 and becomes 0.78.
extern "C" void workspace_fix_fractions(float *folders, float *thumbs, float *panel)
{
    // Written as a negated range so that NaN, which fails these comparisons, is reset too.
    bool reset = !(*folders > 0.02f && *folders <= 0.4f);
    if (reset)
        *folders = 0.14f;
    float low = reset ? 0.19f : *folders + 0.05f;
    if (!(*thumbs >= low && *thumbs <= 0.7f))
        *thumbs = reset ? 0.32f : *folders + 0.18f;
    if (!(*panel >= *thumbs + 0.1f && *panel <= 0.98f))
        *panel = 0.78f;
}

extern "C" int workspace_count(const APP_SETTINGS *settings)
{
    return WORKSPACE_BUILTIN + saved_count(settings);
}

extern "C" int workspace_is_builtin(int index)
{
    return index >= 0 && index < WORKSPACE_BUILTIN ? 1 : 0;
}

extern "C" int workspace_get(const APP_SETTINGS *settings, int index, WORKSPACE *out)
{
    // Null settings count as 3 entries, so an index into the saved slots is refused before the
    // settings are read.
    if (!out || index < 0 || index >= workspace_count(settings))
        return -1;
    *out = index < WORKSPACE_BUILTIN ? BUILTIN[index] : settings->workspaces[index - WORKSPACE_BUILTIN];
    return 0;
}

extern "C" int workspace_find(const APP_SETTINGS *settings, const char *name)
{
    char want[WORKSPACE_NAME_SIZE];
    if (!trimmed(name, want))
        return -1;
    for (int i = 0; i < WORKSPACE_BUILTIN; i++)
        if (strcmp(BUILTIN[i].name, want) == 0)
            return i;
    // A name read from the file keeps its blanks; it is known by its trimmed form.
    for (int i = 0; i < saved_count(settings); i++) {
        char have[WORKSPACE_NAME_SIZE];
        if (trimmed(settings->workspaces[i].name, have, WORKSPACE_NAME_SIZE) && strcmp(have, want) == 0)
            return WORKSPACE_BUILTIN + i;
    }
    return -1;
}

extern "C" void workspace_clamp(WORKSPACE *workspace)
{
    if (!workspace)
        return;
    settle(workspace);
    workspace->name[WORKSPACE_NAME_SIZE - 1] = '\0';
    workspace->panel_order[sizeof workspace->panel_order - 1] = '\0';
}

extern "C" void workspace_capture(const APP_SETTINGS *settings, const char *name, WORKSPACE *out)
{
    if (!settings || !out)
        return;
    // An unusable name does not fail the capture; it only leaves the name empty.
    memset(out, 0, sizeof *out);
    if (!trimmed(name, out->name))
        out->name[0] = '\0';
    out->folders = settings->folders;
    out->thumbs = settings->thumbs;
    out->panel = settings->panel;
    out->fold_folders = settings->fold_folders;
    out->fold_thumbs = settings->fold_thumbs;
    out->fold_panel = settings->fold_panel;
    out->fold_preview = settings->fold_preview;
    out->grid_size = settings->grid_size;
    out->panel_sections = settings->panel_sections;
    memcpy(out->panel_order, settings->panel_order, sizeof out->panel_order);
    out->panel_order[sizeof out->panel_order - 1] = '\0';
    out->panel_hidden = settings->panel_hidden;
}

extern "C" void workspace_apply(APP_SETTINGS *settings, const WORKSPACE *workspace)
{
    if (!settings || !workspace)
        return;
    // Clamping a copy leaves the caller's workspace as it was, even when it points into the
    // settings' own slots.
    WORKSPACE w = *workspace;
    workspace_clamp(&w);
    settings->fold_folders = w.fold_folders;
    settings->fold_thumbs = w.fold_thumbs;
    settings->fold_panel = w.fold_panel;
    settings->fold_preview = w.fold_preview;
    settings->folders = w.folders;
    settings->thumbs = w.thumbs;
    settings->panel = w.panel;
    if (w.grid_size != 0)
        settings->grid_size = w.grid_size;
    settings->panel_sections = w.panel_sections;
    memcpy(settings->panel_order, w.panel_order, sizeof settings->panel_order);
    settings->panel_hidden = w.panel_hidden;
}

extern "C" int workspace_save(APP_SETTINGS *settings, const char *name)
{
    char want[WORKSPACE_NAME_SIZE];
    if (!settings || !trimmed(name, want))
        return -1;
    // workspace_find looks at the built-in rows first, so a saved slot with one of their names
    // could not be found by name.
    for (const WORKSPACE &b : BUILTIN)
        if (strcmp(b.name, want) == 0)
            return -1;
    int count = saved_count(settings), found = workspace_find(settings, want);
    int at = found >= WORKSPACE_BUILTIN ? found - WORKSPACE_BUILTIN : count;
    if (at == count) {
        // Only a new name needs room; replacing still works with all 16 slots in use.
        if (count >= WORKSPACE_SAVED_MAX)
            return -1;
        settings->saved_workspaces = count + 1;
    }
    WORKSPACE w;
    workspace_capture(settings, want, &w);
    workspace_clamp(&w);
    settings->workspaces[at] = w;
    return WORKSPACE_BUILTIN + at;
}

extern "C" int workspace_delete(APP_SETTINGS *settings, int index)
{
    if (!settings || index < WORKSPACE_BUILTIN || index >= workspace_count(settings))
        return -1;
    int count = saved_count(settings), at = index - WORKSPACE_BUILTIN;
    // With 4 saved, index 4 is slot 1: slots 2 and 3 move down and slot 3 is cleared. Indexes
    // above the deleted one drop by one, so a caller must not keep old ones.
    memmove(&settings->workspaces[at], &settings->workspaces[at + 1], (size_t)(count - at - 1) * sizeof(WORKSPACE));
    memset(&settings->workspaces[count - 1], 0, sizeof(WORKSPACE));
    settings->saved_workspaces = count - 1;
    return 0;
}
