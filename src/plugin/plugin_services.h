/* Services the host lends a plug-in: texts set in a font and pictures loaded
   as stamps (four floats a pixel, straight alpha), a parallel loop, and text
   measuring. Stamps are kept in a 128 MiB cache and shared with every call
   that asks for the same thing; plug-ins older than version 7 get private
   copies. Everything is drawn on Allegro memory bitmaps: no display needed,
   but the program must have started Allegro's font, TTF and image add-ons. */
#pragma once

#include <allegro5/allegro_font.h>
#include <stdint.h>

#include "vrel_plugin.h"

/* Bytes the stamp cache may hold. */
#define PLUGIN_STAMP_BUDGET 134217728ull

/* The table for version 7 plug-ins (shared stamps) and the one for older
   plug-ins (private copies). */
const VREL_PLUGIN_HOST *plugin_host_services(void);
const VREL_PLUGIN_HOST *plugin_host_services_v6(void);

/* Drops every stamp and starts an empty cache (logged when it cannot be
   had: stamps are then drawn afresh each time); stop drops it for good.
   Only while no plug-in runs. */
void plugin_stamps_restart(void);
void plugin_stamps_stop(void);

int host_render_text(const char *text, unsigned int size, VREL_PLUGIN_IMAGE *out);
int host_render_text_ex(const VREL_PLUGIN_TEXT_STYLE *style, VREL_PLUGIN_IMAGE *out);
int host_measure_text(const VREL_PLUGIN_TEXT_STYLE *style, int *width, int *height);
int host_load_image(const char *path, VREL_PLUGIN_IMAGE *out);
int host_render_text_v6(const char *text, unsigned int size, VREL_PLUGIN_IMAGE *out);
int host_load_image_v6(const char *path, VREL_PLUGIN_IMAGE *out);
void host_release(VREL_PLUGIN_IMAGE *image);
int host_parallel_for(uint64_t begin, uint64_t end, uint64_t grain, VREL_PLUGIN_LOOP callback, void *user);

/* A text laid out in a loaded font. */
typedef struct PLUGIN_TEXT_SET {
    ALLEGRO_FONT *font;
    int bold_extra; /* extra copies drawn one pixel apart (faux bold) */
    float slant;    /* 0, or 0.2126 for faux italic */
    int ascent;
    int descent;
    int line_height;
    float line_advance;
    int slant_pad;
    int widest;
    int width;
    int height;
} PLUGIN_TEXT_SET;

/* 0 with the set's font loaded and the text measured; `quiet` keeps a
   missing font file out of the log. */
int plugin_text_set_open(const VREL_PLUGIN_TEXT_STYLE *style, int quiet, PLUGIN_TEXT_SET *set);
void plugin_text_set_close(PLUGIN_TEXT_SET *set);
