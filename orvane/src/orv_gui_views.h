/* The toolkit's viewer kinds and the services beside them: the hex view (a
   byte dump that can be edited nibble by nibble), the syntax view (a
   coloured read-only text), the data grid (a sortable table of text cells),
   widget skins, persist keys and the theme and layout files. Part of
   orv_gui.h; GUI thread only. */
#pragma once

#include <stddef.h>

#include "orv_gui.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hex view. */
typedef void (*ORV_GUI_HEX_CHANGE_CB)(int widget_id, const unsigned char *bytes, size_t length, void *user);

/* The state of one hex view, reached through its widget's kind_data. _views_free releases the byte
   buffer, and a press reads editable to decide on the focus. */
typedef struct ORV_GUI_HEXVIEW_DATA {
    unsigned char *data; /* owned */
    size_t length;
    /* Kept apart from length so that the buffer can be larger than the bytes in use; only the
       first length bytes count as content. */
    size_t capacity;
    /* At 16 per row, byte 35 falls in row 2, column 3, both counted from 0, since 35 = 2 * 16 + 3. */
    int bytes_per_row; /* not above 0: 16 */
    /* Counts rows, not bytes: at 16 per row, a top row of 4 begins at offset 64. */
    int top_row;
    /* Also decides the focus: a press on a view without it leaves the focused widget as it was. */
    int editable;
    /* Because it can stand one past the last byte, it must be compared with length before it
       indexes data. */
    size_t cursor; /* may equal length */
    /* Tells the two hex digits of a byte apart: in 0x4A the high nibble is 4 and the low one is A. */
    int low_nibble;
    ORV_GUI_HEX_CHANGE_CB on_change;
    void *on_change_user;
} ORV_GUI_HEXVIEW_DATA;

int orv_gui_add_hexview(ORV_GUI_CTX *ctx, int window_id, float x, float y, float w, float h);
void orv_gui_hexview_set_data(ORV_GUI_CTX *ctx, int id, const unsigned char *bytes, size_t length);
void orv_gui_hexview_set_editable(ORV_GUI_CTX *ctx, int id, int flag);
void orv_gui_hexview_set_on_change(ORV_GUI_CTX *ctx, int id, ORV_GUI_HEX_CHANGE_CB cb, void *user);
/* The length comes back separately because the bytes may contain zeros, so no terminator could
   mark their end. The const result is for reading; changes go through orv_gui_hexview_set_data. */
const unsigned char *orv_gui_hexview_get_data(ORV_GUI_CTX *ctx, int id, size_t *length);
void orv_gui_hexview_set_cursor(ORV_GUI_CTX *ctx, int id, size_t index);
size_t orv_gui_hexview_get_cursor(ORV_GUI_CTX *ctx, int id);
size_t orv_gui_hexview_get_length(ORV_GUI_CTX *ctx, int id);

/* Syntax view modes. */
enum {
    /* Being 0, this is also the mode of a zero-filled record. */
    ORV_GUI_SYNTAX_PLAIN = 0,
    ORV_GUI_SYNTAX_MESSAGE = 1,
    ORV_GUI_SYNTAX_JSON = 2,
    ORV_GUI_SYNTAX_MARKUP = 3,
    ORV_GUI_SYNTAX_YAML = 4,
    ORV_GUI_SYNTAX_SCRIPT = 5,
    ORV_GUI_SYNTAX_DIFF = 6
};

/* The state of one syntax view. Besides the text and scroll it holds measured values, each group
   with a flag that says whether it still fits the text. */
typedef struct ORV_GUI_SYNTAXVIEW_DATA {
    char *text; /* owned; null for none */
    size_t length;
    int mode;
    int top_line;
    /* In pixels, while top_line counts whole lines. */
    float h_scroll;
    int h_dragging;
    /* Take the smaller as the start before use: 12 and 5 cover the same text as 5 and 12. Offset 0
       is a real position, so a zero-filled record must have these set to -1. */
    int sel_start, sel_end; /* either order; -1 none */
    /* While this is set, _views_pressed_drag passes pointer moves on to the view's drag. */
    int selecting;
    /* Guards line_count and first_blank_line, which depend on the text and so go stale when it
       changes. */
    int lines_valid;
    int line_count;
    /* With INT_MAX for none, a test for lines before the blank one holds for the whole text
       without a special case. */
    int first_blank_line; /* INT_MAX: none */
    int width_valid;
    float content_width;
    /* The content width depends on the font as well as the text, so a width measured with one font
       does not hold for another. */
    const ALLEGRO_FONT *width_font; /* borrowed */
} ORV_GUI_SYNTAXVIEW_DATA;

