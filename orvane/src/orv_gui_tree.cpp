/* The tree view. Nodes live in a fixed table in creation order, so a parent
   always precedes its children; the list box rows are rebuilt from it after
   every change of shape or expansion. */
#include "orv_gui_tree.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <allegro5/allegro_primitives.h>

#include "orv_gui_private.h"
#include "orv_log.h"
#include "orv_str.h"

// Keeps a tree as a flat node table and shows it through a list box, whose rows are emptied and
// refilled on each rebuild. Node indexes name nodes for callers, while row_map turns a list box
// row back into a node index, so the two must change together. A selected row arrives through the
// list box callback, toggles its node, rebuilds the rows and then reaches the caller. Saved state
// uses label paths instead of indexes, since indexes shift when nodes are removed. Dragging is
// polled apart from this by the tick, which leaves its target for the overlay to draw.
#define PATH_BUF 1024
// Caps the indent at 62 spaces. With a 2-character marker and a label of at most 127 bytes, a row
// needs 191 bytes plus the terminator, which fits the 256-byte buffer in the emit step.
#define MAX_INDENT 31

// Also turns away a null tree, so callers need no separate check. Indexes at or past node_count
// may still hold old data in the table.
static int valid(const ORV_GUI_TREE *t, int node)
{
    return t && node >= 0 && node < t->node_count;
}

// Looks the widget up by id each time instead of keeping a pointer, and gives null when the id no
// longer names a list box.
static ORV_GUI_LISTBOX_DATA *listbox(const ORV_GUI_TREE *t)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(t->ctx, t->listbox_id);
    return wg && wg->kind == ORV_GUI_KIND_LISTBOX ? (ORV_GUI_LISTBOX_DATA *)wg->kind_data : NULL;
}

/* Rows the list box shows at once, for limiting its first shown row. */
static int rows_in_view(const ORV_GUI_TREE *t)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(t->ctx, t->listbox_id);
    ORV_GUI_LISTBOX_DATA *ld = listbox(t);
    // The fallback of 20 must match the one in rows_box, or scrolling and hit testing would
    // disagree on where rows lie.
    float rh = ld && ld->item_h > 0 ? ld->item_h : 20;
    return wg ? (int)(wg->h / rh) : 0;
}

// Keeps the last page full. With 25 rows and 10 in view the last allowed first row is 15, so 18
// becomes 15; with 6 rows it is 0.
static int limit_first(const ORV_GUI_TREE *t, int first)
{
    int last = t->row_count - rows_in_view(t);
    if (last < 0)
        last = 0;
    return first > last ? last : first < 0 ? 0 : first;
}

// Gives -1 when the node has no row, as happens under a closed ancestor.
static int row_of(const ORV_GUI_TREE *t, int node)
{
    for (int r = 0; r < t->row_count; r++)
        if (t->row_map[r] == node)
            return r;
    return -1;
}

// Walks depth first: each child of parent becomes a row, followed at once by its own open subtree.
// The scan can start at parent + 1 because children have higher indexes, and a parent of -1 starts
// at index 0 with the roots.
static void _orv_gui_tree_emit(ORV_GUI_TREE *t, int parent)
{
    for (int i = parent + 1; i < t->node_count; i++) {
        const ORV_GUI_TREE_NODE *n = &t->nodes[i];
        if (n->parent != parent)
            continue;
        int depth = n->depth > MAX_INDENT ? MAX_INDENT : n->depth;
        // A node that may have children shows a marker before they exist. The blank one is just as
        // wide, so labels of one depth line up.
        const char *marker = !(n->has_children || n->expandable) ? "  " : n->expanded ? "v " : "> ";
        char row[256];
        snprintf(row, sizeof row, "%*s%s%s", depth * 2, "", marker, n->label);
        // The node is mapped only if the list box took the row, which keeps row_map in step with
        // the rows really there.
        if (orv_gui_listbox_add_item(t->ctx, t->listbox_id, row) >= 0 && t->row_count < ORV_GUI_TREE_MAX_NODES)
            t->row_map[t->row_count++] = i;
        if (n->expanded)
            _orv_gui_tree_emit(t, i);
    }
}

