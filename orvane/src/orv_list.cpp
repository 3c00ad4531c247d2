/* Doubly linked list; no lock, owners that share one hold their own. */
#include "orv_list.h"

#include "orv_log.h"

namespace {

// Keeps a doubly linked list whose nodes hold payload pointers, each with an optional destructor.
// Inserts check the cap, make or take a node and pass it to a link helper; removals of single
// nodes go through unlink_node, so the end pointers and item_count change together. Removal hands
// back the payload or node without running the destructor, which happens when the list is emptied
// or destroyed. When an insert fails, the payload or node stays with the caller.
bool list_full(const LIST *list)
{
    if (list->max_items != 0 && list->item_count >= list->max_items) {
        orv_log(LOG_ERR, "list is full");
        return true;
    }
    return false;
}

void link_at_end(LIST *list, LIST_NODE *node)
{
    node->next = nullptr;
    node->prev = list->end;
    if (list->end)
        list->end->next = node;
    else
        list->start = node;
    list->end = node;
    list->item_count++;
}

void link_at_start(LIST *list, LIST_NODE *node)
{
    node->prev = nullptr;
    node->next = list->start;
    if (list->start)
        list->start->prev = node;
    else
        list->end = node;
    list->start = node;
    list->item_count++;
}

/* Links `node` right after `at` (which is in the list). */
void link_after(LIST *list, LIST_NODE *at, LIST_NODE *node)
{
    // The last node has no successor to relink, and list->end has to move, so link_at_end takes
    // this case.
    if (at == list->end) {
        link_at_end(list, node);
        return;
    }
    node->prev = at;
    node->next = at->next;
    // at->next still names the old successor here; overwriting it first would lose that node.
    at->next->prev = node;
    at->next = node;
    list->item_count++;
}

void link_before(LIST *list, LIST_NODE *at, LIST_NODE *node)
{
    if (at == list->start) {
        link_at_start(list, node);
        return;
    }
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
    list->item_count++;
}

// The node must belong to this list, which is not tested. In A, B, C, removing B joins A and C,
// and removing A makes B the start.
void unlink_node(LIST *list, LIST_NODE *node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        list->start = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->end = node->prev;
    // A node handed back by list_node_pop or list_node_shift thus keeps no links into the list it
    // left.
    node->next = node->prev = nullptr;
    if (list->item_count > 0)
        list->item_count--;
    if (list->item_count == 0)
        list->start = list->end = nullptr;
}

/* Checks shared by the payload insertions; makes the node. */
LIST_NODE *node_for_insert(LIST *list, void *ptr, list_destructor destructor)
{
    if (list_full(list))
        return nullptr;
    LIST_NODE *node = new_list_node(ptr, destructor);
    if (!node)
        orv_log(LOG_ERR, "Couldn't allocate new node");
    return node;
}

// Runs either each node's own destructor or fn for all payloads; with a null fn the nodes are
// freed and the payloads left alone.
int empty_with(LIST *list, bool own_destructors, list_destructor fn)
{
    LIST_NODE *node = list->start;
    while (node) {
        // Read before the node is freed. list->start keeps naming a freed node until the loop
        // ends, so a destructor must not use this list.
        LIST_NODE *next = node->next;
        list_destructor d = own_destructors ? node->destructor : fn;
        if (d && node->ptr)
            d(node->ptr);
        free(node);
        node = next;
    }
    list->item_count = 0;
    list->start = list->end = nullptr;
    return 1;
}

} // namespace

// The return leaves the function that uses the macro, and the do-while wrapper makes it a single
// statement that fits after an if without braces.
#define LIST_GUARD(expr, text, ret)                                                                \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", #expr, __LINE__, __FILE__);  \
            orv_log(LOG_ERR, text);                                                                \
            return ret;                                                                            \
        }                                                                                          \
    } while (0)

extern "C" LIST *new_generic_list(ssize_t max_items)
{
    LIST *list;
    ORV_CALLOC(list, 1, LIST);
    ORV_ASSERT(list, nullptr);
    // An argument of -1 becomes the largest size_t, which item_count does not reach in practice,
    // so it acts as no cap.
    list->max_items = (size_t)max_items;
    return list;
}

extern "C" LIST_NODE *new_list_node(void *ptr, list_destructor destructor)
{
    LIST_NODE *node;
    ORV_CALLOC(node, 1, LIST_NODE);
    if (!node) {
        orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "node", __LINE__, __FILE__);
        orv_log(LOG_ERR, "Error allocating node for ptr %p", ptr);
        return nullptr;
    }
    node->ptr = ptr;
    node->destructor = destructor;
    return node;
}

extern "C" int list_push(LIST *list, void *ptr, list_destructor destructor)
{
    LIST_GUARD(list, "invalid list: NULL", 0);
    LIST_GUARD(ptr, "invalid ptr: NULL", 0);
    LIST_NODE *node = node_for_insert(list, ptr, destructor);
    if (!node)
        return 0;
    link_at_end(list, node);
    return 1;
}

extern "C" int list_unshift(LIST *list, void *ptr, list_destructor destructor)
{
    LIST_GUARD(list, "invalid list: NULL", 0);
    LIST_GUARD(ptr, "invalid ptr: NULL", 0);
    LIST_NODE *node = node_for_insert(list, ptr, destructor);
    if (!node)
        return 0;
    link_at_start(list, node);
    return 1;
}

