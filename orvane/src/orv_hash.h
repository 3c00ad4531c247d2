/* Associative tables of typed values under text keys (bucket or trie
   variant behind one operation table) and the MurmurHash3 functions. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orv_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Type values are the single bits 1, 2, 4 and 8, and the mode values below start at 128, so
   neither group overlaps the other: HASH_STRING | HASH_TRIE is 260 and still splits cleanly. */
#define HASH_INT 1
#define HASH_DOUBLE 2
#define HASH_STRING 4
#define HASH_PTR 8

#define HASH_CLASSIC 128
#define HASH_TRIE 256

typedef void (*ht_destroy_func)(void *ptr);
typedef void *(*ht_duplicate_func)(void *ptr);

typedef struct HASH_NODE {
    char *key;             /* owned copy; null for number keys and inner trie nodes */
    char key_id;           /* trie: the character this node stands for */
    uint64_t hash_value;   /* first word of the key hash, or the caller's number */
    int type;              /* HASH_INT / HASH_DOUBLE / HASH_STRING / HASH_PTR */
    /* The members share the same storage, so read type first and use only the member that fits it.
       An ival of 1 read as fval would come out as about 4.9e-324, not 1.0. */
    union {
        int64_t ival;
        double fval;
        char *string;
        void *ptr;
    } data;
    ht_destroy_func destroy_func;
    ht_duplicate_func duplicate_func;
    int is_leaf;
    int need_rehash;
    /* Destroying a node also releases its children, so a pointer to a descendant must not be used
       after that. */
    struct HASH_NODE **children;
    uint64_t alphabet_length;
} HASH_NODE;

typedef struct HASH_TABLE HASH_TABLE;

/* The callback receives the whole node. Its key is null for an entry stored under a number, so
   test key before comparing text. */
typedef int (*ht_match_func)(HASH_NODE *node);

struct HASH_TABLE {
    uint64_t size;
    uint64_t nb_keys;
    /* As wide as the seed of MurmurHash3_x64_128. The x86 variants take 32 bits, so 0x100000001
       passed to them would be cut to 1. */
    uint64_t seed;
    LIST **hash_table;
    HASH_NODE *root;
    uint64_t alphabet_length;
    uint64_t alphabet_offset;
    int mode;
    /* C passes no implicit object, so the table is named twice, as in table->get_int(table, key,
       &value). Both must be the same table, or one variant's function would run on storage built
       for the other. */
    HASH_NODE *(*get_node)(HASH_TABLE *table, const char *key);
    int (*put_int)(HASH_TABLE *table, const char *key, int64_t value);
    int (*put_double)(HASH_TABLE *table, const char *key, double value);
    int (*put_ptr)(HASH_TABLE *table, const char *key, void *ptr, ht_destroy_func destroy_func,
                   ht_duplicate_func duplicate_func);
    int (*put_string)(HASH_TABLE *table, const char *key, const char *string);
    int (*put_string_ptr)(HASH_TABLE *table, const char *key, char *string);
    int (*get_int)(HASH_TABLE *table, const char *key, int64_t *value);
    int (*get_double)(HASH_TABLE *table, const char *key, double *value);
    int (*get_ptr)(HASH_TABLE *table, const char *key, void **ptr);
    int (*get_string)(HASH_TABLE *table, const char *key, char **string);
    int (*remove)(HASH_TABLE *table, const char *key);
    LIST *(*search)(HASH_TABLE *table, ht_match_func match);
    int (*empty)(HASH_TABLE *table);
    int (*destroy)(HASH_TABLE **table);
    void (*print)(HASH_TABLE *table);
};

HASH_TABLE *new_ht(size_t size);
HASH_TABLE *new_ht_trie(size_t alphabet_length, size_t alphabet_offset);

int ht_put_int(HASH_TABLE *table, const char *key, int64_t value);
int ht_put_double(HASH_TABLE *table, const char *key, double value);
int ht_put_ptr(HASH_TABLE *table, const char *key, void *ptr, ht_destroy_func destroy_func,
               ht_duplicate_func duplicate_func);
int ht_put_string(HASH_TABLE *table, const char *key, const char *string);
int ht_put_string_ptr(HASH_TABLE *table, const char *key, char *string);
int ht_get_int(HASH_TABLE *table, const char *key, int64_t *value);
int ht_get_double(HASH_TABLE *table, const char *key, double *value);
int ht_get_ptr(HASH_TABLE *table, const char *key, void **ptr);
int ht_get_string(HASH_TABLE *table, const char *key, char **string);
HASH_NODE *ht_get_node(HASH_TABLE *table, const char *key);
int ht_remove(HASH_TABLE *table, const char *key);
LIST *ht_search(HASH_TABLE *table, ht_match_func match);
int empty_ht(HASH_TABLE *table);
int destroy_ht(HASH_TABLE **table);
void ht_print(HASH_TABLE *table);
const char *ht_node_type(HASH_NODE *node);

/* The number takes the place of a text hash: an entry under 42 has hash_value 42 and a null key. */
HASH_NODE *ht_get_node_ex(HASH_TABLE *table, size_t number);
int ht_get_ptr_ex(HASH_TABLE *table, size_t number, void **ptr);
int ht_put_ptr_ex(HASH_TABLE *table, size_t number, void *ptr, ht_destroy_func destroy_func,
                  ht_duplicate_func duplicate_func);
int ht_remove_ex(HASH_TABLE *table, size_t number);

LIST *ht_get_completion_list(HASH_TABLE *table, const char *keybud, size_t max_results);

int ht_get_table_collision_percentage(HASH_TABLE *table);
size_t ht_get_optimal_size(HASH_TABLE *table);
/* Takes the address of the caller's pointer so that the pointer itself can be replaced; other
   copies of it are not updated. */
int ht_resize(HASH_TABLE **table, size_t size);
int ht_optimize(HASH_TABLE **table);
HASH_TABLE *ht_duplicate(HASH_TABLE *table);

int is_prime(uint64_t n);
uint64_t next_prime(uint64_t n);

/* The caller supplies the output buffer: 4 bytes here, 16 for each 128-bit variant. Those two give
   different results for the same input, so their hashes can't be mixed. */
void MurmurHash3_x86_32(const void *key, size_t len, uint32_t seed, void *out);
void MurmurHash3_x86_128(const void *key, size_t len, uint32_t seed, void *out);
void MurmurHash3_x64_128(const void *key, size_t len, uint64_t seed, void *out);

/* Releases a node's value, key copy and children, then the node. */
void _ht_node_destroy(HASH_NODE *node);

#ifdef __cplusplus
}
#endif
