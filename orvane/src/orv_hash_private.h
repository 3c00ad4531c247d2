/* Shared between the bucket and trie halves of the hash table module. */
#pragma once

#include "orv_hash.h"

/* A node without value; `key` (may be null) is copied; `alphabet_length`
   children slots when non-zero. Null after logging on allocation failure. */
HASH_NODE *ht_new_node(const char *key, size_t alphabet_length);

LIST *ht_trie_completion(HASH_TABLE *table, const char *keybud, size_t max_results);
