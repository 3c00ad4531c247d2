/* What the settings file's reader and writer share: typed JSON members and
   the sub-objects. A member of the wrong type, or a number out of the field's
   reach, leaves the field as it was. */
#pragma once

#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdint.h>

#include "app/app_settings.h"

namespace settings_json {

/* A number truncated toward zero; false unless it fits an int32. */
bool get_int(const cJSON *object, const char *key, int32_t *out);
/* 1 when the number's integer part is not 0. */
bool get_flag(const cJSON *object, const char *key, int32_t *out);
bool get_float(const cJSON *object, const char *key, float *out);
bool get_double(const cJSON *object, const char *key, double *out);
/* Cut to the field's size. */
bool get_text(const cJSON *object, const char *key, char *out, size_t size);
const cJSON *get_object(const cJSON *object, const char *key);

/* The double that prints as the float's shortest decimal form. */
double decimal(float value);

/* Collects members; the first failure sticks, and later adds do nothing. */
struct Writer {
    bool ok = true;
    cJSON *add(cJSON *object, const char *key, cJSON *item);
    void number(cJSON *object, const char *key, double value);
    void real(cJSON *object, const char *key, float value) { number(object, key, decimal(value)); }
    void flag(cJSON *object, const char *key, int32_t value) { number(object, key, value ? 1 : 0); }
    /* At most `size` bytes of `value`, so a field without its NUL stays inside. */
    void text(cJSON *object, const char *key, const char *value, size_t size);
    template <size_t N> void text(cJSON *object, const char *key, const char (&value)[N]) { text(object, key, value, N); }
    cJSON *object(cJSON *parent, const char *key) { return add(parent, key, cJSON_CreateObject()); }
    cJSON *array(cJSON *parent, const char *key) { return add(parent, key, cJSON_CreateArray()); }
};

/* Old panel layout: a zero bit goes in at bit 7. */
int32_t panel_sections_converted(int32_t old);

void read_libraries(APP_SETTINGS *s, const cJSON *object);
void read_hdr(APP_SETTINGS *s, const cJSON *object);
void read_stack(APP_SETTINGS *s, const cJSON *object);
void read_copy_mask(APP_SETTINGS *s, const cJSON *object);
void read_cache(APP_SETTINGS *s, const cJSON *object);
void read_quality(APP_SETTINGS *s, const cJSON *object);
void read_slider_steps(APP_SETTINGS *s, const cJSON *object);
void read_sheet(APP_SETTINGS *s, const cJSON *object);
void read_gallery(APP_SETTINGS *s, const cJSON *object);
void read_timelapse(APP_SETTINGS *s, const cJSON *object);
void read_columns(APP_SETTINGS *s, const cJSON *object);
void read_workspaces(APP_SETTINGS *s, const cJSON *array, bool old_layout);
void read_import(APP_SETTINGS *s, const cJSON *root);

void write_libraries(Writer &w, cJSON *root, const APP_SETTINGS *s);
void write_hdr(Writer &w, cJSON *root, const APP_SETTINGS *s);
void write_stack(Writer &w, cJSON *root, const APP_SETTINGS *s);
void write_copy_mask(Writer &w, cJSON *root, const APP_SETTINGS *s);
void write_cache(Writer &w, cJSON *root, const APP_SETTINGS *s);
void write_quality(Writer &w, cJSON *root, const APP_SETTINGS *s);
void write_slider_steps(Writer &w, cJSON *root, const APP_SETTINGS *s);
void write_sheet(Writer &w, cJSON *root, const APP_SETTINGS *s);
void write_gallery(Writer &w, cJSON *root, const APP_SETTINGS *s);
void write_timelapse(Writer &w, cJSON *root, const APP_SETTINGS *s);
void write_columns(Writer &w, cJSON *root, const APP_SETTINGS *s);
void write_workspaces(Writer &w, cJSON *root, const APP_SETTINGS *s);
void write_import(Writer &w, cJSON *root, const APP_SETTINGS *s);

} // namespace settings_json
