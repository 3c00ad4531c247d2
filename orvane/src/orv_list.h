/* Doubly linked list of payload pointers with an optional item cap. */
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LIST_NODE {
    void *ptr;
    void (*destructor)(void *ptr);
    struct LIST_NODE *next;
    struct LIST_NODE *prev;
} LIST_NODE;

typedef struct LIST {
    size_t item_count;
    size_t max_items; /* 0 or (size_t)-1: no cap */
    LIST_NODE *start;
    LIST_NODE *end;
} LIST;

/* int f(new payload, payload in the list): negative when new goes before. */
typedef int (*list_comparator)(const void *a, const void *b);
typedef void (*list_destructor)(void *ptr);

LIST *new_generic_list(ssize_t max_items);
LIST_NODE *new_list_node(void *ptr, list_destructor destructor);
int list_push(LIST *list, void *ptr, list_destructor destructor);
int list_unshift(LIST *list, void *ptr, list_destructor destructor);
int list_push_sorted(LIST *list, void *ptr, list_comparator comparator, list_destructor destructor);
int list_unshift_sorted(LIST *list, void *ptr, list_comparator comparator, list_destructor destructor);
void *list_pop_f(LIST *list);
void *list_shift_f(LIST *list, const char *file, size_t line);
void *remove_list_node_f(LIST *list, LIST_NODE *node);
int list_node_push(LIST *list, LIST_NODE *node);
int list_node_unshift(LIST *list, LIST_NODE *node);
LIST_NODE *list_node_pop(LIST *list);
LIST_NODE *list_node_shift(LIST *list);
LIST_NODE *list_search(LIST *list, const void *ptr);
LIST_NODE *list_search_with_f(LIST *list, int (*checkfunk)(void *ptr));
int list_empty(LIST *list);
int list_empty_with_f(LIST *list, list_destructor free_fnct);
int list_destroy(LIST **list);

#ifdef __cplusplus
}
#endif

#define list_shift(list) list_shift_f((list), __FILE__, __LINE__)

/* Walks a list front to back; `node` may be removed inside the body. */
#define list_foreach(node, list)                                                                   \
    for (LIST_NODE *node = (list)->start, *node##_next_ = node ? node->next : NULL; node;           \
         node = node##_next_, node##_next_ = node ? node->next : NULL)