// The list must already be in the comparator's order. Adding 3 to 1, 3, 3, 5 steps back over 5 and
// links after the second 3, where the result is 0. A payload smaller than all others runs off the
// front and becomes the start.
extern "C" int list_push_sorted(LIST *list, void *ptr, list_comparator comparator, list_destructor destructor)
{
    LIST_GUARD(list, "invalid list: NULL", 0);
    LIST_GUARD(ptr, "invalid ptr: NULL", 0);
    LIST_GUARD(comparator, "invalid comparator: NULL", 0);
    LIST_NODE *newnode = node_for_insert(list, ptr, destructor);
    if (!newnode)
        return 0;
    // From the end backwards: a new payload lands after its equals.
    LIST_NODE *at = list->end;
    while (at && comparator(ptr, at->ptr) < 0)
        at = at->prev;
    if (at)
        link_after(list, at, newnode);
    else
        link_at_start(list, newnode);
    return 1;
}

// Needs the same sorted order as list_push_sorted. Adding 3 to 1, 3, 3, 5 passes 1 and links
// before the first 3.
extern "C" int list_unshift_sorted(LIST *list, void *ptr, list_comparator comparator, list_destructor destructor)
{
    LIST_GUARD(list, "invalid list: NULL", 0);
    LIST_GUARD(ptr, "invalid ptr: NULL", 0);
    LIST_GUARD(comparator, "invalid comparator: NULL", 0);
    LIST_NODE *newnode = node_for_insert(list, ptr, destructor);
    if (!newnode)
        return 0;
    // From the start forwards: a new payload lands before its equals.
    LIST_NODE *at = list->start;
    while (at && comparator(ptr, at->ptr) > 0)
        at = at->next;
    if (at)
        link_before(list, at, newnode);
    else
        link_at_end(list, newnode);
    return 1;
}

// The node is freed and its destructor dropped uncalled, so the payload is now the caller's. Null
// means an empty list, or a node that was linked in with a null payload.
extern "C" void *list_pop_f(LIST *list)
{
    LIST_GUARD(list, "invalid list: NULL", nullptr);
    if (!list->end)
        return nullptr;
    LIST_NODE *node = list->end;
    void *ptr = node->ptr;
    unlink_node(list, node);
    free(node);
    return ptr;
}

extern "C" void *list_shift_f(LIST *list, const char *file, size_t line)
{
    // Written out instead of using LIST_GUARD because the message carries the caller's file and
    // line, which the list_shift macro supplies.
    if (!list) {
        orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "list", __LINE__, __FILE__);
        orv_log(LOG_ERR, "%s:%zu: invalid list: NULL", file ? file : "NULL", line);
        return nullptr;
    }
    if (!list->start)
        return nullptr;
    LIST_NODE *node = list->start;
    void *ptr = node->ptr;
    unlink_node(list, node);
    free(node);
    return ptr;
}

// The node is freed here and must not be used again; list_foreach copes because it reads the next
// node before its body runs.
extern "C" void *remove_list_node_f(LIST *list, LIST_NODE *node)
{
    LIST_GUARD(list, "can't remove from NULL list", nullptr);
    LIST_GUARD(list->start, "can't remove from NULL list->start", nullptr);
    LIST_GUARD(list->end, "can't remove from NULL list->end", nullptr);
    LIST_GUARD(node, "can't remove from NULL node", nullptr);
    void *ptr = node->ptr;
    unlink_node(list, node);
    free(node);
    return ptr;
}

// The node must not be linked in another list, since its next and prev are overwritten.
extern "C" int list_node_push(LIST *list, LIST_NODE *node)
{
    LIST_GUARD(list, "invalid list: NULL", 0);
    LIST_GUARD(node, "invalid node: NULL", 0);
    if (list_full(list))
        return 0;
    link_at_end(list, node);
    return 1;
}

extern "C" int list_node_unshift(LIST *list, LIST_NODE *node)
{
    LIST_GUARD(list, "invalid list: NULL", 0);
    LIST_GUARD(node, "invalid node: NULL", 0);
    if (list_full(list))
        return 0;
    link_at_start(list, node);
    return 1;
}

// Unlike with list_pop_f, the node survives with its payload and destructor, and the caller has to
// free it or link it in again.
extern "C" LIST_NODE *list_node_pop(LIST *list)
{
    LIST_GUARD(list, "invalid list: NULL", nullptr);
    LIST_NODE *node = list->end;
    if (node)
        unlink_node(list, node);
    return node;
}

extern "C" LIST_NODE *list_node_shift(LIST *list)
{
    LIST_GUARD(list, "invalid list: NULL", nullptr);
    LIST_NODE *node = list->start;
    if (node)
        unlink_node(list, node);
    return node;
}

// Compares addresses, not contents; a payload stored twice is found at the node nearer the start.
extern "C" LIST_NODE *list_search(LIST *list, const void *ptr)
{
    ORV_ASSERT(list, nullptr);
    for (LIST_NODE *node = list->start; node; node = node->next)
        if (node->ptr == ptr)
            return node;
    return nullptr;
}

extern "C" LIST_NODE *list_search_with_f(LIST *list, int (*checkfunk)(void *ptr))
{
    ORV_ASSERT(list, nullptr);
    ORV_ASSERT(checkfunk, nullptr);
    for (LIST_NODE *node = list->start; node; node = node->next)
        if (checkfunk(node->ptr))
            return node;
    return nullptr;
}

extern "C" int list_empty(LIST *list)
{
    LIST_GUARD(list, "list is NULL", 0);
    return empty_with(list, true, nullptr);
}

extern "C" int list_empty_with_f(LIST *list, list_destructor free_fnct)
{
    LIST_GUARD(list, "list is NULL", 0);
    return empty_with(list, false, free_fnct);
}

// Clears the caller's pointer, so a second call with the same variable fails the guard and returns
// 0.
extern "C" int list_destroy(LIST **list)
{
    LIST_GUARD(list && (*list), "list already destroyed", 0);
    empty_with(*list, true, nullptr);
    free(*list);
    *list = nullptr;
    return 1;
}