int orv_gui_add_syntaxview(ORV_GUI_CTX *ctx, int window_id, int mode, float x, float y, float w, float h);
void orv_gui_syntaxview_set_text(ORV_GUI_CTX *ctx, int id, const char *text);
void orv_gui_syntaxview_set_mode(ORV_GUI_CTX *ctx, int id, int mode);
const char *orv_gui_syntaxview_get_text(ORV_GUI_CTX *ctx, int id);
int orv_gui_syntaxview_get_line_count(ORV_GUI_CTX *ctx, int id);
/* A copy for free(); null when nothing is selected. */
char *orv_gui_syntaxview_get_selected_text(ORV_GUI_CTX *ctx, int id);
/* Takes offsets into the text, not line numbers. */
void orv_gui_syntaxview_set_selection(ORV_GUI_CTX *ctx, int id, int start, int end);
void orv_gui_syntaxview_select_all(ORV_GUI_CTX *ctx, int id);
void orv_gui_syntaxview_scroll_to_offset(ORV_GUI_CTX *ctx, int id, size_t offset);
float orv_gui_syntaxview_content_width(ORV_GUI_CTX *ctx, int id);
float orv_gui_syntaxview_get_h_scroll(ORV_GUI_CTX *ctx, int id);
void orv_gui_syntaxview_set_h_scroll(ORV_GUI_CTX *ctx, int id, float pixels);

/* Data grid. */
typedef void (*ORV_GUI_GRID_SELECT_CB)(int widget_id, int row, void *user);
/* x and y are whole numbers here, unlike the float coordinates used for placing widgets. */
typedef void (*ORV_GUI_GRID_CONTEXT_CB)(int widget_id, int row, int x, int y, void *user);
typedef void (*ORV_GUI_GRID_COLUMNS_CB)(int widget_id, void *user);

/* One column's heading and layout. The title holds up to 127 bytes and a terminator. */
typedef struct ORV_GUI_DATAGRID_COL {
    char title[128];
    float width;
    int visible;
} ORV_GUI_DATAGRID_COL;

/* The state of one data grid. Columns have two numberings: their place in cols, and their place on
   screen, which order maps to the first. */
typedef struct ORV_GUI_DATAGRID_DATA {
    ORV_GUI_DATAGRID_COL *cols; /* owned */
    size_t ncols;
    size_t cols_capacity;
    /* With an order of 2, 0, 1, column 2 is shown first. The screen order can thus change while
       cols and cells stay where they are. */
    size_t *order; /* owned; display position -> column */
    int resize_col;
    /* The pointer position and column width from the start of a resize let the new width be worked
       out from the whole move, without adding up small steps. */
    float resize_start_x;
    float resize_start_w;
    ORV_GUI_GRID_COLUMNS_CB on_columns_changed;
    char **cells; /* owned; rows_capacity x cells_cols slots */
    /* Rows in use. rows_capacity counts the rows that cells has room for, so loops over content
       must stop at nrows. */
    size_t nrows;
    size_t rows_capacity;
    int sort_col;
    int sort_asc;
    int selected;
    int multiselect;
    /* Test for null before indexing, as with the two row colour arrays below. */
    unsigned char *row_sel; /* owned, may be absent */
    int anchor;
    ALLEGRO_COLOR *row_color;     /* owned, may be absent */
    /* Needed beside row_color because no colour value is set aside to mean that a row has none. */
    unsigned char *row_has_color; /* owned, may be absent */
    int first_row;
    float h_scroll;
    int h_dragging;
    ORV_GUI_GRID_SELECT_CB on_select;
    ORV_GUI_GRID_CONTEXT_CB on_context;
    /* One pointer for all three callbacks: the setters for the context and column callbacks take
       none of their own, so it is the one given to orv_gui_add_datagrid. */
    void *user;
} ORV_GUI_DATAGRID_DATA;

int orv_gui_add_datagrid(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_GRID_SELECT_CB on_select, void *user, float x,
                         float y, float w, float h);
int orv_gui_datagrid_add_column(ORV_GUI_CTX *ctx, int id, const char *title, float width);
/* No count is passed, so the number of texts has to follow from the grid's columns; add the
   columns first. */
