/* Trie variant of HASH_TABLE: keys are paths in a character tree over a
   fixed alphabet; characters outside it go through child 0. */
#include <inttypes.h>

#include "orv_hash_private.h"
#include "orv_log.h"

namespace {

// Stores each key as a path from the root, one node per character, with the value and a copy of
// the key on the node where the key ends. new_ht_trie builds the root and fills in the table's
// function pointers, which lead to the put, get, remove and search functions here. Puts of every
// type funnel into trie_put, typed gets into trie_get_typed. A node counts as a key only while
// is_leaf is set, and nb_keys follows that flag. Removals and failed puts end in prune, which
// clears path nodes that no longer serve a key.
enum WalkKind { WALK_PUT, WALK_PUT_PTR, WALK_GET, WALK_QUIET };

/* Child index of character `pos` of `key`, logging an out-of-alphabet one. */
size_t char_index(const HASH_TABLE *t, const char *key, size_t pos, WalkKind kind)
{
    // The signed subtraction turns a character below the offset into a huge size_t, so one
    // comparison catches both ends. With offset 97 and length 26, 'c' (99) gives 2, while 'A' (65)
    // gives -32, which wraps and falls back to child 0.
    size_t index = (size_t)((int64_t)(signed char)key[pos] - (int64_t)t->alphabet_offset);
    if (index < t->alphabet_length)
        return index;
    switch (kind) {
    case WALK_PUT:
        orv_log(LOG_ERR, "Invalid value %zu for charater at position %zu of %s, set to 0", index, pos, key);
        break;
    case WALK_PUT_PTR:
        orv_log(LOG_ERR, "Invalid value %zu for character at position %zu of %s, set to 0", index, pos, key);
        break;
    case WALK_GET:
        orv_log(LOG_DEBUG, "Invalid value %zu for charater at index %zu of %s, set to 0", index, pos, key);
        break;
    case WALK_QUIET:
        break;
    }
    // Keys that differ only in characters sent here share a path: with offset 97, "A" and "a" end
    // on the same node, and the later put replaces the earlier one.
    return 0;
}

/* Node the key leads to, or null when the path breaks. */
HASH_NODE *find(HASH_TABLE *t, const char *key, WalkKind kind)
{
    // The node found may be a mere stretch of path, so a caller that wants a key must still test
    // is_leaf.
    HASH_NODE *node = t->root;
    for (size_t i = 0; node && key[i]; i++)
        node = node->children[char_index(t, key, i, kind)];
    return node;
}

bool has_children(const HASH_NODE *n)
{
    for (uint64_t i = 0; i < n->alphabet_length; i++)
        if (n->children[i])
            return true;
    return false;
}

size_t child_count(const HASH_NODE *n)
{
    size_t c = 0;
    for (uint64_t i = 0; i < n->alphabet_length; i++)
        c += n->children[i] != nullptr;
    return c;
}

/* Releases a leaf's value and key copy, leaving a plain path node. */
void release_value(HASH_NODE *n)
{
    // is_leaf and nb_keys are left to the caller. A HASH_PTR value without a destroy_func is not
    // freed and stays with whoever put it.
    if (n->type == HASH_STRING)
        free(n->data.string);
    else if (n->type == HASH_PTR && n->destroy_func && n->data.ptr)
        n->destroy_func(n->data.ptr);
    free(n->key);
    n->key = nullptr;
    n->type = 0;
    n->data.ptr = nullptr;
    n->destroy_func = nullptr;
    n->duplicate_func = nullptr;
}

/* After a removal or a failed put: destroys the branch of `key` below the
   deepest node on its path that is the root, a leaf or a fork, when the last
   node the path reaches ends no key and leads nowhere. */
void prune(HASH_TABLE *t, const char *key)
{
    // The caller must have cleared is_leaf on the key's node first. With "car" and "cat" stored,
    // removing "cat" cuts below the "a" node, a fork, so only "t" goes. Were "cat" the sole key,
    // the cut would be at the root and the whole branch from "c" would go.
    HASH_NODE *node = t->root;
    HASH_NODE *cut_parent = nullptr;
    size_t cut_index = 0;
    for (size_t i = 0; key[i]; i++) {
        size_t index = char_index(t, key, i, WALK_QUIET);
        HASH_NODE *next = node->children[index];
        // A failed put can leave the path unfinished, so the walk ends at the last node that
        // exists.
        if (!next)
            break;
        if (node == t->root || node->is_leaf || child_count(node) > 1) {
            cut_parent = node;
            cut_index = index;
        }
        node = next;
    }
    if (node == t->root || node->is_leaf || has_children(node) || !cut_parent)
        return;
    _ht_node_destroy(cut_parent->children[cut_index]);
    // The slot must be cleared, or later walks would follow a pointer to a destroyed node.
    cut_parent->children[cut_index] = nullptr;
}

// Carries any kind of value to trie_put, where type decides which fields are read. With
// take_string set, owned is stored as it is; otherwise string is copied.
struct Value {
    int type;
    int64_t ival;
    double fval;
    const char *string;
    char *owned;
    bool take_string;
    void *ptr;
    ht_destroy_func destroy_func;
    ht_duplicate_func duplicate_func;
};

int trie_put(HASH_TABLE *t, const char *key, const Value &v, WalkKind kind)
{
    // An empty key would end on the root and make it a leaf, so it is refused.
    if (!key[0] || !t->root) {
        orv_log(LOG_ERR, "Could not get a new node in table %p with key %s", (void *)t, key);
        return 0;
    }
    HASH_NODE *node = t->root;
    for (size_t i = 0; key[i]; i++) {
        size_t index = char_index(t, key, i, kind);
        if (!node->children[index]) {
            HASH_NODE *child = ht_new_node(nullptr, t->alphabet_length);
            if (!child) {
                orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "node->children[index]", __LINE__,
                        __FILE__);
                // Nodes made earlier in this call belong to no key yet, so they are taken away
                // again.
                prune(t, key);
                return 0;
            }
            child->key_id = key[i];
            node->children[index] = child;
        }
        node = node->children[index];
    }
    int was_leaf = node->is_leaf;
    // The old value goes before the new one is built, so a put that fails after this point loses
    // the former entry too, and the count is lowered for it below.
    if (was_leaf)
        release_value(node);
    // Stays 0 until the value is complete, because prune spares leaves and would keep a half-made
    // node.
    node->is_leaf = 0;
    bool ok = true;
    node->key = strdup(key);
    if (!node->key) {
        orv_log(LOG_ERR, "strdup failure for key [%s]", key);
        ok = false;
    }
    if (ok) {
        switch (v.type) {
        case HASH_INT: node->data.ival = v.ival; break;
        case HASH_DOUBLE: node->data.fval = v.fval; break;
        case HASH_STRING:
            if (v.take_string) {
                // The buffer itself now belongs to the node and release_value will free() it, so
                // it must come from malloc or its kin. When the put fails before this, the buffer
                // is not freed here.
                node->data.string = v.owned;
            } else if (v.string) {
                node->data.string = strdup(v.string);
                if (!node->data.string) {
                    orv_log(LOG_ERR, "strdup failure for value at key [%s]", key);
                    ok = false;
                }
            } else {
                node->data.string = nullptr;
            }
            break;
        case HASH_PTR:
            node->data.ptr = v.ptr;
            node->destroy_func = v.destroy_func;
            node->duplicate_func = v.duplicate_func;
            break;
        }
    }
    if (!ok) {
        free(node->key);
        node->key = nullptr;
        node->type = 0;
        if (was_leaf)
            t->nb_keys--;
        prune(t, key);
        return 0;
    }
    node->type = v.type;
    node->is_leaf = 1;
    // Overwriting a key, even with another type, leaves the number of keys as it was.
    if (!was_leaf)
        t->nb_keys++;
    return 1;
}

