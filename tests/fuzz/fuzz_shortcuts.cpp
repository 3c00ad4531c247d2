// shortcuts.json is a file the user may have edited by hand.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "input/shortcuts_file.h"

namespace {

bool valid(int key, int mods)
{
    return key >= 0 && key <= SHORTCUT_KEY_MAX && mods >= 0 && mods <= SHORTCUT_MODS && (key || !mods);
}

template <typename Entry> bool valid_entry(const Entry &e)
{
    return valid(e.key, e.mods) && valid(e.key2, e.mods2) && memchr(e.name, 0, sizeof e.name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static SHORTCUTS b;
    shortcut_defaults(&b);
    if (shortcut_load_text(&b, (const char *)data, size) != 0)
        return 0;
    // Whatever the text says, the record holds only keys a press can have.
    if (b.named_count < 0 || b.named_count > SHORTCUT_NAMED_MAX || b.develop_count < 0 ||
        b.develop_count > SHORTCUT_DEVELOP_MAX)
        abort();
    for (const SHORTCUT_KEYS &k : b.actions)
        if (!valid(k.key, k.mods) || !valid(k.key2, k.mods2))
            abort();
    for (int i = 0; i < b.named_count; i++)
        if (!valid_entry(b.named[i]) || (!b.named[i].key && !b.named[i].key2))
            abort();
    for (int i = 0; i < b.develop_count; i++)
        if (!valid_entry(b.develop[i]))
            abort();
    return 0;
}
