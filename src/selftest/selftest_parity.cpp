/* Develop parity: every photograph of a folder developed with the neutral
   edit and with one fixed edit, each result printed as a 64-bit fingerprint
   of its values to four decimal places. Equal lines between two builds or
   machines mean their pipelines agree to that precision, so the processor
   backend is forced and the files are taken in name order. */
#include <allegro5/allegro.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accel/accel.h"
#include "platform/vrel_platform.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "raw/raw_open.h"
#include "selftest/selftest.h"
#include "vrel_version.h"

namespace {

const size_t PARITY_MAX_FILES = 64;
const size_t PARITY_PATH_SIZE = 4096;
const uint64_t FNV_PRIME = 0x100000001b3ULL;

/* trunc(v x 10000 +- 0.5), every step in single precision. A value beyond
   the 64-bit range (or NaN) takes the integer x86 gives for it, without the
   undefined conversion. */
int64_t parity_step(float v)
{
    float scaled = v * 10000.0f;
    float rounded = v >= 0.0f ? scaled + 0.5f : scaled - 0.5f;
    if (!(rounded > -9.2233720368547758e18f && rounded < 9.2233720368547758e18f))
        return INT64_MIN;
    return (int64_t)rounded;
}

/* The folder's entries that are not folders, all of them: which 64 are
   kept must not depend on the order the file system lists them in. */
int list_files(ALLEGRO_FS_ENTRY *dir, std::vector<std::string> *paths)
{
    if (!al_open_directory(dir))
        return -1;
    while (ALLEGRO_FS_ENTRY *entry = al_read_directory(dir)) {
        if (!(al_get_fs_entry_mode(entry) & ALLEGRO_FILEMODE_ISDIR)) {
            std::string path = al_get_fs_entry_name(entry);
            if (path.size() > PARITY_PATH_SIZE - 1)
                path.resize(PARITY_PATH_SIZE - 1);
            paths->push_back(path);
        }
        al_destroy_fs_entry(entry);
    }
    al_close_directory(dir);
    return 0;
}

void sort_and_keep(std::vector<std::string> *paths)
{
    std::stable_sort(paths->begin(), paths->end(), [](const std::string &a, const std::string &b) {
        return strcmp(vrel_platform_basename(a.c_str()), vrel_platform_basename(b.c_str())) < 0;
    });
    if (paths->size() > PARITY_MAX_FILES)
        paths->resize(PARITY_MAX_FILES);
}

/* One develop of the base and its line; 0, or 1 when it failed (no line). */
int develop_and_print(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit, const char *name,
                      const char *label)
{
    int status = 0;
    PIPE_IMAGE *image = pipe_develop_edit(raw, base, edit, &status);
    if (!image)
        return 1;
    uint64_t hash = parity_fingerprint(image->rgb, (size_t)image->width * image->height * 3);
    printf("%-24s %ux%u %s %016llx\n", name, image->width, image->height, label, (unsigned long long)hash);
    pipe_image_free(&image);
    return 0;
}

/* Both develops of one file; 0, or 1 when any part failed. */
int parity_file(const char *path)
{
    const char *name = vrel_platform_basename(path);
    int code = 0;
    RAW_IMAGE *raw = raw_open(path, &code);
    if (!raw) {
        printf("%-24s not a photograph this build reads\n", name);
        return 0;
    }
    int failed = 0, status = 0;
    PIPE_IMAGE *base = pipe_develop_base(raw, 1, &status);
    if (!base) {
        printf("%-24s FAILED to develop\n", name);
        failed = 1;
    } else {
        failed |= develop_and_print(raw, base, nullptr, name, "neutral");
        EDIT_PARAMS edit;
        parity_test_edit(&edit);
        failed |= develop_and_print(raw, base, &edit, name, "edited ");
        pipe_image_free(&base);
    }
    raw_image_free(&raw);
    return failed;
}

} // namespace

extern "C" uint64_t parity_fingerprint(const float *values, size_t count)
{
    uint64_t hash = PARITY_HASH_START;
    if (!values)
        return hash;
    for (size_t i = 0; i < count; i++) {
        uint32_t low = (uint32_t)(uint64_t)parity_step(values[i]);
        for (int b = 0; b < 4; b++) {
            hash ^= (low >> (8 * b)) & 0xff;
            hash *= FNV_PRIME;
        }
    }
    return hash;
}

extern "C" void parity_test_edit(EDIT_PARAMS *edit)
{
    if (!edit)
        return;
    edit_params_defaults(edit);
    edit->temperature = 5200;
    edit->tint = 8;
    edit->exposure = 0.4f;
    edit->black_point = 0.02f;
    edit->fill_light = 20;
    edit->highlight_recovery = 30;
    edit->noise_luminance = 30;
    edit->noise_chroma = 30;
    edit->vignetting = 25;
    edit->sharpen_amount = 90;
    edit->sharpen_radius = 1.2f;
    edit->straighten = 1.5f;
    edit->crop.x = 0.05f;
    edit->crop.y = 0.05f;
    edit->crop.w = 0.8f;
    edit->crop.h = 0.8f;
    edit_curve_add_point(&edit->curves[0], 0.35f, 0.3f);
    edit_params_clamp(edit);
}

extern "C" int selftest_parity(APP_STATE *state, const char *folder)
{
    (void)state;
    ALLEGRO_FS_ENTRY *dir = folder ? al_create_fs_entry(folder) : nullptr;
    accel_init(1, 1);
    printf("parity: %s %s on %s\n", VREL_PRODUCT_NAME, VREL_VERSION_TEXT, vrel_platform_name());
    printf("parity: computed on the %s\n", accel_backend_name());
    std::vector<std::string> paths;
    if (!dir || list_files(dir, &paths) != 0) {
        printf("parity: %s cannot be read\n", folder ? folder : "");
        fflush(stdout);
        if (dir)
            al_destroy_fs_entry(dir);
        return 1;
    }
    al_destroy_fs_entry(dir);
    sort_and_keep(&paths);
    int failed = 0;
    for (const std::string &path : paths) {
        failed |= parity_file(path.c_str());
        fflush(stdout);
    }
    printf("parity: %zu file%s\n", paths.size(), paths.size() == 1 ? "" : "s");
    fflush(stdout);
    return failed;
}