int trie_put_int(HASH_TABLE *t, const char *key, int64_t value)
{
    Value v{};
    v.type = HASH_INT;
    v.ival = value;
    return trie_put(t, key, v, WALK_PUT);
}

int trie_put_double(HASH_TABLE *t, const char *key, double value)
{
    Value v{};
    v.type = HASH_DOUBLE;
    v.fval = value;
    return trie_put(t, key, v, WALK_PUT);
}

int trie_put_ptr(HASH_TABLE *t, const char *key, void *ptr, ht_destroy_func d, ht_duplicate_func dup)
{
    Value v{};
    v.type = HASH_PTR;
    v.ptr = ptr;
    v.destroy_func = d;
    v.duplicate_func = dup;
    return trie_put(t, key, v, WALK_PUT_PTR);
}

int trie_put_string(HASH_TABLE *t, const char *key, const char *string)
{
    Value v{};
    v.type = HASH_STRING;
    v.string = string;
    return trie_put(t, key, v, WALK_PUT);
}

int trie_put_string_ptr(HASH_TABLE *t, const char *key, char *string)
{
    Value v{};
    v.type = HASH_STRING;
    v.owned = string;
    v.take_string = true;
    return trie_put(t, key, v, WALK_PUT);
}

HASH_NODE *trie_get_node(HASH_TABLE *t, const char *key)
{
    if (!key[0] || !t->root)
        return nullptr;
    return find(t, key, WALK_GET);
}

