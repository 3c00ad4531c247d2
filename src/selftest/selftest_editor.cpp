/* Self-test of "Edit in an external editor": the open frame goes out as a
   TIFF named after it with "-edit", and the editor is started on exactly
   that file ("rm" stands in for it, so the file is gone afterwards). */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "edit/edit_params.h"
#include "selftest/selftest.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"

namespace {

bool exists(const char *path)
{
    struct stat st;
    return path && *path && stat(path, &st) == 0;
}

} // namespace

extern "C" int selftest_editor(APP_STATE *state)
{
    ui_browser_tick(state);
    std::unique_ptr<EDIT_PARAMS> kept(new (std::nothrow) EDIT_PARAMS);
    std::unique_ptr<EDIT_PARAMS> neutral(new (std::nothrow) EDIT_PARAMS);
    if (!have_developed(state) || !kept || !neutral || !ui_develop_params()) {
        printf("editor: FAILED, no photograph opened\n");
        return 1;
    }
    int failures = 0;
    *kept = *ui_develop_params();
    edit_params_defaults(neutral.get());
    ui_develop_set_params(state, neutral.get(), 0);
    const int32_t view = state->view;
    state->view = 1;
    // The setting is put back on every path below; a self-test run never writes settings.
    char editor[sizeof state->settings.external_editor];
    memcpy(editor, state->settings.external_editor, sizeof editor);
    snprintf(state->settings.external_editor, sizeof state->settings.external_editor, "rm");

    if (ui_export_edit_externally(state) != 0) {
        printf("  FAIL: the frame must be queued for the editor\n");
        failures++;
    }
    double end = al_get_time() + 120;
    while (!ui_export_editor_file()[0] && al_get_time() < end) {
        jobs_pump();
        task_pump();
        selftest_poll(state, 0.05);
    }
    const std::string file = ui_export_editor_file();
    end = al_get_time() + 10;
    while (!file.empty() && exists(file.c_str()) && al_get_time() < end)
        al_rest(0.05);
    const bool still_there = exists(file.c_str());
    const char *status = ui_browser_status();
    printf("editor: the export wrote %s; after the editor it is %s\n", file.empty() ? "nothing" : file.c_str(),
           still_there ? "still there" : "gone");
    printf("editor: %s\n", status ? status : "");
    if (file.empty() || file.find("-edit.tif") == std::string::npos) {
        printf("  FAIL: a TIFF named after the frame with -edit must be written\n");
        failures++;
    }
    if (still_there) {
        printf("  FAIL: the editor must have been started on exactly that file\n");
        failures++;
        unlink(file.c_str());
    }

    memcpy(state->settings.external_editor, editor, sizeof editor);
    ui_develop_set_params(state, kept.get(), 0);
    state->view = view;
    printf("editor: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