// Refills the list box while keeping the selected node and the scroll position. A selected node
// that has lost its row, say because its parent was closed, ends up unselected.
void orv_gui_tree_rebuild(ORV_GUI_TREE *t)
{
    if (!t)
        return;
    // Must come before the clear: the selection is found through the old rows and the old row_map.
    int selected = orv_gui_tree_get_selection(t);
    ORV_GUI_LISTBOX_DATA *ld = listbox(t);
    int first = ld ? ld->first_visible : 0;
    orv_gui_listbox_clear(t->ctx, t->listbox_id);
    t->row_count = 0;
    _orv_gui_tree_emit(t, -1);
    int row = selected >= 0 ? row_of(t, selected) : -1;
    if (row >= 0)
        orv_gui_listbox_set_selected(t->ctx, t->listbox_id, row, 1);
    // The refill may have left fewer rows than before, so the old first row is limited again.
    if (ld && first > 0)
        ld->first_visible = limit_first(t, first);
    orv_gui_mark_dirty(t->ctx);
}

/* Asks the caller for a node's children once; 1 when it has some. */
static int request_children(ORV_GUI_TREE *t, int node)
{
    ORV_GUI_TREE_NODE *n = &t->nodes[node];
    if (!n->children_requested && t->on_expand) {
        // Set before the call, so that a callback which comes back to this node does not ask a
        // second time.
        n->children_requested = 1;
        t->on_expand(node, t->expand_user);
    }
    n = &t->nodes[node];
    // No children came, so the node becomes a plain leaf and loses its marker at the next rebuild.
    if (!n->has_children)
        n->expandable = 0;
    return n->has_children;
}

/* The lazy step of a toggle: a node whose children were asked for opens even without any. */
static void lazy_open(ORV_GUI_TREE *t, int node)
{
    ORV_GUI_TREE_NODE *n = &t->nodes[node];
    if (n->children_requested || !t->on_expand) {
        n->expanded = 1;
        return;
    }
    n->children_requested = 1;
    t->on_expand(node, t->expand_user);
    n = &t->nodes[node];
    if (n->has_children)
        n->expanded = 1;
    else
        n->expandable = 0;
}

// Closing just clears the flag; the children stay in the table and keep their own expanded flags,
// so reopening shows the subtree as it was. A node marked expandable goes through the lazy step
// even if it already has children, so the callback still gets its one call.
static void toggle(ORV_GUI_TREE *t, int node)
{
    ORV_GUI_TREE_NODE *n = &t->nodes[node];
    if (n->expanded)
        n->expanded = 0;
    else if (n->has_children && !n->expandable)
        n->expanded = 1;
    else if (n->has_children || n->expandable)
        lazy_open(t, node);
}

void orv_gui_tree_toggle_expand(ORV_GUI_TREE *t, int node)
{
    if (!valid(t, node))
        return;
    toggle(t, node);
    orv_gui_tree_rebuild(t);
}

/* Expands one node by the lazy rules; 1 when it opened. */
static int expand_node(ORV_GUI_TREE *t, int node)
{
    ORV_GUI_TREE_NODE *n = &t->nodes[node];
    if (n->expanded)
        return 0;
    if (!n->expandable) {
        if (!n->has_children)
            return 0;
        n->expanded = 1;
        return 1;
    }
    // With no callback, or once the children were asked for, the test falls through and the node
    // opens even if it is empty.
    if (!n->children_requested && t->on_expand && !request_children(t, node))
        return 0;
    t->nodes[node].expanded = 1;
    return 1;
}

void orv_gui_tree_expand(ORV_GUI_TREE *t, int node)
{
    if (valid(t, node) && expand_node(t, node))
        orv_gui_tree_rebuild(t);
}

static void _orv_gui_tree_listbox_selected(int widget_id, int row, int selected, void *user)
{
    (void)widget_id;
    ORV_GUI_TREE *t = (ORV_GUI_TREE *)user;
    if (!selected || row < 0 || row >= t->row_count)
        return;
    // Read before the toggle, because the rebuild inside it gives the rows new meanings.
    int node = t->row_map[row];
    orv_gui_tree_toggle_expand(t, node);
    // Called after the rebuild, so the caller sees the tree in its new shape. It gets the node
    // index, not the row.
    if (t->on_select)
        t->on_select(node, t->select_user);
}

