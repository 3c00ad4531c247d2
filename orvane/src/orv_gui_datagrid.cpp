/* Data grid: a table of owned text cells under titled columns that can be
   hidden, resized and reordered on screen; rows are appended, cleared
   whole or sorted by one column. The cell array always holds
   rows_capacity x ncols slots, and every per-row array rows_capacity. */
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "orv_gui_views_private.h"
#include "orv_log.h"
#include "orv_str.h"
#include <stdio.h>

// Holds a text table's contents and view state behind a widget id: the public calls turn the id
// into the record through this lookup and mostly return a neutral value when there is none. Cells
// lie row after row by physical column, and moving a column changes only the order array, which
// maps a display position to a physical column. Columns must come before rows, because a new
// column changes the row stride. Sorting rewrites the cell order and drops the selection, since
// selected rows are kept by index.
static ORV_GUI_DATAGRID_DATA *grid_of(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg && wg->kind == ORV_GUI_KIND_DATAGRID ? (ORV_GUI_DATAGRID_DATA *)wg->kind_data : NULL;
}

static int row_ok(const ORV_GUI_DATAGRID_DATA *gd, int row)
{
    return row >= 0 && (size_t)row < gd->nrows;
}

static int col_ok(const ORV_GUI_DATAGRID_DATA *gd, int column)
{
    return column >= 0 && (size_t)column < gd->ncols;
}

int orv_gui_add_datagrid(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_GRID_SELECT_CB on_select, void *user, float x,
                         float y, float w, float h)
{
    ORV_ASSERT(ctx, -1);
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_DATAGRID, NULL, x, y, w, h);
    ORV_GUI_DATAGRID_DATA *gd = NULL;
    ORV_CALLOC(gd, 1, ORV_GUI_DATAGRID_DATA);
    if (gd) {
        // Indices use -1 for none, because 0 is a valid row or column.
        gd->resize_col = -1;
        gd->sort_col = -1;
        gd->sort_asc = 1;
        gd->selected = -1;
        gd->anchor = -1;
        gd->on_select = on_select;
        gd->user = user;
    }
    return _add_widget(ctx, window_id, ORV_GUI_KIND_DATAGRID, gd, x, y, w, h);
}

// Frees what the record owns but not the record itself. Cell texts exist only in the first nrows *
// ncols slots, so spare capacity needs no visit.
void _datagrid_free(ORV_GUI_DATAGRID_DATA *gd)
{
    if (gd->cells)
        for (size_t i = 0; i < gd->nrows * gd->ncols; i++)
            free(gd->cells[i]);
    free(gd->cells);
    free(gd->cols);
    free(gd->order);
    free(gd->row_sel);
    free(gd->row_color);
    free(gd->row_has_color);
}

// Returns the new column's physical index, or -1 while rows exist: cells are addressed as row *
// ncols + column, and a larger ncols would misplace them.
int orv_gui_datagrid_add_column(ORV_GUI_CTX *ctx, int id, const char *title, float width)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd || gd->nrows > 0)
        return -1;
    // Rows added and cleared leave cells sized for the old columns: size them anew first.
    char **cells = NULL;
    // A capacity of 16 rows with 2 columns is 32 slots, and a third column needs 48. The new array
    // is made first but installed only after the column arrays have grown, so a failure on the way
    // leaves the grid as it was.
    if (gd->cells && gd->rows_capacity) {
        ORV_CALLOC(cells, gd->rows_capacity * (gd->ncols + 1), char *);
        if (!cells)
            return -1;
    }
    if (gd->ncols >= gd->cols_capacity) {
        size_t cap = gd->cols_capacity ? gd->cols_capacity * 2 : 4;
        // Both arrays are allocated before either old one is released, so cols, order and
        // cols_capacity stay in step.
        ORV_GUI_DATAGRID_COL *tmp = NULL;
        ORV_CALLOC(tmp, cap, ORV_GUI_DATAGRID_COL);
        size_t *ord = NULL;
        if (tmp)
            ORV_CALLOC(ord, cap, size_t);
        if (!tmp || !ord) { // without room in the display order the column is refused
            free(tmp);
            free(cells);
            return -1;
        }
        if (gd->ncols) {
            memcpy(tmp, gd->cols, gd->ncols * sizeof *tmp);
            memcpy(ord, gd->order, gd->ncols * sizeof *ord);
        }
        free(gd->cols);
        free(gd->order);
        gd->cols = tmp;
        gd->order = ord;
        gd->cols_capacity = cap;
    }
    if (cells) {
        free(gd->cells);
        gd->cells = cells;
    }
    ORV_GUI_DATAGRID_COL *c = &gd->cols[gd->ncols];
    orv_str_utf8_copy(c->title, sizeof c->title, title ? title : "");
    c->width = width > 0 ? width : 80;
    c->visible = 1;
    gd->order[gd->ncols] = gd->ncols;
    return (int)gd->ncols++;
}