int orv_gui_datagrid_add_row(ORV_GUI_CTX *ctx, int id, const char *const *texts);
void orv_gui_datagrid_clear_rows(ORV_GUI_CTX *ctx, int id);
int orv_gui_datagrid_get_row_count(ORV_GUI_CTX *ctx, int id);
const char *orv_gui_datagrid_get_cell(ORV_GUI_CTX *ctx, int id, int row, int column);
int orv_gui_datagrid_get_selected(ORV_GUI_CTX *ctx, int id);
void orv_gui_datagrid_set_selected(ORV_GUI_CTX *ctx, int id, int row);
void orv_gui_datagrid_set_on_context(ORV_GUI_CTX *ctx, int id, ORV_GUI_GRID_CONTEXT_CB cb);
void orv_gui_datagrid_set_multiselect(ORV_GUI_CTX *ctx, int id, int flag);
int orv_gui_datagrid_is_row_selected(ORV_GUI_CTX *ctx, int id, int row);
/* Capacity is the number of ints that rows can hold, not its size in bytes. */
size_t orv_gui_datagrid_get_selected_rows(ORV_GUI_CTX *ctx, int id, int *rows, size_t capacity);
void orv_gui_datagrid_clear_selection(ORV_GUI_CTX *ctx, int id);
void orv_gui_datagrid_select_row(ORV_GUI_CTX *ctx, int id, int row, int flag);
void orv_gui_datagrid_set_row_color(ORV_GUI_CTX *ctx, int id, int row, ALLEGRO_COLOR colour);
void orv_gui_datagrid_clear_row_color(ORV_GUI_CTX *ctx, int id, int row);
int orv_gui_datagrid_get_row_color(ORV_GUI_CTX *ctx, int id, int row, ALLEGRO_COLOR *colour);
void orv_gui_datagrid_clear_row_colors(ORV_GUI_CTX *ctx, int id);
int orv_gui_datagrid_get_scroll_offset(ORV_GUI_CTX *ctx, int id);
void orv_gui_datagrid_set_scroll_offset(ORV_GUI_CTX *ctx, int id, int row);
float orv_gui_datagrid_columns_width(ORV_GUI_CTX *ctx, int id);
float orv_gui_datagrid_get_h_scroll(ORV_GUI_CTX *ctx, int id);
void orv_gui_datagrid_set_h_scroll(ORV_GUI_CTX *ctx, int id, float pixels);
int orv_gui_datagrid_get_column_count(ORV_GUI_CTX *ctx, int id);
const char *orv_gui_datagrid_get_column_title(ORV_GUI_CTX *ctx, int id, int column);
void orv_gui_datagrid_set_column_visible(ORV_GUI_CTX *ctx, int id, int column, int flag);
int orv_gui_datagrid_get_column_visible(ORV_GUI_CTX *ctx, int id, int column);
void orv_gui_datagrid_set_column_width(ORV_GUI_CTX *ctx, int id, int column, float width);
float orv_gui_datagrid_get_column_width(ORV_GUI_CTX *ctx, int id, int column);
/* Turns a place on screen into the column's index: with an order of 2, 0, 1, position 0 gives 2. */
int orv_gui_datagrid_display_to_physical(ORV_GUI_CTX *ctx, int id, int position);
void orv_gui_datagrid_move_column(ORV_GUI_CTX *ctx, int id, int from, int to);
/* Sorting: a direction of 0 or more ascending, negative descending. */
void orv_gui_datagrid_sort(ORV_GUI_CTX *ctx, int id, int column, int direction);
int orv_gui_datagrid_get_sort(ORV_GUI_CTX *ctx, int id, int *column, int *direction);
void orv_gui_datagrid_set_on_columns_changed(ORV_GUI_CTX *ctx, int id, ORV_GUI_GRID_COLUMNS_CB cb);

/* Skins: borrowed bitmaps drawn whole in place of the themed shapes; null clears a slot. */
void orv_gui_window_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *title, int bg_mode);
/* The bitmaps stay the caller's, so they must live until they are replaced or cleared, or the
   widget is gone. */
void orv_gui_slider_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *track, ALLEGRO_BITMAP *fill,
                                ALLEGRO_BITMAP *handle, ALLEGRO_BITMAP *handle_hover, ALLEGRO_BITMAP *handle_active);
void orv_gui_scrollbar_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *track, ALLEGRO_BITMAP *thumb,
                                   ALLEGRO_BITMAP *thumb_hover, ALLEGRO_BITMAP *thumb_active);
void orv_gui_checkbox_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *unchecked, ALLEGRO_BITMAP *checked,
                                  ALLEGRO_BITMAP *hover);
void orv_gui_textarea_set_bitmap(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg);
void orv_gui_listbox_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *row,
                                 ALLEGRO_BITMAP *selected);
void orv_gui_radiolist_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *item,
                                   ALLEGRO_BITMAP *selected);
void orv_gui_combobox_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *hover,
                                  ALLEGRO_BITMAP *selected);
void orv_gui_dropmenu_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *hover);
void orv_gui_label_set_bitmap(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bitmap);

/* Persist keys: a non-empty key takes a widget state a layout file left pending. */
void orv_gui_widget_set_persist_key(ORV_GUI_CTX *ctx, int id, const char *key);

/* Theme and layout files (JSON): 0 done, -1 failed with nothing changed. */
int orv_gui_save_theme_json(ORV_GUI_CTX *ctx, const char *filepath);
int orv_gui_load_theme_json(ORV_GUI_CTX *ctx, const char *filepath);
int orv_gui_save_layout_json(ORV_GUI_CTX *ctx, const char *filepath);
int orv_gui_load_layout_json(ORV_GUI_CTX *ctx, const char *filepath);

#ifdef __cplusplus
}
#endif
