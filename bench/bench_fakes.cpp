/*
 * Calls to the grid's functions land in the __wrap_ functions here, which answer from bench_fakes
 * or pass the call on through the matching __real_ name that the linker's --wrap option provides.
 * Each field is tested on its own, so a bench can fake the chosen list while the selected path
 * still comes from the grid.
 */
#include "bench_fakes.h"

#include <stdint.h>

#include "app/app_state.h"

BenchFakes bench_fakes;

extern "C" uint64_t __real_ui_browser_selection_count(void);
extern "C" int __real_ui_browser_chosen_paths(APP_STATE *state, const char **paths, int capacity);
extern "C" int __real_ui_browser_selected_entries(CATALOG_ENTRY *entries, int capacity);
extern "C" const char *__real_ui_browser_selected_path(void);
extern "C" int __real_ui_browser_cursor_edit(EDIT_PARAMS *edit);

extern "C" uint64_t __wrap_ui_browser_selection_count(void)
{
    // A set but empty list counts as faked and gives 0; only a null pointer reaches the grid.
    return bench_fakes.chosen ? bench_fakes.chosen->size() : __real_ui_browser_selection_count();
}

extern "C" int __wrap_ui_browser_chosen_paths(APP_STATE *state, const char **paths, int capacity)
{
    if (!bench_fakes.chosen)
        return __real_ui_browser_chosen_paths(state, paths, capacity);
    // The pointers handed out belong to the bench's strings, so that vector must outlive their use
    // unchanged.
    int n = 0;
    for (; n < capacity && n < (int)bench_fakes.chosen->size(); n++)
        paths[n] = (*bench_fakes.chosen)[n].c_str();
    return n;
}

extern "C" int __wrap_ui_browser_selected_entries(CATALOG_ENTRY *entries, int capacity)
{
    return bench_fakes.selected_entries ? bench_fakes.selected_entries(entries, capacity)
                                        : __real_ui_browser_selected_entries(entries, capacity);
}

extern "C" const char *__wrap_ui_browser_selected_path(void)
{
    return bench_fakes.selected_path ? bench_fakes.selected_path : __real_ui_browser_selected_path();
}

extern "C" int __wrap_ui_browser_cursor_edit(EDIT_PARAMS *edit)
{
    if (!bench_fakes.cursor_edit)
        return __real_ui_browser_cursor_edit(edit);
    *edit = *bench_fakes.cursor_edit;
    return 1;
}