/* Grows an optional per-row array of elements of size sz; a failure drops it
   so that it is never indexed past its real size. */
static void grow_optional(void **array, size_t old_cap, size_t cap, size_t sz)
{
    if (!*array)
        return;
    void *p = realloc(*array, cap * sz);
    if (!p) {
        orv_log(LOG_ERR, "realloc of %zu bytes failed: per-row array dropped", cap * sz);
        free(*array);
        *array = NULL;
        return;
    }
    // realloc doesn't clear the added part, and stale bytes there would read as marks or colours
    // of new rows.
    memset((char *)p + old_cap * sz, 0, (cap - old_cap) * sz);
    *array = p;
}

// Needs at least one column. texts, when given, must hold ncols entries; a null texts or entry
// becomes empty cells. Returns the new row's index or -1.
int orv_gui_datagrid_add_row(ORV_GUI_CTX *ctx, int id, const char *const *texts)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd || gd->ncols == 0)
        return -1;
    if (gd->nrows >= gd->rows_capacity) {
        size_t cap = gd->rows_capacity ? gd->rows_capacity * 2 : 16;
        char **tmp = NULL;
        ORV_CALLOC(tmp, cap * gd->ncols, char *);
        if (!tmp)
            return -1;
        if (gd->cells && gd->nrows)
            memcpy(tmp, gd->cells, gd->nrows * gd->ncols * sizeof *tmp);
        // Only the pointers moved: the texts now belong to the new array, so the old one is freed
        // without them.
        free(gd->cells);
        gd->cells = tmp;
        size_t old = gd->rows_capacity;
        gd->rows_capacity = cap;
        grow_optional((void **)&gd->row_sel, old, cap, 1);
        if (gd->row_color && gd->row_has_color) {
            grow_optional((void **)&gd->row_color, old, cap, sizeof(ALLEGRO_COLOR));
            grow_optional((void **)&gd->row_has_color, old, cap, 1);
        }
        // Colours come as a pair: one without the other is dropped too.
        if (!gd->row_color || !gd->row_has_color) {
            free(gd->row_color);
            free(gd->row_has_color);
            gd->row_color = NULL;
            gd->row_has_color = NULL;
        }
    }
    char **row = gd->cells + gd->nrows * gd->ncols;
    for (size_t c = 0; c < gd->ncols; c++) {
        const char *t = texts && texts[c] ? texts[c] : "";
        row[c] = strdup(t);
        if (!row[c]) {
            orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "cell", strlen(t) + 1,
                    "char", strerror(errno), __LINE__, __FILE__);
            // Undoes the part-filled row; nrows has not advanced yet, so no later cleanup would
            // reach these texts.
            for (size_t k = 0; k < c; k++) {
                free(row[k]);
                row[k] = NULL;
            }
            return -1;
        }
    }
    return (int)gd->nrows++;
}