// Makes the record and its list box together; null means that neither the context, the memory nor
// the list box may be missing. The record is handed to the list box as callback data, so its
// address must stay the same.
ORV_GUI_TREE *orv_gui_tree_create(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_TREE_NODE_CB on_select, void *user,
                                  float x, float y, float w, float h)
{
    if (!ctx)
        return NULL;
    ORV_GUI_TREE *t = NULL;
    ORV_CALLOC(t, 1, ORV_GUI_TREE);
    if (!t)
        return NULL;
    t->ctx = ctx;
    t->window_id = window_id;
    t->on_select = on_select;
    t->select_user = user;
    // The zero fill is not enough here, since 0 is a real node index; -1 stands for none.
    t->drag_node = t->press_node = t->drop_target = -1;
    t->drop_zone = 1;
    t->listbox_id =
        orv_gui_add_listbox(ctx, window_id, ORV_GUI_SELECT_SINGLE, _orv_gui_tree_listbox_selected, t, x, y, w, h);
    if (t->listbox_id < 0 || !listbox(t)) {
        free(t);
        return NULL;
    }
    return t;
}

// Appends a node and returns its index, or -1 when an argument is bad or the table is full. A
// parent of -1 makes a root. Any other parent must already exist, and this is what keeps parents
// ahead of their children in the table.
int orv_gui_tree_add_node(ORV_GUI_TREE *t, const char *label, int parent, void *user_data)
{
    if (!t || !label || parent >= t->node_count || parent < -1 || t->node_count >= ORV_GUI_TREE_MAX_NODES)
        return -1;
    int i = t->node_count++;
    ORV_GUI_TREE_NODE *n = &t->nodes[i];
    memset(n, 0, sizeof *n);
    // Copies the label into the node's fixed 128 bytes, so the caller's string need not outlive
    // the call.
    orv_str_utf8_copy(n->label, sizeof n->label, label);
    n->parent = parent;
    n->user_data = user_data;
    if (parent >= 0) {
        n->depth = t->nodes[parent].depth + 1;
        // Set before the rebuild so that the parent's row gets its marker at once.
        t->nodes[parent].has_children = 1;
    }
    orv_gui_tree_rebuild(t);
    return i;
}

// Drops the nodes but keeps the callbacks, so the tree can be filled again straight away. What
// user_data points to is not freed.
void orv_gui_tree_clear(ORV_GUI_TREE *t)
{
    if (!t)
        return;
    t->node_count = t->row_count = 0;
    orv_gui_listbox_clear(t->ctx, t->listbox_id);
}

// Removes a node with its whole subtree and closes the gaps. Indexes above the removed ones shift
// down, so those a caller has kept must be looked up again.
void orv_gui_tree_remove_node(ORV_GUI_TREE *t, int node)
{
    if (!valid(t, node))
        return;
    // Descendants follow their ancestors, so one pass marks the subtree.
    int gone[ORV_GUI_TREE_MAX_NODES], renum[ORV_GUI_TREE_MAX_NODES];
    memset(gone, 0, sizeof gone);
    gone[node] = 1;
    for (int i = node + 1; i < t->node_count; i++)
        gone[i] = t->nodes[i].parent >= 0 && gone[t->nodes[i].parent];
    int k = 0;
    // Packs the survivors in order and notes where each went. If node 1 and its child 3 go from a
    // table of five, renum is 0, -1, 1, -1, 2. Since k is not above i, no unread node is
    // overwritten.
    for (int i = 0; i < t->node_count; i++) {
        renum[i] = gone[i] ? -1 : k;
        if (!gone[i])
            t->nodes[k++] = t->nodes[i];
    }
    t->node_count = k;
    // A survivor's parent has survived too, so its renum entry is a valid index. The child flags
    // are cleared here and set again below, because the removed node may have been its parent's
    // last child.
    for (int i = 0; i < k; i++) {
        if (t->nodes[i].parent >= 0)
            t->nodes[i].parent = renum[t->nodes[i].parent];
        t->nodes[i].has_children = 0;
    }
    for (int i = 0; i < k; i++)
        if (t->nodes[i].parent >= 0)
            t->nodes[t->nodes[i].parent].has_children = 1;
    // Rows still name old indices: map them before the rebuild reads the selection.
    for (int r = 0; r < t->row_count; r++)
        t->row_map[r] = t->row_map[r] >= 0 && t->row_map[r] < ORV_GUI_TREE_MAX_NODES ? renum[t->row_map[r]] : -1;
    orv_gui_tree_rebuild(t);
}

void orv_gui_tree_set_label(ORV_GUI_TREE *t, int node, const char *label)
{
    if (!valid(t, node) || !label)
        return;
    orv_str_utf8_copy(t->nodes[node].label, sizeof t->nodes[node].label, label);
    orv_gui_tree_rebuild(t);
}

