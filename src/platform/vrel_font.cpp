/* Fonts: the interface font and the font list for text tools. */
#include "platform/vrel_font.h"

#include <allegro5/allegro_ttf.h>
#include <stdlib.h>
#include <string.h>

#include "platform/vrel_paths.h"
#include "platform/vrel_platform.h"
#include "orv_files.h"
#include "orv_font_file.h"
#include "orv_log.h"

namespace {

constexpr int LIST_CAP = 2048;

/* Looked for in each of the platform's font folders, in order. */
const char *const system_fonts[] = {
    "truetype/dejavu/DejaVuSans.ttf",
    "truetype/liberation/LiberationSans-Regular.ttf",
    "TTF/DejaVuSans.ttf",
};
const char *const windows_fonts[] = {
    "C:\\Windows\\Fonts\\segoeui.ttf",
    "C:\\Windows\\Fonts\\arial.ttf",
};

void add_folder(VREL_FONT_FILE *list, int *count, const char *folder)
{
    LIST *files = new_generic_list(0);
    if (!files)
        return;
    if (orv_scan_dir(folder, files, 1)) {
        list_foreach(node, files)
        {
            const char *path = ((ORV_FILE_INFO *)node->ptr)->path;
            if (!orv_font_file_is_font(path) || *count >= LIST_CAP || strlen(path) >= sizeof list[0].path)
                continue;
            const char *base = vrel_platform_basename(path);
            const char *dot = strrchr(base, '.');
            size_t len = dot ? (size_t)(dot - base) : strlen(base);
            char name[96];
            if (len > sizeof name - 1)
                len = sizeof name - 1;
            memcpy(name, base, len);
            name[len] = '\0';
            bool seen = false;
            for (int i = 0; i < *count && !seen; i++)
                seen = strcmp(list[i].name, name) == 0;
            if (seen)
                continue;
            memcpy(list[*count].name, name, sizeof name);
            memcpy(list[*count].path, path, strlen(path) + 1);
            (*count)++;
        }
    }
    list_destroy(&files);
}

int fold(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

int font_by_name(const void *a, const void *b)
{
    const unsigned char *x = (const unsigned char *)((const VREL_FONT_FILE *)a)->name;
    const unsigned char *y = (const unsigned char *)((const VREL_FONT_FILE *)b)->name;
    for (;; x++, y++) {
        int d = fold(*x) - fold(*y);
        if (d || !*x)
            return d;
    }
}

} // namespace

extern "C" ALLEGRO_FONT *vrel_font_at(int size)
{
    if (size <= 0)
        return nullptr;
    char path[4096];
    if (vrel_paths_resource(path, sizeof path, "fonts/DejaVuSans.ttf") == 0)
        if (ALLEGRO_FONT *f = al_load_ttf_font(path, size, 0))
            return f;
    char dirs[8][1024];
    const int n = vrel_platform_font_dirs(dirs, 8);
    for (const char *name : system_fonts)
        for (int i = 0; i < n; i++) {
            char *candidate = orv_path_join(dirs[i], name);
            ALLEGRO_FONT *f = candidate ? al_load_ttf_font(candidate, size, 0) : nullptr;
            free(candidate);
            if (f)
                return f;
        }
    for (const char *candidate : windows_fonts)
        if (ALLEGRO_FONT *f = al_load_ttf_font(candidate, size, 0))
            return f;
    orv_log(LOG_WARNING, "no TTF font found, is data/fonts installed next to the binary? falling back to the "
                         "builtin bitmap font, which cannot scale");
    return al_create_builtin_font();
}

extern "C" VREL_FONT_FILE *vrel_font_list(int *count)
{
    if (!count)
        return nullptr;
    *count = 0;
    VREL_FONT_FILE *list = nullptr;
    ORV_CALLOC(list, LIST_CAP, VREL_FONT_FILE);
    if (!list)
        return nullptr;
    char folder[4096];
    if (vrel_paths_resource(folder, sizeof folder, "fonts") == 0)
        add_folder(list, count, folder);
    if (vrel_paths_data(folder, sizeof folder, "fonts") == 0)
        add_folder(list, count, folder);
    char dirs[8][1024];
    int n = vrel_platform_font_dirs(dirs, 8);
    for (int i = 0; i < n; i++)
        add_folder(list, count, dirs[i]);
    if (*count == 0) {
        free(list);
        return nullptr;
    }
    qsort(list, (size_t)*count, sizeof *list, font_by_name);
    return list;
}

extern "C" void vrel_font_list_free(VREL_FONT_FILE **list)
{
    if (!list || !*list)
        return;
    free(*list);
    *list = nullptr;
}