// Keeps the arrays and their capacity for reuse. Slots are set to null, colours are dropped by
// their flags alone, and on_select is not called.
void orv_gui_datagrid_clear_rows(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd)
        return;
    for (size_t i = 0; gd->cells && i < gd->nrows * gd->ncols; i++) {
        free(gd->cells[i]);
        gd->cells[i] = NULL;
    }
    gd->nrows = 0;
    gd->selected = gd->anchor = -1;
    gd->first_row = 0;
    if (gd->row_sel)
        memset(gd->row_sel, 0, gd->rows_capacity);
    if (gd->row_has_color)
        memset(gd->row_has_color, 0, gd->rows_capacity);
}

int orv_gui_datagrid_get_row_count(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    return gd ? (int)gd->nrows : 0;
}

const char *orv_gui_datagrid_get_cell(ORV_GUI_CTX *ctx, int id, int row, int column)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd || !row_ok(gd, row) || !col_ok(gd, column))
        return NULL;
    // The text stays owned by the grid. A sort moves the pointer without touching the text, while
    // clearing the rows frees it.
    return gd->cells[(size_t)row * gd->ncols + (size_t)column];
}

int orv_gui_datagrid_get_selected(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    return gd ? gd->selected : -1;
}

void orv_gui_datagrid_set_selected(ORV_GUI_CTX *ctx, int id, int row)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd)
        return;
    // Clearing with -1 is silent. A valid row is stored before on_select runs, so the callback can
    // read the new selection; other values are ignored.
    if (row == -1) {
        gd->selected = -1;
    } else if (row_ok(gd, row)) {
        gd->selected = row;
        if (gd->on_select)
            gd->on_select(wg->id, row, gd->user);
    }
}

void orv_gui_datagrid_set_on_context(ORV_GUI_CTX *ctx, int id, ORV_GUI_GRID_CONTEXT_CB cb)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (gd)
        gd->on_context = cb;
}

/* Marks are made on demand; without them selection falls back to `selected`. */
void _datagrid_ensure_marks(ORV_GUI_DATAGRID_DATA *gd)
{
    // Before the first row there is no capacity to size the marks by; orv_gui_datagrid_select_row
    // calls this again, so they can still appear later.
    if (!gd->row_sel && gd->rows_capacity > 0)
        ORV_CALLOC(gd->row_sel, gd->rows_capacity, unsigned char);
}

void orv_gui_datagrid_set_multiselect(ORV_GUI_CTX *ctx, int id, int flag)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd)
        return;
    gd->multiselect = flag != 0;
    if (gd->multiselect) {
        _datagrid_ensure_marks(gd);
        return;
    }
    // Back in single mode `selected` decides again, so the marks and anchor are reset while
    // `selected` is kept.
    if (gd->row_sel)
        memset(gd->row_sel, 0, gd->rows_capacity);
    gd->anchor = -1;
}

int orv_gui_datagrid_is_row_selected(ORV_GUI_CTX *ctx, int id, int row)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd || !row_ok(gd, row))
        return 0;
    if (gd->multiselect && gd->row_sel)
        return gd->row_sel[row] != 0;
    return gd->selected == row;
}

// Returns how many rows are selected, not how many were written: with three marked and capacity 2,
// two indices are stored in ascending order and 3 is returned. A null rows only counts.
size_t orv_gui_datagrid_get_selected_rows(ORV_GUI_CTX *ctx, int id, int *rows, size_t capacity)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd)
        return 0;
    if (gd->multiselect && gd->row_sel) {
        size_t n = 0;
        for (size_t r = 0; r < gd->nrows; r++) {
            if (!gd->row_sel[r])
                continue;
            if (rows && n < capacity)
                rows[n] = (int)r;
            n++;
        }
        return n;
    }
    if (!row_ok(gd, gd->selected))
        return 0;
    if (rows && capacity > 0)
        rows[0] = gd->selected;
    return 1;
}