// Gives the node of the first selected row, or -1 when there is none or the row has no mapping.
int orv_gui_tree_get_selection(ORV_GUI_TREE *t)
{
    ORV_GUI_LISTBOX_DATA *ld = t ? listbox(t) : NULL;
    if (!ld)
        return -1;
    for (size_t r = 0; r < ld->count; r++)
        if (ld->items[r].selected)
            return (int)r < t->row_count ? t->row_map[r] : -1;
    return -1;
}

// Sets the flags directly without the expand callback: an ancestor of an existing node has
// children already. The caller must rebuild afterwards.
static void open_ancestors(ORV_GUI_TREE *t, int node)
{
    for (int p = t->nodes[node].parent; p >= 0; p = t->nodes[p].parent)
        t->nodes[p].expanded = 1;
}

// Opens the way to the node first, since a node under a closed ancestor has no row to select.
void orv_gui_tree_set_selection(ORV_GUI_TREE *t, int node)
{
    if (!valid(t, node))
        return;
    open_ancestors(t, node);
    orv_gui_tree_rebuild(t);
    int row = row_of(t, node);
    if (row < 0)
        return;
    orv_gui_listbox_set_selected(t->ctx, t->listbox_id, row, 1);
    ORV_GUI_LISTBOX_DATA *ld = listbox(t);
    // Puts the row at the top of the view, or lower when too few rows follow it to fill the page.
    if (ld)
        ld->first_visible = limit_first(t, row);
}

// Compares pointers, not what they point to. A null argument finds the first node added without
// data, and of several matches the oldest wins.
int orv_gui_tree_find_by_user_data(ORV_GUI_TREE *t, const void *user_data)
{
    for (int i = 0; t && i < t->node_count; i++)
        if (t->nodes[i].user_data == user_data)
            return i;
    return -1;
}

void orv_gui_tree_set_expand_callback(ORV_GUI_TREE *t, ORV_GUI_TREE_NODE_CB on_expand, void *user)
{
    if (!t)
        return;
    t->on_expand = on_expand;
    t->expand_user = user;
}

// Leaves children_requested alone, so a node that was asked once is not asked again when the flag
// is set anew; it then opens even if empty.
void orv_gui_tree_set_expandable(ORV_GUI_TREE *t, int node, int flag)
{
    if (!valid(t, node))
        return;
    t->nodes[node].expandable = flag ? 1 : 0;
    orv_gui_tree_rebuild(t);
}

// Nulls the caller's pointer too, so a second call through it does nothing.
void orv_gui_tree_free(ORV_GUI_TREE **t)
{
    if (!t || !*t)
        return;
    free(*t);
    *t = NULL;
}

// Writes the labels from root to node, joined by the separator, and returns 0. On -1 for lack of
// room the buffer may hold an unterminated part of the path and must not be read.
int orv_gui_tree_node_path(ORV_GUI_TREE *t, int node, char *buffer, int size)
{
    if (!valid(t, node) || !buffer || size <= 0)
        return -1;
    int chain[ORV_GUI_TREE_MAX_NODES], n = 0;
    // Climbs from the node to its root, so the chain is in reverse and the loop below reads it
    // backwards. Parents have lower indexes, so the climb ends within node_count steps.
    for (int p = node; p >= 0; p = t->nodes[p].parent)
        chain[n++] = p;
    int used = 0;
    for (int k = n - 1; k >= 0; k--) {
        const char *label = t->nodes[chain[k]].label;
        int len = (int)strlen(label);
        // Counts the separator, if one follows, and the terminator. For "src" and "gui" the first
        // step needs 3 + 1 + 1 = 5 bytes and the second 4 + 3 + 0 + 1 = 8, so a size of 8 just
        // fits.
        if (used + len + (k > 0) + 1 > size)
            return -1;
        memcpy(buffer + used, label, (size_t)len);
        used += len;
        if (k > 0)
            buffer[used++] = ORV_GUI_TREE_PATH_SEP;
    }
    buffer[used] = '\0';
    return 0;
}

// Siblings with the same label share one path; the one created first is found. Nodes whose path
// does not fit the buffer are passed over.
int orv_gui_tree_find_by_path(ORV_GUI_TREE *t, const char *path)
{
    char buf[PATH_BUF];
    for (int i = 0; t && path && i < t->node_count; i++)
        if (orv_gui_tree_node_path(t, i, buf, sizeof buf) == 0 && strcmp(buf, path) == 0)
            return i;
    return -1;
}

