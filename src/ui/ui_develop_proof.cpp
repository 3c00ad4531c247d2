/* The develop view's two colour transforms: to the monitor's profile (none
   when the view is taken as sRGB) and, while soft proofing, through a press
   profile on the way. Both are replaced whole, never edited; a replaced one
   is retired, since a render job out may still be applying it. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/vrel_platform.h"
#include "export/proof.h"
#include "orv_icc.h"
#include "orv_log.h"
#include "orv_str.h"
#include "ui/ui_develop_private.h"

namespace {

/* No monitor profile is anywhere near this; more is not one. */
const long PROFILE_MAX_BYTES = 16L * 1024 * 1024;

/* The whole file when it is an ICC profile of 1 byte to 16 MiB; null else. */
unsigned char *read_profile(const char *path, size_t *size)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return nullptr;
    unsigned char *bytes = nullptr;
    long length = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
    if (length > 0 && length <= PROFILE_MAX_BYTES && fseek(file, 0, SEEK_SET) == 0) {
        bytes = (unsigned char *)malloc((size_t)length);
        if (bytes && (fread(bytes, 1, (size_t)length, file) != (size_t)length ||
                      !orv_icc_is_profile(bytes, (size_t)length))) {
            free(bytes);
            bytes = nullptr;
        }
    }
    fclose(file);
    *size = bytes ? (size_t)length : 0;
    return bytes;
}

/* The monitor profile's bytes as the settings say; null with the reason
   (empty when none is asked for). */
unsigned char *monitor_bytes(const APP_SETTINGS *settings, size_t *size, char *reason, size_t reason_size)
{
    reason[0] = '\0';
    *size = 0;
    if (settings->display_profile_mode == 1) {
        unsigned char *data = nullptr;
        uint64_t length = 0;
        if (vrel_platform_display_icc(&data, &length) == 1 && data && length > 0) {
            *size = (size_t)length;
            return data;
        }
        free(data);
        snprintf(reason, reason_size, "%s", "the system has no profile for this screen");
        return nullptr;
    }
    if (settings->display_profile_mode == 2 && settings->display_profile[0]) {
        unsigned char *data = read_profile(settings->display_profile, size);
        struct stat st;
        const bool missing = !data && stat(settings->display_profile, &st) != 0 && errno == ENOENT;
        if (!data)
            snprintf(reason, reason_size, "%.*s %s", orv_str_utf8_cut(settings->display_profile, 120),
                     settings->display_profile, missing ? "was not found" : "is not an ICC profile this can read");
        return data;
    }
    return nullptr;
}

} // namespace

extern "C" int ui_develop_set_display_profile(APP_STATE *app)
{
    if (!app)
        return -1;
    const APP_SETTINGS &settings = app->settings;
    char reason[192];
    size_t size = 0;
    unsigned char *bytes = monitor_bytes(&settings, &size, reason, sizeof reason);
    develop_retire_proof(&dev.display);
    free(dev.display_icc);
    dev.display_icc = bytes;
    dev.display_icc_size = size;
    if (bytes) {
        dev.display = proof_open_display(nullptr, bytes, size, 0, 0, reason, sizeof reason);
        if (dev.display) {
            char text[256];
            snprintf(text, sizeof text, "view shown through %.*s", orv_str_utf8_cut(proof_name(dev.display), 160),
                     proof_name(dev.display));
            app_state_set_status(app, text);
        }
    }
    if (!dev.display && settings.display_profile_mode != 0) {
        char text[256];
        snprintf(text, sizeof text, "view taken as sRGB: %s", reason[0] ? reason : "no monitor profile");
        orv_log(LOG_INFO, "%s", text);
        app_state_set_status(app, text);
    }
    if (dev.proof)
        ui_develop_set_proof(app, 1);
    else if (dev.raw)
        develop_render_soon(app, 1);
    develop_mark_dirty(app);
    return dev.display ? 1 : 0;
}

extern "C" int ui_develop_set_proof(APP_STATE *app, int on)
{
    if (!app)
        return 0;
    develop_retire_proof(&dev.proof);
    if (!on) {
        app_state_set_status(app, "soft proof off");
    } else {
        const APP_SETTINGS &settings = app->settings;
        char reason[192] = "";
        dev.proof = proof_open_display(settings.proof_profile, dev.display_icc, dev.display_icc_size,
                                       settings.proof_intent, settings.proof_gamut, reason, sizeof reason);
        char text[256];
        if (!dev.proof)
            snprintf(text, sizeof text, "no soft proof: %s", reason);
        else
            snprintf(text, sizeof text, "soft proof: %.*s%s", orv_str_utf8_cut(proof_name(dev.proof), 120),
                     proof_name(dev.proof), settings.proof_gamut ? ", what it cannot print in magenta" : "");
        app_state_set_status(app, text);
    }
    if (dev.raw)
        develop_render_soon(app, 1);
    develop_mark_dirty(app);
    return dev.proof ? 1 : 0;
}

extern "C" int ui_develop_proofing(void)
{
    return dev.proof ? 1 : 0;
}