void orv_gui_datagrid_clear_selection(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd)
        return;
    if (gd->row_sel)
        memset(gd->row_sel, 0, gd->rows_capacity);
    gd->selected = gd->anchor = -1;
}

// Changes one row and leaves the other marks alone, without calling on_select. Selecting also
// moves anchor to the row; deselecting leaves it.
void orv_gui_datagrid_select_row(ORV_GUI_CTX *ctx, int id, int row, int flag)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd || !row_ok(gd, row))
        return;
    _datagrid_ensure_marks(gd);
    if (flag) {
        if (gd->row_sel)
            gd->row_sel[row] = 1;
        gd->selected = gd->anchor = row;
    } else {
        if (gd->row_sel)
            gd->row_sel[row] = 0;
        if (gd->selected == row)
            gd->selected = -1;
    }
}

void orv_gui_datagrid_set_row_color(ORV_GUI_CTX *ctx, int id, int row, ALLEGRO_COLOR colour)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd || !row_ok(gd, row))
        return;
    int fresh = 0;
    // The two arrays are made on first use, sized for the whole capacity so that later rows fit.
    // If one allocation fails, the next call tries again.
    if (!gd->row_color) {
        ORV_CALLOC(gd->row_color, gd->rows_capacity, ALLEGRO_COLOR);
        fresh = 1;
    }
    if (!gd->row_has_color) {
        ORV_CALLOC(gd->row_has_color, gd->rows_capacity, unsigned char);
        fresh = 1;
    }
    if (!gd->row_color || !gd->row_has_color)
        return;
    if (fresh)
        memset(gd->row_has_color, 0, gd->rows_capacity);
    gd->row_color[row] = colour;
    gd->row_has_color[row] = 1;
}

void orv_gui_datagrid_clear_row_color(ORV_GUI_CTX *ctx, int id, int row)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (gd && row_ok(gd, row) && gd->row_has_color)
        gd->row_has_color[row] = 0;
}

// Returns 1 when the row has a colour. On 0 the output is left untouched, and a null colour makes
// this a plain test.
int orv_gui_datagrid_get_row_color(ORV_GUI_CTX *ctx, int id, int row, ALLEGRO_COLOR *colour)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd || !row_ok(gd, row) || !gd->row_has_color || !gd->row_color || !gd->row_has_color[row])
        return 0;
    if (colour)
        *colour = gd->row_color[row];
    return 1;
}

void orv_gui_datagrid_clear_row_colors(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (gd && gd->row_has_color)
        memset(gd->row_has_color, 0, gd->rows_capacity);
}

int orv_gui_datagrid_get_scroll_offset(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    return gd ? gd->first_row : 0;
}

void orv_gui_datagrid_set_scroll_offset(ORV_GUI_CTX *ctx, int id, int row)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd)
        return;
    // Clamped to an existing row: with 10 rows, 25 becomes 9. An empty grid stays at 0.
    if (row < 0 || gd->nrows == 0)
        row = 0;
    else if ((size_t)row >= gd->nrows)
        row = (int)gd->nrows - 1;
    gd->first_row = row;
}

// Maps a display position to a physical column. The position isn't checked here, so callers must
// keep it below ncols.
size_t _datagrid_column_at(const ORV_GUI_DATAGRID_DATA *gd, size_t position)
{
    return gd->order ? gd->order[position] : position;
}

float orv_gui_datagrid_columns_width(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd)
        return 0.0f;
    // One padding plus the visible columns: widths 80 and 120 with a hidden 50 between give 200
    // plus the padding.
    float w = ctx->style.item_text_padding;
    for (size_t p = 0; p < gd->ncols; p++) {
        const ORV_GUI_DATAGRID_COL *c = &gd->cols[_datagrid_column_at(gd, p)];
        if (c->visible)
            w += c->width;
    }
    return w;
}