// Copies paths, so the state outlives the nodes and needs orv_gui_tree_state_free. Old contents
// are overwritten without being freed, so a state in use must be freed first. Open nodes beyond
// the path limit are left out.
int orv_gui_tree_state_save(ORV_GUI_TREE *t, ORV_GUI_TREE_STATE *s)
{
    if (!t || !s)
        return -1;
    memset(s, 0, sizeof *s);
    char buf[PATH_BUF];
    for (int i = 0; i < t->node_count && s->expanded_count < ORV_GUI_TREE_STATE_PATHS; i++) {
        if (!t->nodes[i].expanded || orv_gui_tree_node_path(t, i, buf, sizeof buf) != 0)
            continue;
        char *copy = strdup(buf);
        if (copy)
            s->expanded[s->expanded_count++] = copy;
    }
    int sel = orv_gui_tree_get_selection(t);
    if (sel >= 0 && orv_gui_tree_node_path(t, sel, buf, sizeof buf) == 0)
        s->selected = strdup(buf);
    ORV_GUI_LISTBOX_DATA *ld = listbox(t);
    s->first_row = ld ? ld->first_visible : 0;
    s->h_scroll = ld ? ld->h_scroll : 0;
    return 0;
}

static int path_saved(const ORV_GUI_TREE_STATE *s, const char *path)
{
    for (int k = 0; k < s->expanded_count; k++)
        if (s->expanded[k] && strcmp(s->expanded[k], path) == 0)
            return 1;
    return 0;
}

// Opens the saved nodes, then restores selection and scroll. Nodes that are already open stay so,
// even if the state does not list them.
void orv_gui_tree_state_apply(ORV_GUI_TREE *t, const ORV_GUI_TREE_STATE *s)
{
    if (!t || !s)
        return;
    char buf[PATH_BUF];
    // Children made by the expand callback are met by the next pass: one level each.
    for (int opened = 1; opened;) {
        opened = 0;
        // Fixed before the pass because expand_node can run the callback, which may add nodes;
        // those wait for the next pass. The loop ends with the first pass that opens nothing.
        int count = t->node_count;
        for (int i = 0; i < count; i++)
            if (!t->nodes[i].expanded && orv_gui_tree_node_path(t, i, buf, sizeof buf) == 0 && path_saved(s, buf))
                opened |= expand_node(t, i);
    }
    orv_gui_tree_rebuild(t);
    int sel = s->selected ? orv_gui_tree_find_by_path(t, s->selected) : -1;
    if (sel >= 0) {
        open_ancestors(t, sel);
        orv_gui_tree_rebuild(t);
        int row = row_of(t, sel);
        orv_gui_listbox_set_selected(t->ctx, t->listbox_id, row, 1);
        orv_gui_listbox_set_scroll_offset(t->ctx, t->listbox_id, row);
    }
    ORV_GUI_LISTBOX_DATA *ld = listbox(t);
    if (ld) {
        // Comes after the selection, so the saved scroll position wins over the scroll to the
        // selected row.
        ld->first_visible = limit_first(t, s->first_row);
        ld->h_scroll = s->h_scroll > 0 ? s->h_scroll : 0;
    }
    orv_gui_mark_dirty(t->ctx);
}

void orv_gui_tree_state_free(ORV_GUI_TREE_STATE *s)
{
    if (!s)
        return;
    for (int k = 0; k < s->expanded_count; k++)
        free(s->expanded[k]);
    free(s->selected);
    // Leaves an empty state with null pointers, which can be freed again or reused.
    memset(s, 0, sizeof *s);
}

// Ends a gesture and puts back the resting values, with no nodes and the middle zone. prev_left
// stays, as it follows the button and not the gesture.
static void reset_drag(ORV_GUI_TREE *t)
{
    t->drag_node = t->drop_target = -1;
    t->press_node = -1;
    t->dragging = 0;
    t->drop_zone = 1;
}

// A null callback turns dragging off, since the tick then returns at once. A gesture under way is
// dropped so that it cannot end in the new callback.
void orv_gui_tree_set_on_drop(ORV_GUI_TREE *t, ORV_GUI_TREE_DROP_CB on_drop, void *user)
{
    if (!t)
        return;
    t->on_drop = on_drop;
    t->drop_user = user;
    reset_drag(t);
}

