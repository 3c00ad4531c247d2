/* The cell grid: many equal cells in rows that fill its width, scrolled
   vertically, drawn only when in view through the caller's callbacks. A
   custom widget draws and takes the pointer; a vertical scrollbar at its
   right edge shows only when the rows do not fit. The grid's id is the
   custom widget's. GUI thread only. */
#pragma once

#include <stddef.h>

#include "orv_gui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ORV_GUI_GRID_CALLBACKS {
    void (*draw_cell)(int grid_id, size_t index, void *user, float x, float y, float w, float h);
    void (*background)(int grid_id, void *user, float x, float y, float w, float h);
    void (*visible_range)(int grid_id, size_t first, size_t end, void *user);
    void (*click)(int grid_id, long index, int button, void *user, float x, float y);
    int (*wheel)(int grid_id, int notches, int modifiers, void *user);
} ORV_GUI_GRID_CALLBACKS;

typedef struct ORV_GUI_GRID {
    ORV_GUI_CTX *ctx;
    int widget_id;
    int bar_id;
    ORV_GUI_GRID_CALLBACKS callbacks;
    void *user;
    size_t count;
    float cell_w, cell_h;
    float gap;
    float scroll;
    float x, y, w, h;
    float bar_w;
    float inner_w;
    int visible;
    int bar_showing;
    int bar_updating;
} ORV_GUI_GRID;

int orv_gui_grid_new(ORV_GUI_CTX *ctx, int window_id, const ORV_GUI_GRID_CALLBACKS *callbacks, void *user);
void orv_gui_grid_set_rect(ORV_GUI_CTX *ctx, int id, float x, float y, float w, float h, float bar_w);
void orv_gui_grid_set_cell_size(ORV_GUI_CTX *ctx, int id, float cell_w, float cell_h, float gap);
void orv_gui_grid_set_count(ORV_GUI_CTX *ctx, int id, size_t count);
void orv_gui_grid_set_visible(ORV_GUI_CTX *ctx, int id, int flag);
int orv_gui_grid_columns(ORV_GUI_CTX *ctx, int id);
float orv_gui_grid_get_scroll(ORV_GUI_CTX *ctx, int id);
void orv_gui_grid_set_scroll(ORV_GUI_CTX *ctx, int id, float offset);
void orv_gui_grid_scroll_to(ORV_GUI_CTX *ctx, int id, size_t index);
int orv_gui_grid_index_at(ORV_GUI_CTX *ctx, int id, float x, float y, size_t *index);
int orv_gui_grid_cell_rect(ORV_GUI_CTX *ctx, int id, size_t index, float *x, float *y, float *w, float *h);
int orv_gui_grid_scrollbar(ORV_GUI_CTX *ctx, int id);
int orv_gui_grid_scrollbar_showing(ORV_GUI_CTX *ctx, int id);

#ifdef __cplusplus
}
#endif