float orv_gui_datagrid_get_h_scroll(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    return gd ? gd->h_scroll : 0.0f;
}

void orv_gui_datagrid_set_h_scroll(ORV_GUI_CTX *ctx, int id, float pixels)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (gd)
        gd->h_scroll = pixels < 0 ? 0 : pixels;
}

int orv_gui_datagrid_get_column_count(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    return gd ? (int)gd->ncols : 0;
}

const char *orv_gui_datagrid_get_column_title(ORV_GUI_CTX *ctx, int id, int column)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    return gd && col_ok(gd, column) ? gd->cols[column].title : "";
}

// column is a physical index; a position on screen goes through
// orv_gui_datagrid_display_to_physical first.
void orv_gui_datagrid_set_column_visible(ORV_GUI_CTX *ctx, int id, int column, int flag)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (gd && col_ok(gd, column))
        gd->cols[column].visible = flag != 0;
}

int orv_gui_datagrid_get_column_visible(ORV_GUI_CTX *ctx, int id, int column)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    return gd && col_ok(gd, column) ? gd->cols[column].visible : 0;
}

void orv_gui_datagrid_set_column_width(ORV_GUI_CTX *ctx, int id, int column, float width)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (gd && col_ok(gd, column))
        gd->cols[column].width = width > 16 ? width : 16;
}

float orv_gui_datagrid_get_column_width(ORV_GUI_CTX *ctx, int id, int column)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    return gd && col_ok(gd, column) ? gd->cols[column].width : 0.0f;
}

int orv_gui_datagrid_display_to_physical(ORV_GUI_CTX *ctx, int id, int position)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd || !col_ok(gd, position))
        return -1;
    return (int)_datagrid_column_at(gd, (size_t)position);
}

// from and to are display positions; cells and physical indices don't change. With order 0 1 2 3,
// moving 0 to 2 shifts 1 and 2 left and gives 1 2 0 3; moving 3 to 1 gives 0 3 1 2.
void orv_gui_datagrid_move_column(ORV_GUI_CTX *ctx, int id, int from, int to)
{
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd || !gd->order || !col_ok(gd, from) || !col_ok(gd, to) || from == to)
        return;
    size_t moving = gd->order[from];
    if (from < to)
        memmove(gd->order + from, gd->order + from + 1, (size_t)(to - from) * sizeof *gd->order);
    else
        memmove(gd->order + to + 1, gd->order + to, (size_t)(from - to) * sizeof *gd->order);
    gd->order[to] = moving;
}

void orv_gui_datagrid_set_on_columns_changed(ORV_GUI_CTX *ctx, int id, ORV_GUI_GRID_COLUMNS_CB cb)
{
    ORV_ASSERT(ctx, );
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (gd)
        gd->on_columns_changed = cb;
}

int orv_gui_datagrid_get_sort(ORV_GUI_CTX *ctx, int id, int *column, int *direction)
{
    // Defaults are written before the checks, so the outputs are set even when the call returns 0.
    if (column)
        *column = -1;
    if (direction)
        *direction = 1;
    ORV_ASSERT(ctx, 0);
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd)
        return 0;
    if (column)
        *column = gd->sort_col;
    if (direction)
        *direction = gd->sort_asc;
    return 1;
}

// Empty text, signs, decimal points and spaces disqualify a cell, so "-5" and "1.5" are compared
// as text.
static int digits_only(const char *s)
{
    if (!*s)
        return 0;
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return 0;
    return 1;
}

/* Digit texts as whole numbers of any length: leading zeros aside, the longer is larger. */
static int cmp_digits(const char *a, const char *b)
{
    // The test of the next character keeps one digit, so "000" becomes "0". Then "007" against
    // "12" is "7" against "12", and the shorter is smaller. With equal lengths strcmp order is
    // numeric order.
    while (*a == '0' && a[1])
        a++;
    while (*b == '0' && b[1])
        b++;
    size_t la = strlen(a), lb = strlen(b);
    if (la != lb)
        return la < lb ? -1 : 1;
    int c = strcmp(a, b);
    return (c > 0) - (c < 0);
}