/* The list box's rows box in canvas coordinates, its row height and bar width. */
static int rows_box(const ORV_GUI_TREE *t, float *x, float *y, float *w, float *h, float *rh)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox(t);
    if (!ld || !orv_gui_widget_screen_rect(t->ctx, t->listbox_id, x, y, w, h))
        return 0;
    *rh = ld->item_h > 0 ? ld->item_h : 20;
    // The scroll bar shows once the rows are taller than the box; its strip is cut off so that a
    // press there does not hit a row.
    if ((float)t->row_count * *rh > *h)
        *w -= t->ctx->style.scrollbar_size;
    return 1;
}

/* The node under the pointer and the zone within its row; -1 off the rows. */
static int hit(const ORV_GUI_TREE *t, float px, float py, int *zone)
{
    float x, y, w, h, rh;
    *zone = 1;
    if (!rows_box(t, &x, &y, &w, &h, &rh) || px < x || px >= x + w || py < y || py >= y + h)
        return -1;
    int r = listbox(t)->first_visible + (int)((py - y) / rh);
    if (r < 0 || r >= t->row_count || t->row_map[r] < 0)
        return -1;
    // The offset within the row picks the zone. With 20-pixel rows and the pointer 47 below the
    // top, the row is the third shown and the offset 7, under 8, so zone 0; an offset of 10 gives
    // 1 and one of 15 gives 2.
    float l = py - y - (float)(int)((py - y) / rh) * rh;
    *zone = l < 0.4f * rh ? 0 : l > 0.6f * rh ? 2 : 1;
    return t->row_map[r];
}

// Finds presses and releases by comparing the button with the last call, so it must run regularly
// while the view is shown. A press notes the node, movement starts the drag, and the release
// reports the drop.
void orv_gui_tree_tick(ORV_GUI_TREE *t)
{
    if (!t || !t->ctx || !t->on_drop)
        return;
    float px = (float)t->ctx->mouse_x, py = (float)t->ctx->mouse_y;
    int down = t->ctx->mouse_down & 1, zone;
    if (down && !t->prev_left) {
        int node = hit(t, px, py, &zone);
        reset_drag(t);
        if (node >= 0) {
            t->press_node = node;
            t->press_x = px, t->press_y = py;
        }
    } else if (down) {
        float dx = px - t->press_x, dy = py - t->press_y;
        // A drag starts 4 pixels from the press, compared as squares: a move of 2 and 3 gives 13
        // and remains a click, while 3 and 3 gives 18 and starts it.
        if (t->press_node >= 0 && !t->dragging && dx * dx + dy * dy >= 16) {
            t->dragging = 1;
            t->drag_node = t->press_node;
        }
        if (t->dragging) {
            t->drop_target = hit(t, px, py, &zone);
            t->drop_zone = zone;
        }
    } else if (t->prev_left) {
        // Uses the target found by the last tick with the button down. A drop off the rows or on
        // the dragged node itself is not reported.
        if (t->dragging && t->drag_node >= 0 && t->drop_target >= 0 && t->drag_node != t->drop_target)
            t->on_drop(t->drag_node, t->drop_target, t->drop_zone, t->drop_user);
        reset_drag(t);
    }
    t->prev_left = down;
}

// Draws the drop mark over the rows: a frame for onto, a line at the row's edge for before or
// after. It must be drawn after the list box to be seen.
void orv_gui_tree_draw_overlay(ORV_GUI_TREE *t)
{
    if (!t || !t->dragging || t->drop_target < 0)
        return;
    float x, y, w, h, rh;
    int row = row_of(t, t->drop_target);
    if (row < 0 || !rows_box(t, &x, &y, &w, &h, &rh))
        return;
    int first = listbox(t)->first_visible;
    if (row < first)
        return;
    float top = y + (float)(row - first) * rh;
    // A row not wholly inside the box gets no mark, so nothing is drawn over the neighbouring
    // widgets.
    if (top < y || top + rh > y + h)
        return;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(t->ctx, t->listbox_id);
    ALLEGRO_COLOR c = wg ? wg->theme.border_active : t->ctx->default_theme.border_active;
    float inset = t->ctx->style.item_selection_inset;
    float x1 = x + inset, x2 = x + w - inset;
    if (t->drop_zone == 1)
        al_draw_rectangle(x1 + 1, top + 1, x2 - 1, top + rh - 1, c, 2);
    else {
        // The line for "after" lies on the row's lower edge, which is also the upper edge of the
        // next row.
        float ly = t->drop_zone == 0 ? top : top + rh;
        al_draw_line(x1, ly, x2, ly, c, 2);
    }
}
