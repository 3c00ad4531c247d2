// Output presets are shared between people: any text must load into a
// record the export can use, and save back to a text that loads the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output/output_preset.h"

namespace {

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text((const char *)data, size);
    static EXPORT_SETTINGS s, again;
    if (output_preset_from_json(text.c_str(), &s) != 0)
        return 0;
    if (!in(s.format, 0, EXPORT_FORMATS - 1) || !in(s.resize, 0, 2) || !in(s.quality, 1, 100) ||
        !in(s.mark_count, 0, EXPORT_MAX_MARKS) || !memchr(s.folder, 0, sizeof s.folder) ||
        !memchr(s.subfolder, 0, sizeof s.subfolder) || !memchr(s.name_pattern, 0, sizeof s.name_pattern))
        abort();
    for (int i = 0; i < s.mark_count; i++)
        if (!in(s.marks[i].nb_values, 0, EDIT_PLUGIN_VALUES) || !in(s.marks[i].nb_texts, 0, EDIT_PLUGIN_TEXTS) ||
            !in(s.marks[i].nb_colors, 0, EDIT_PLUGIN_COLORS))
            abort();
    output_preset_json_has_old_watermark(text.c_str());
    char *saved = output_preset_to_json(&s);
    if (!saved)
        return 0;
    if (output_preset_from_json(saved, &again) != 0)
        abort();
    free(saved);
    return 0;
}