// Gives null for a missing key, a bare path node and a type clash alike; only the clash is logged
// as an error. clash_text is a format that must take two strings, the key and then the name of the
// type found.
HASH_NODE *trie_get_typed(HASH_TABLE *t, const char *key, int type, const char *clash_text)
{
    HASH_NODE *n = trie_get_node(t, key);
    if (!n || !n->is_leaf)
        return nullptr;
    if (n->type != type) {
        orv_log(LOG_ERR, clash_text, key, ht_node_type(n));
        return nullptr;
    }
    return n;
}

int trie_get_int(HASH_TABLE *t, const char *key, int64_t *value)
{
    HASH_NODE *n = trie_get_typed(t, key, HASH_INT, "Can't get key[\"%s\"] of type HASH_INT, key is type %s");
    if (!n)
        return 0;
    *value = n->data.ival;
    return 1;
}

int trie_get_double(HASH_TABLE *t, const char *key, double *value)
{
    HASH_NODE *n = trie_get_typed(t, key, HASH_DOUBLE, "Can't get key[\"%s\"] of type HASH_DOUBLE, key is type %s");
    if (!n)
        return 0;
    *value = n->data.fval;
    return 1;
}

int trie_get_ptr(HASH_TABLE *t, const char *key, void **ptr)
{
    HASH_NODE *n = trie_get_typed(t, key, HASH_PTR, "Can't get key[\"%s\"] of type HASH_PTR , key is type %s");
    if (!n)
        return 0;
    *ptr = n->data.ptr;
    return 1;
}

// Hands out the stored pointer, not a copy. It may be null, and it dangles once the key is
// overwritten or removed.
int trie_get_string(HASH_TABLE *t, const char *key, char **string)
{
    HASH_NODE *n = trie_get_typed(t, key, HASH_STRING, "Can't get key[\"%s\"] of type HASH_STRING, key is type %s");
    if (!n)
        return 0;
    *string = n->data.string;
    return 1;
}

int trie_remove(HASH_TABLE *t, const char *key)
{
    if (!key[0] || !t->root)
        return 0;
    HASH_NODE *n = find(t, key, WALK_PUT);
    if (!n || !n->is_leaf)
        return 0;
    release_value(n);
    // Must come before prune, which would otherwise take the node for a live key and leave the
    // branch standing.
    n->is_leaf = 0;
    t->nb_keys--;
    prune(t, key);
    return 1;
}

void search_rec(HASH_NODE *n, ht_match_func match, LIST *out)
{
    // A node is tested before its children and the children go by rising index, so "car" is listed
    // ahead of "cart".
    if (n->is_leaf && n->key && match(n) == 1) {
        char *copy = strdup(n->key);
        // Once pushed, the copy belongs to the list, which gets free as its destructor; only a
        // copy that was not accepted is freed here.
        if (!copy || !list_push(out, copy, free))
            free(copy);
    }
    for (uint64_t i = 0; i < n->alphabet_length; i++)
        if (n->children[i])
            search_rec(n->children[i], match, out);
}

LIST *trie_search(HASH_TABLE *t, ht_match_func match)
{
    if (!t->root)
        return nullptr;
    LIST *result = new_generic_list(0);
    if (!result)
        return nullptr;
    search_rec(t->root, match, result);
    if (!result->start)
        list_destroy(&result);
    return result;
}

void print_rec(HASH_NODE *n)
{
    if (n->is_leaf) {
        printf("key: %s, val: ", n->key ? n->key : "");
        switch (n->type) {
        case HASH_INT: printf("int: %" PRId64, n->data.ival); break;
        case HASH_DOUBLE: printf("double: %f", n->data.fval); break;
        case HASH_STRING: printf("%s", n->data.string ? n->data.string : "(null)"); break;
        case HASH_PTR: printf("ptr: %p", n->data.ptr); break;
        default: printf("unknwow type %d", n->type); break;
        }
        printf("\n");
    }
    for (uint64_t i = 0; i < n->alphabet_length; i++)
        if (n->children[i])
            print_rec(n->children[i]);
}