static int cmp_cells(const char *a, const char *b)
{
    if (!a && !b)
        return 0;
    a = a ? a : "";
    b = b ? b : "";
    // Cells compare as numbers only when both are digits: "9" comes before "10", yet "10a" comes
    // before "9" as text.
    if (digits_only(a) && digits_only(b))
        return cmp_digits(a, b);
    int c = strcasecmp(a, b);
    return (c > 0) - (c < 0);
}

void orv_gui_datagrid_sort(ORV_GUI_CTX *ctx, int id, int c, int direction)
{
    ORV_ASSERT(ctx, );
    ORV_GUI_DATAGRID_DATA *gd = grid_of(ctx, id);
    if (!gd)
        return;
    int d = direction >= 0 ? 1 : -1;
    // With fewer than two rows there is nothing to reorder, but the column and direction are still
    // recorded and the selection is kept.
    if (c < 0 || (size_t)c >= gd->ncols || gd->nrows < 2) {
        gd->sort_col = c;
        gd->sort_asc = d;
        return;
    }
    size_t n = gd->nrows, ncol = gd->ncols;
    size_t *idx = NULL;
    char **nc = NULL;
    ORV_CALLOC(idx, n, size_t);
    ORV_CALLOC(nc, n * ncol, char *);
    if (!idx || !nc) {
        free(idx);
        free(nc);
        return;
    }
    for (size_t i = 0; i < n; i++)
        idx[i] = i;
    // Insertion keeps equal rows in their order; digit and mixed texts side by
    // side do not compare transitively, so the walk itself decides the order.
    for (size_t i = 1; i < n; i++) {
        size_t k = idx[i], j = i;
        const char *kc = gd->cells[k * ncol + (size_t)c];
        // idx holds old row numbers while the cells stay in place. Ascending "10", "9", "2" goes
        // from 0 1 2 through 1 0 2 to 2 1 0. The strict > 0 stops at equal cells in either
        // direction. Comparisons can grow with the square of the row count.
        while (j > 0 && cmp_cells(gd->cells[idx[j - 1] * ncol + (size_t)c], kc) * d > 0) {
            idx[j] = idx[j - 1];
            j--;
        }
        idx[j] = k;
    }
    // Gathers the row pointers in the new order; the texts themselves aren't copied, so only the
    // old pointer array is freed.
    for (size_t i = 0; i < n; i++)
        memcpy(nc + i * ncol, gd->cells + idx[i] * ncol, ncol * sizeof *nc);
    free(gd->cells);
    gd->cells = nc;
    // Marks and colour arrays sized for the old capacity stay larger than needed, which is safe.
    if (gd->row_color && gd->row_has_color) {
        ALLEGRO_COLOR *tc = NULL;
        unsigned char *th = NULL;
        ORV_CALLOC(tc, n, ALLEGRO_COLOR);
        if (tc)
            ORV_CALLOC(th, n, unsigned char);
        if (tc && th) {
            for (size_t i = 0; i < n; i++) {
                tc[i] = gd->row_color[idx[i]];
                th[i] = gd->row_has_color[idx[i]];
            }
            free(gd->row_color);
            free(gd->row_has_color);
            gd->row_color = tc;
            gd->row_has_color = th;
        } else {
            free(tc);
        }
    }
    // The new cell array has exactly n rows, so the capacity must match or the next append could
    // write past its end.
    gd->rows_capacity = n;
    free(idx);
    // Row indices now name other rows, so the selection is dropped, without calling on_select.
    gd->selected = gd->anchor = -1;
    if (gd->row_sel)
        memset(gd->row_sel, 0, n);
    gd->sort_col = c;
    gd->sort_asc = d;
}
