/* The plug-in table. Loading runs foreign code (library constructors), so
   plug-ins come only from the program's own folder and the user's data
   folder, never from the working directory. */
#include "plugin/plugin_host.h"

#include <allegro5/allegro.h>
#include <atomic>
#include <ctype.h>
#include <dirent.h>
#include <pthread.h>
#include <string.h>
#include <string>
#include <sys/stat.h>

#include "platform/vrel_paths.h"
#include "orv_log.h"
#include "plugin/plugin_check.h"
#include "plugin/plugin_services.h"

namespace {

// Entries are packed from index 0 to table_count - 1. Loading changes them under the exclusive
// lock, so an index or entry pointer keeps its meaning only until the next load or unload.
PLUGIN_ENTRY table[PLUGIN_HOST_MAX];
int table_count;

// Writers first, so a reload is not starved by a stream of runs; hence no
// reader may take it twice.
pthread_rwlock_t host_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

// Newest first: a plug-in that can answer for several versions is taken at the highest one both
// sides know.
const int asked_versions[] = {7, 6, 5, 4, 3, 2};

// Needs the exclusive lock. An entry's descriptor, colours, packs and functions all lie inside its
// library, so the entry is wiped along with the close and no stale pointer is left in the table.
void close_all()
{
    for (int i = 0; i < table_count; i++) {
        orv_module_close(&table[i].module);
        memset(&table[i], 0, sizeof table[i]);
    }
    table_count = 0;
}

// Copies into the entry what callers need from the checked copy. Newer fields must be read from
// the entry and not through `plugin`, since an older descriptor ends before them.
void keep_usable(PLUGIN_ENTRY *e, const VREL_PLUGIN *descriptor, const PLUGIN_DESC *d)
{
    e->reason[0] = '\0';
    e->usable = 1;
    std::atomic_ref<int>(e->enabled).store(1, std::memory_order_relaxed);
    e->plugin = descriptor;
    e->abi = d->abi;
    e->overlay = d->overlay;
    e->drag = d->drag;
    if (d->color_count > 0) {
        e->color_count = d->color_count;
        e->colors = d->colors;
        e->color_params = d->color_params;
    }
    if (d->pack_count > 0) {
        e->pack_count = d->pack_count;
        e->packs = d->packs;
    }
    e->colors_optional = d->colors_optional != 0;
    e->toggle_params = d->toggle_params;
    // Zero, as in every version before 7, becomes 1; a declared 3 stays 3.
    e->max_instances = d->max_instances > 1 ? d->max_instances : 1;
    // Before version 7 the flags count only as zero or not, so a 6 becomes 1; from 7 on the bits
    // are kept.
    for (int i = 0; i < d->text_count && i < 3; i++)
        e->text_flags[i] = d->abi >= 7 ? d->texts[i].flags : d->texts[i].flags != 0;
    orv_log(LOG_NOTICE, "plugins: %s %s by %s", d->name, d->version ? d->version : "",
            d->author ? d->author : "somebody");
}

// Adds one entry for the file whether or not it proves usable, so that a refused one stays listed
// with its reason. The library remains open only for a usable entry.
void load_file(const std::string &path)
{
    if (table_count >= PLUGIN_HOST_MAX) {
        orv_log(LOG_ERR, "plugins: more than %d found, the rest are ignored", PLUGIN_HOST_MAX);
        return;
    }
    char kept[PLUGIN_PATH_SIZE];
    snprintf(kept, sizeof kept, "%s", path.c_str());
    // A path that is already in the table, as when the same folder is given twice, is not loaded
    // again.
    for (int i = 0; i < table_count; i++)
        if (strcmp(table[i].path, kept) == 0)
            return;
    PLUGIN_ENTRY *e = &table[table_count++];
    memset(e, 0, sizeof *e);
    memcpy(e->path, kept, sizeof kept);

    // The full path is opened even when the stored one had to be cut.
    e->module = orv_module_open(path.c_str());
    if (!e->module) {
        snprintf(e->reason, sizeof e->reason, "it could not be opened as a library");
        orv_log(LOG_ERR, "plugins: %s could not be opened: %s", e->path, orv_module_error());
        return;
    }
    auto describe = (VREL_PLUGIN_DESCRIBE)orv_module_symbol(e->module, VREL_PLUGIN_SYMBOL);
    if (!describe) {
        snprintf(e->reason, sizeof e->reason, "it has no %s, so it is not a plugin", VREL_PLUGIN_SYMBOL);
        orv_module_close(&e->module);
        return;
    }
    const VREL_PLUGIN *descriptor = nullptr;
    int asked = 0;
    // The first version that gets a descriptor ends the search, and if the check then refuses it,
    // no older version is tried.
    for (int v : asked_versions)
        if ((descriptor = describe(v))) {
            asked = v;
            break;
        }
    PLUGIN_DESC d;
    if (!descriptor)
        snprintf(e->reason, sizeof e->reason, "it declined this version of the program");
    else if (plugin_check(descriptor, asked, &d, e->reason, sizeof e->reason) == 0) {
        keep_usable(e, descriptor, &d);
        return;
    }
    // The reason holds formatted copies of the plug-in's texts, so it outlives the close below.
    orv_log(LOG_ERR, "plugins: %s refused, %s", e->path, e->reason);
    e->plugin = nullptr;
    orv_module_close(&e->module);
}

// A folder that cannot be opened is skipped silently. Files come in whatever order the directory
// gives, which is why the table is sorted afterwards.
void load_folder(const char *folder)
{
    DIR *dir = opendir(folder);
    if (!dir)
        return;
    const char *ext = plugin_host_extension();
    const size_t ext_len = strlen(ext);
    while (struct dirent *d = readdir(dir)) {
        size_t n = strlen(d->d_name);
        // The name must be longer than the extension: with ".so", "blur.so" is compared from its
        // fifth character, while a file called just ".so" is passed over.
        if (n <= ext_len || strcmp(d->d_name + n - ext_len, ext) != 0)
            continue;
        std::string path = folder;
        if (path.empty() || path.back() != '/')
            path += '/';
        load_file(path + d->d_name);
    }
    closedir(dir);
}

// Folds ASCII letters only, so the order does not depend on the locale.
int fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Stops at the first difference or at the common end. A shorter name meets its terminator first
// and sorts ahead: "Blur" comes before "blur2".
int compare_names(const char *a, const char *b)
{
    const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
    for (;; x++, y++) {
        int d = fold(*x) - fold(*y);
        if (d || !*x)
            return d;
    }
}

// Usable entries first by name, refused ones after by path.
bool before(const PLUGIN_ENTRY *a, const PLUGIN_ENTRY *b)
{
    // This test also protects the next one: refused entries have no descriptor to take a name
    // from.
    if (a->usable != b->usable)
        return a->usable > b->usable;
    if (a->usable)
        return compare_names(a->plugin->name, b->plugin->name) < 0;
    return strcmp(a->path, b->path) < 0;
}

// Insertion sort that keeps equal entries in loading order. With C, A, B, A first moves ahead of
// C, then B moves past C and stops at A. The static buffer is shared, so the exclusive lock must
// be held.
void sort_table()
{
    static PLUGIN_ENTRY moving;
    for (int i = 1; i < table_count; i++) {
        if (!before(&table[i], &table[i - 1]))
            continue;
        moving = table[i];
        int j = i;
        for (; j > 0 && before(&moving, &table[j - 1]); j--)
            table[j] = table[j - 1];
        table[j] = moving;
    }
}

// data/plugins beside the executable; unlike the other resources it has no
// fallback to the working directory.
bool program_folder(char *out, size_t size)
{
    struct stat st;
    return vrel_paths_beside_program(out, size, "data/plugins") == 0 && stat(out, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Replaces the whole table and returns the number of usable plug-ins. The calling thread must not
// be inside a hold, or it would wait for itself. Null folders are skipped, and with no folders the
// table simply ends up empty.
int plugin_host_load_from(const char *const *folders, int count)
{
    pthread_rwlock_wrlock(&host_lock);
    close_all();
    plugin_stamps_restart();
    for (int i = 0; folders && i < count; i++) {
        if (!folders[i])
            continue;
        orv_log(LOG_DEBUG, "plugins: looking in %s", folders[i]);
        load_folder(folders[i]);
    }
    sort_table();
    int usable = 0;
    for (int i = 0; i < table_count; i++)
        usable += table[i].usable;
    orv_log(LOG_NOTICE, "plugins: %d found, %d usable", table_count, usable);
    pthread_rwlock_unlock(&host_lock);
    return usable;
}

// A folder that is missing or has no path is left out, and the program's own folder is searched
// first.
int plugin_host_load(void)
{
    static char program[4096], user[4096];
    const char *folders[2];
    int n = 0;
    if (program_folder(program, sizeof program))
        folders[n++] = program;
    if (vrel_paths_data(user, sizeof user, "plugins") == 0)
        folders[n++] = user;
    return plugin_host_load_from(folders, n);
}

void plugin_host_unload(void)
{
    pthread_rwlock_wrlock(&host_lock);
    close_all();
    plugin_stamps_stop();
    pthread_rwlock_unlock(&host_lock);
}

// While this is held no library can be closed, so descriptors and their functions stay valid. Each
// hold needs one plugin_host_let_go from the same thread.
void plugin_host_hold(void) { pthread_rwlock_rdlock(&host_lock); }

void plugin_host_let_go(void) { pthread_rwlock_unlock(&host_lock); }

int plugin_host_count(void) { return table_count; }

// Takes no lock itself; a caller that keeps the pointer needs a hold around its use.
PLUGIN_ENTRY *plugin_host_at(int index)
{
    return index >= 0 && index < table_count ? &table[index] : nullptr;
}

// Sees usable entries only, disabled ones included, and returns the first match in table order, or
// -1.
int plugin_host_find(const char *id)
{
    if (!id || !*id)
        return -1;
    for (int i = 0; i < table_count; i++)
        if (table[i].usable && table[i].plugin && strcmp(table[i].plugin->id, id) == 0)
            return i;
    return -1;
}

const char *plugin_host_extension(void) { return orv_module_extension(); }

// The flag is atomic because this may run while other threads read it under the shared lock.
// Relaxed order is enough, as the flag announces no other data.
void plugin_host_set_enabled(int index, int on)
{
    if (index >= 0 && index < table_count)
        std::atomic_ref<int>(table[index].enabled).store(on ? 1 : 0, std::memory_order_relaxed);
}

int plugin_host_entry_enabled(const PLUGIN_ENTRY *entry)
{
    // The const is cast away because the atomic reference needs a plain int; the entry is only
    // read.
    return entry && std::atomic_ref<int>(const_cast<PLUGIN_ENTRY *>(entry)->enabled).load(std::memory_order_relaxed);
}

// Switches off the plug-ins named in a comma-separated list and never switches one on. Unknown
// names are ignored.
void plugin_host_apply_disabled(const char *list)
{
    if (!list)
        return;
    for (const char *p = list;;) {
        const char *comma = strchr(p, ',');
        const char *end = comma ? comma : p + strlen(p);
        // Blanks around a name are trimmed: " blur , sepia" gives "blur" and then "sepia". An
        // empty piece leaves a equal to b and is skipped.
        const char *a = p, *b = end;
        while (a < b && isspace((unsigned char)*a))
            a++;
        while (b > a && isspace((unsigned char)b[-1]))
            b--;
        if (b > a && b - a < EDIT_PLUGIN_ID_SIZE) {
            int i = plugin_host_find(std::string(a, (size_t)(b - a)).c_str());
            if (i >= 0)
                plugin_host_set_enabled(i, 0);
        }
        if (!comma)
            break;
        p = comma + 1;
    }
}

// Writes the form that plugin_host_apply_disabled reads.
char *plugin_host_disabled_list(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    buffer[0] = '\0';
    size_t used = 0;
    for (int i = 0; i < table_count; i++) {
        const PLUGIN_ENTRY *e = &table[i];
        if (!e->usable || !e->plugin || plugin_host_entry_enabled(e))
            continue;
        const size_t n = strlen(e->plugin->id) + (used ? 1 : 0);
        // Room is needed for the comma, the identifier and the terminator. With 8 bytes, "blur"
        // fits, but a following "glow" needs 4 + 5 + 1 = 10, so the list ends there with no
        // identifier cut in half.
        if (used + n + 1 > size)
            break;
        snprintf(buffer + used, size - used, "%s%s", used ? "," : "", e->plugin->id);
        used += n;
    }
    return buffer;
}

// Adds defaults only behind what the instance already stores. With two values stored and five
// declared, values 2 to 4 get their initial numbers and the first two stay as they were; surplus
// stored values are left alone.
void plugin_host_fill_entry(EDIT_PLUGIN *instance, const PLUGIN_ENTRY *entry)
{
    if (!instance || !entry || !entry->plugin)
        return;
    const VREL_PLUGIN *d = entry->plugin;
    const int n = d->param_count < EDIT_PLUGIN_VALUES ? d->param_count : EDIT_PLUGIN_VALUES;
    if (instance->nb_values < n) {
        for (int i = instance->nb_values < 0 ? 0 : instance->nb_values; i < n; i++)
            instance->values[i] = d->params[i].initial;
        instance->nb_values = n;
    }
    const int t = d->text_count < EDIT_PLUGIN_TEXTS ? d->text_count : EDIT_PLUGIN_TEXTS;
    if (instance->nb_texts < t) {
        for (int i = instance->nb_texts < 0 ? 0 : instance->nb_texts; i < t; i++)
            snprintf(instance->texts[i], sizeof instance->texts[i], "%s",
                     d->texts[i].initial ? d->texts[i].initial : "");
        instance->nb_texts = t;
    }
    // Colours come from the entry, because a descriptor older than version 4 has no colour fields
    // to read.
    const int c = entry->color_count < EDIT_PLUGIN_COLORS ? entry->color_count : EDIT_PLUGIN_COLORS;
    if (instance->nb_colors < c) {
        for (int i = instance->nb_colors < 0 ? 0 : instance->nb_colors; i < c; i++)
            memcpy(instance->colors[i], entry->colors[i].rgba, sizeof instance->colors[i]);
        instance->nb_colors = c;
    }
}

void plugin_host_fill_defaults(EDIT_PLUGIN *instance)
{
    if (!instance || !instance->id[0])
        return;
    char id[EDIT_PLUGIN_ID_SIZE];
    snprintf(id, sizeof id, "%s", instance->id);
    // An unknown identifier passes through as -1 and then null, which leaves the instance
    // unchanged.
    plugin_host_fill_entry(instance, plugin_host_at(plugin_host_find(id)));
}
