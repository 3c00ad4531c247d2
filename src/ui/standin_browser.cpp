/* Stand-ins for the browser's calls whose Parts have not landed. */
#include "ui/standin_browser.h"

#include <new>

#include "ui/ui_develop.h"

namespace {

/* The open photograph's edit changed and handed back; 1, or 0 without one. */
template <typename Change> int edit_open(APP_STATE *state, Change change, int origin)
{
    const EDIT_PARAMS *open = ui_develop_params();
    if (!open)
        return 0;
    // The change is made on a private copy because the open edit is only lent as const; the
    // develop view sees the result solely through ui_develop_set_params.
    EDIT_PARAMS *copy = new (std::nothrow) EDIT_PARAMS;
    // Running out of memory gives the same 0 as having no open photograph: no edit was written.
    if (!copy)
        return 0;
    *copy = *open;
    change(copy);
    ui_develop_set_params(state, copy, origin);
    // Freed as soon as the call above returns, so the callee must not keep the pointer.
    delete copy;
    return 1;
}

} // namespace

extern "C" int ui_browser_auto_done(APP_STATE *, JOB_RESULT *) { return 0; }
extern "C" void ui_browser_capture_time_changed(APP_STATE *) {}
// Always 0, meaning no move holds the photographs, so callers go ahead.
extern "C" int ui_browser_refuse_moving(APP_STATE *, const char *) { return 0; }
extern "C" int ui_browser_export_chosen(APP_STATE *, int, int) { return 0; }
extern "C" int ui_browser_edit_selection(APP_STATE *state, void (*change)(EDIT_PARAMS *, void *), void *user,
                                         int origin)
{
    // Capturing by reference is sound because edit_open runs the lambda before it returns.
    return change ? edit_open(state, [&](EDIT_PARAMS *e) { change(e, user); }, origin) : 0;
}
extern "C" int ui_browser_edit_selection_at(APP_STATE *state, void (*change)(EDIT_PARAMS *, const char *, void *),
                                            void *user, int origin)
{
    return change ? edit_open(state, [&](EDIT_PARAMS *e) { change(e, ui_develop_path(), user); }, origin) : 0;
}