void trie_print(HASH_TABLE *t)
{
    if (t->root)
        print_rec(t->root);
}

int trie_empty(HASH_TABLE *t)
{
    // The new root is made before the old tree is touched, so a failed allocation leaves the table
    // and its keys whole.
    HASH_NODE *fresh = ht_new_node(nullptr, t->alphabet_length);
    if (!fresh)
        return 0;
    _ht_node_destroy(t->root);
    t->root = fresh;
    t->nb_keys = 0;
    return 1;
}

// Clears the caller's pointer, so a second call with it logs an error and gives 0 instead of
// freeing twice.
int trie_destroy(HASH_TABLE **table)
{
    if (!*table) {
        orv_log(LOG_ERR, "Can't destroy table: already NULL");
        return 0;
    }
    _ht_node_destroy((*table)->root);
    free(*table);
    *table = nullptr;
    return 1;
}

// A max_items of 0 or of (size_t)-1 means no limit.
bool room(const LIST *l) { return l->max_items == 0 || l->max_items == (size_t)-1 || l->item_count < l->max_items; }

/* Leaves below `n`, children first and `n` itself last. */
void completion_rec(HASH_NODE *n, LIST *out)
{
    // room is asked again at each step because the recursion fills the same list. Longer keys come
    // first here: "cart" is listed ahead of "car".
    for (uint64_t i = 0; i < n->alphabet_length && room(out); i++)
        if (n->children[i])
            completion_rec(n->children[i], out);
    if (n->is_leaf && n->key && room(out)) {
        char *copy = strdup(n->key);
        if (!copy || !list_push(out, copy, free))
            free(copy);
    }
}

} // namespace

LIST *ht_trie_completion(HASH_TABLE *t, const char *keybud, size_t max_results)
{
    if (!t->root)
        return nullptr;
    LIST *result = new_generic_list((ssize_t)max_results);
    if (!result)
        return nullptr;
    HASH_NODE *at = keybud[0] ? find(t, keybud, WALK_GET) : nullptr;
    if (at) {
        // The prefix itself heads the list and takes one of the max_results places, whether or not
        // it is a key.
        char *copy = strdup(keybud);
        if (copy && list_push(result, copy, free))
            completion_rec(at, result);
        else
            free(copy);
    } else {
        // Reached for an empty keybud or one whose path breaks: the list then offers the possible
        // first characters, one string for each child of the root.
        for (uint64_t i = 0; i < t->alphabet_length && room(result); i++) {
            if (!t->root->children[i])
                continue;
            char *first = (char *)calloc(2, 1);
            if (!first)
                break;
            // Undoes the subtraction in char_index: with offset 97, child 2 gives "c". The second
            // byte from calloc ends the string.
            first[0] = (char)(t->alphabet_offset + i);
            if (!list_push(result, first, free))
                free(first);
        }
    }
    if (!result->start)
        list_destroy(&result);
    return result;
}

extern "C" HASH_TABLE *new_ht_trie(size_t alphabet_length, size_t alphabet_offset)
{
    HASH_TABLE *table;
    ORV_CALLOC(table, 1, HASH_TABLE);
    if (!table) {
        orv_log(LOG_ERR, "Error allocating HASH_TABLE *table");
        return nullptr;
    }
    table->alphabet_length = alphabet_length;
    table->alphabet_offset = alphabet_offset;
    table->mode = HASH_TRIE;
    // An alphabet of length 0 gets no root and so fails like an allocation error, with the table
    // freed again.
    table->root = alphabet_length ? ht_new_node(nullptr, alphabet_length) : nullptr;
    if (!table->root) {
        orv_log(LOG_ERR, "Couldn't allocate new_ht_trie with alphabet_length of %zu and alphabet offset of %zu",
                alphabet_length, alphabet_offset);
        free(table);
        return nullptr;
    }
    table->get_node = trie_get_node;
    table->put_int = trie_put_int;
    table->put_double = trie_put_double;
    table->put_ptr = trie_put_ptr;
    table->put_string = trie_put_string;
    table->put_string_ptr = trie_put_string_ptr;
    table->get_int = trie_get_int;
    table->get_double = trie_get_double;
    table->get_ptr = trie_get_ptr;
    table->get_string = trie_get_string;
    table->remove = trie_remove;
    table->search = trie_search;
    table->empty = trie_empty;
    table->destroy = trie_destroy;
    table->print = trie_print;
    return table;
}
