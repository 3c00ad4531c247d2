/* Bucket tables, the generic entry points, primes and MurmurHash3. */
#include "orv_hash.h"

#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "orv_hash_private.h"
#include "orv_log.h"

/* ------------------------------------------------------------------ */
/* MurmurHash3                                                         */

namespace {

// r must stay between 1 and 31, since with 0 the right shift would be by the full width, which C++
// leaves undefined. The same holds for rotl64 with 1 to 63.
inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
inline uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Builds the word byte by byte, lowest first, so the key may start at an unaligned address and the
// value doesn't depend on the machine's byte order.
inline uint32_t load32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline uint64_t load64(const uint8_t *p) { return (uint64_t)load32(p) | (uint64_t)load32(p + 4) << 32; }

// Final mix that spreads each input bit over the word. Xor-shifts and odd multipliers can be
// undone, so two different inputs never give the same output.
inline uint32_t fmix32(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bU;
    h ^= h >> 13;
    h *= 0xc2b2ae35U;
    h ^= h >> 16;
    return h;
}

inline uint64_t fmix64(uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

/* Little-endian value of the n (< 8) bytes at p. */
inline uint64_t load_tail(const uint8_t *p, size_t n)
{
    // Starts at the last byte and shifts it up, so the first byte ends lowest: bytes 01 02 03 give
    // 0x030201. With n 0 the result is 0.
    uint64_t v = 0;
    for (size_t i = n; i > 0; i--)
        v = (v << 8) | p[i - 1];
    return v;
}

} // namespace

// Writes 4 bytes to out. Whole 4-byte blocks are mixed in turn, then the remaining 1 to 3 bytes,
// then the length. The constants and their order define the hash, so changing one changes the
// value for the keys.
extern "C" void MurmurHash3_x86_32(const void *key, size_t len, uint32_t seed, void *out)
{
    const uint8_t *data = (const uint8_t *)key;
    const size_t nblocks = len / 4;
    const uint32_t c1 = 0xcc9e2d51U, c2 = 0x1b873593U;
    uint32_t h1 = seed;
    for (size_t i = 0; i < nblocks; i++) {
        uint32_t k1 = load32(data + i * 4);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64U;
    }
    // A tail word goes through the same multiplies and rotation as a block but skips the rotation
    // and addition on h1 that follow a full block.
    size_t rest = len & 3;
    if (rest) {
        uint32_t k1 = (uint32_t)load_tail(data + nblocks * 4, rest);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }
    // Mixing in the length separates keys that differ just in trailing zero bytes, whose tail
    // words would otherwise be equal.
    h1 ^= (uint32_t)len;
    h1 = fmix32(h1);
    memcpy(out, &h1, 4);
}

// Writes 16 bytes to out, from four 32-bit lanes. Each lane mixes its own word of the block and
// then adds its neighbour, and h4 adds the h1 already updated in this round, so the statement
// order is part of the result.
extern "C" void MurmurHash3_x86_128(const void *key, size_t len, uint32_t seed, void *out)
{
    const uint8_t *data = (const uint8_t *)key;
    const size_t nblocks = len / 16;
    const uint32_t c1 = 0x239b961bU, c2 = 0xab0e9789U, c3 = 0x38b34ae5U, c4 = 0xa1e38b93U;
    uint32_t h1 = seed, h2 = seed, h3 = seed, h4 = seed;
    for (size_t i = 0; i < nblocks; i++) {
        const uint8_t *b = data + i * 16;
        uint32_t k1 = load32(b), k2 = load32(b + 4), k3 = load32(b + 8), k4 = load32(b + 12);
        k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
        h1 = rotl32(h1, 19); h1 += h2; h1 = h1 * 5 + 0x561ccd1bU;
        k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2;
        h2 = rotl32(h2, 17); h2 += h3; h2 = h2 * 5 + 0x0bcaa747U;
        k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3;
        h3 = rotl32(h3, 15); h3 += h4; h3 = h3 * 5 + 0x96cd1c35U;
        k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4;
        h4 = rotl32(h4, 13); h4 += h1; h4 = h4 * 5 + 0x32ac3b17U;
    }
    const uint8_t *tail = data + nblocks * 16;
    size_t rest = len & 15;
    // The tail is copied into a zeroed block so the four loads stay inside valid memory even when
    // fewer than 16 bytes are left.
    uint8_t pad[16] = {0};
    memcpy(pad, tail, rest);
    uint32_t k1 = load32(pad), k2 = load32(pad + 4), k3 = load32(pad + 8), k4 = load32(pad + 12);
    // A lane is mixed when the tail reaches it: 9 bytes touch k3, k2 and k1 but not k4. Skipping
    // is only a shortcut, as a zero word stays zero through the multiplies and rotation and would
    // change nothing.
    if (rest > 12) { k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4; }
    if (rest > 8) { k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3; }
    if (rest > 4) { k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2; }
    if (rest > 0) { k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1; }
    h1 ^= (uint32_t)len; h2 ^= (uint32_t)len; h3 ^= (uint32_t)len; h4 ^= (uint32_t)len;
    // Adding the lanes into h1 and then h1 into the others lets each output word depend on all
    // four; it is repeated after the final mix.
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;
    h1 = fmix32(h1); h2 = fmix32(h2); h3 = fmix32(h3); h4 = fmix32(h4);
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;
    uint32_t words[4] = {h1, h2, h3, h4};
    memcpy(out, words, sizeof words);
}

// Writes 16 bytes to out, using two 64-bit lanes and a 64-bit seed. key_hash below builds on this
// variant and keeps just the first word.
extern "C" void MurmurHash3_x64_128(const void *key, size_t len, uint64_t seed, void *out)
{
    const uint8_t *data = (const uint8_t *)key;
    const size_t nblocks = len / 16;
    const uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
    uint64_t h1 = seed, h2 = seed;
    for (size_t i = 0; i < nblocks; i++) {
        uint64_t k1 = load64(data + i * 16), k2 = load64(data + i * 16 + 8);
        k1 *= c1; k1 = rotl64(k1, 31); k1 *= c2; h1 ^= k1;
        h1 = rotl64(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729;
        k2 *= c2; k2 = rotl64(k2, 33); k2 *= c1; h2 ^= k2;
        h2 = rotl64(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5;
    }
    const uint8_t *tail = data + nblocks * 16;
    size_t rest = len & 15;
    // The tail is split at 8 bytes: with 11 left, k2 takes the last 3 and k1 the first 8. With 8
    // or fewer, k2 is skipped.
    if (rest > 8) {
        uint64_t k2 = load_tail(tail + 8, rest - 8);
        k2 *= c2; k2 = rotl64(k2, 33); k2 *= c1; h2 ^= k2;
    }
    if (rest > 0) {
        // Capping the count at 8 keeps load_tail within one word; at 8 its loop fills all 64 bits.
        uint64_t k1 = load_tail(tail, rest > 8 ? 8 : rest);
        k1 *= c1; k1 = rotl64(k1, 31); k1 *= c2; h1 ^= k1;
    }
    h1 ^= (uint64_t)len;
    h2 ^= (uint64_t)len;
    h1 += h2;
    h2 += h1;
    h1 = fmix64(h1);
    h2 = fmix64(h2);
    h1 += h2;
    h2 += h1;
    uint64_t words[2] = {h1, h2};
    memcpy(out, words, sizeof words);
}

/* ------------------------------------------------------------------ */
/* Per-table seed                                                      */

namespace {

// Shared by all tables of the process and written once, through process_key_once, before the first
// seed is made. Later reads therefore need no lock.
uint64_t process_key;
pthread_once_t process_key_once = PTHREAD_ONCE_INIT;
pthread_mutex_t table_counter_lock = PTHREAD_MUTEX_INITIALIZER;
// Number of seeds handed out so far, changed only under table_counter_lock.
uint64_t table_counter;

// Reversible mix, like fmix64 but with other shifts and multipliers: different inputs always give
// different outputs, which new_table_seed relies on.
uint64_t splitmix_mix(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return x;
}

void make_process_key()
{
    uint64_t k = 0;
    // GRND_NONBLOCK makes the call fail instead of wait when the kernel's random pool isn't ready
    // yet. A failure or a short result moves on to the device file.
    if (getrandom(&k, sizeof k, GRND_NONBLOCK) == (ssize_t)sizeof k) {
        process_key = k;
        return;
    }
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got = read(fd, &k, sizeof k);
        close(fd);
        if (got == (ssize_t)sizeof k) {
            process_key = k;
            return;
        }
    }
    // Last resort when neither source gave 8 bytes: the key is put together from a stack address,
    // a global's address, the clock time and the processor time used.
    int stack_mark = 0;
    process_key = (uint64_t)(uintptr_t)&stack_mark ^ (uint64_t)(uintptr_t)&process_key ^
                  ((uint64_t)time(nullptr) * 0x9E3779B97F4A7C15ULL) ^ ((uint64_t)clock() << 21);
}

// Gives each table its own seed, so the same keys fall into different buckets from one table to
// the next.
uint64_t new_table_seed()
{
    pthread_once(&process_key_once, make_process_key);
    pthread_mutex_lock(&table_counter_lock);
    // The lock covers just taking the number. Two threads creating tables at once thus get
    // different values of t, and the mixing runs outside the lock.
    uint64_t t = table_counter++;
    pthread_mutex_unlock(&table_counter_lock);
    // Each step is reversible for a fixed process key, so different t values give different seeds
    // until the counter wraps.
    return splitmix_mix((process_key ^ splitmix_mix(t + 0x9E3779B97F4A7C16ULL)) + 0x9E3779B97F4A7C15ULL);
}

} // namespace

/* ------------------------------------------------------------------ */
/* Nodes                                                               */

extern "C" void _ht_node_destroy(HASH_NODE *node)
{
    // Accepting null lets the recursion below pass unused child slots without a test of its own.
    if (!node)
        return;
    // Strings belong to the node and are freed with it. A pointer is released only through its own
    // destroy_func; stored without one, it stays with the caller.
    if (node->type == HASH_STRING)
        free(node->data.string);
    else if (node->type == HASH_PTR && node->destroy_func && node->data.ptr)
        node->destroy_func(node->data.ptr);
    free(node->key);
    // Nodes made with an alphabet hold an array of children, and destroying one takes down its
    // whole subtree.
    if (node->children) {
        for (uint64_t i = 0; i < node->alphabet_length; i++)
            _ht_node_destroy(node->children[i]);
        free(node->children);
    }
    free(node);
}

// Adapts _ht_node_destroy to the void pointer signature that list destructors have; it is attached
// to nodes as they are pushed into buckets.
static void node_destructor(void *ptr) { _ht_node_destroy((HASH_NODE *)ptr); }

// Makes a zeroed node with its own copy of key. A null key gives a number-keyed node, and an
// alphabet_length of 0 one without children. If an allocation fails, the earlier ones are released
// and null is returned.
HASH_NODE *ht_new_node(const char *key, size_t alphabet_length)
{
    HASH_NODE *new_hash_node;
    ORV_CALLOC(new_hash_node, 1, HASH_NODE);
    if (!new_hash_node) {
        orv_log(LOG_ERR, "Could not allocate new_hash_node");
        return nullptr;
    }
    if (key) {
        new_hash_node->key = strdup(key);
        if (!new_hash_node->key) {
            orv_log(LOG_ERR, "Could not allocate new_hash_node->key");
            free(new_hash_node);
            return nullptr;
        }
    }
    if (alphabet_length > 0) {
        ORV_CALLOC(new_hash_node->children, alphabet_length, HASH_NODE *);
        if (!new_hash_node->children) {
            orv_log(LOG_ERR, "Could not allocate new_hash_node");
            free(new_hash_node->key);
            free(new_hash_node);
            return nullptr;
        }
        // Set only once the array exists, because _ht_node_destroy walks children up to this
        // count.
        new_hash_node->alphabet_length = alphabet_length;
    }
    return new_hash_node;
}

extern "C" const char *ht_node_type(HASH_NODE *node)
{
    ORV_ASSERT(node, "NULL_NODE");
    switch (node->type) {
    case HASH_INT: return "HASH_INT";
    case HASH_DOUBLE: return "HASH_DOUBLE";
    case HASH_STRING: return "HASH_STRING";
    case HASH_PTR: return "HASH_PTR";
    default: return "HASH_UNKNOWN";
    }
}

/* ------------------------------------------------------------------ */
/* Bucket variant                                                      */

namespace {

// The hash depends on the table's seed, so a hash_value has meaning only within its own table and
// can't be carried over to another.
uint64_t key_hash(const HASH_TABLE *table, const char *key)
{
    uint64_t h[2];
    MurmurHash3_x64_128(key, strlen(key), table->seed, h);
    return h[0];
}

/* Finds the text-keyed node in its bucket; number-keyed nodes never match. */
HASH_NODE *bucket_find(HASH_TABLE *table, const char *key, uint64_t *hash_out, LIST_NODE **lnode_out)
{
    // An empty key is never found, and this returns before *hash_out is written, so callers should
    // give that variable a start value.
    if (!key[0])
        return nullptr;
    uint64_t h = key_hash(table, key);
    // The hash is handed out before the search, so on a miss bucket_put can place the new node
    // without hashing the key again.
    if (hash_out)
        *hash_out = h;
    LIST *bucket = table->hash_table[h % table->size];
    for (LIST_NODE *ln = bucket->start; ln; ln = ln->next) {
        HASH_NODE *n = (HASH_NODE *)ln->ptr;
        if (n->key && strcmp(n->key, key) == 0) {
            if (lnode_out)
                *lnode_out = ln;
            return n;
        }
    }
    return nullptr;
}

HASH_NODE *bucket_get_node(HASH_TABLE *table, const char *key) { return bucket_find(table, key, nullptr, nullptr); }

/* The value part of a new node or a replacement. */
struct Value {
    // Decides which of the other fields set_value reads. The put functions start from a zeroed
    // Value and fill in only what their type needs.
    int type;
    int64_t ival;
    double fval;
    const char *string; /* copied */
    char *owned;        /* taken */
    // Selects between the two string fields: true stores owned as it is, false stores a copy of
    // string, or null if string is null.
    bool take_string;
    void *ptr;
    // Stored beside ptr in the node: this one releases the pointer on removal or replacement, and
    // duplicate_func copies it in ht_duplicate.
    ht_destroy_func destroy_func;
    ht_duplicate_func duplicate_func;
};

const char *add_clash_text(int type)
{
    switch (type) {
    case HASH_INT: return "Can't add key[\"%s\"] with type HASH_INT, key already exist with type %s";
    case HASH_DOUBLE: return "Can't add key[\"%s\"] with type HASH_DOUBLE, key already exist with type %s";
    case HASH_PTR: return "Can't add key[\"%s\"] with type HASH_PTR , key already exist with type %s";
    default: return "Can't add key[\"%s\"] with type HASH_STRING , key already exist with type %s";
    }
}

/* Stores v in a node that holds no value yet (or whose old value was
   released). False when a string copy failed. */
bool set_value(HASH_NODE *n, const Value &v)
{
    switch (v.type) {
    case HASH_INT: n->data.ival = v.ival; break;
    case HASH_DOUBLE: n->data.fval = v.fval; break;
    case HASH_STRING:
        if (v.take_string) {
            n->data.string = v.owned;
        } else if (v.string) {
            char *copy = strdup(v.string);
            if (!copy)
                return false;
            n->data.string = copy;
        } else {
            n->data.string = nullptr;
        }
        break;
    case HASH_PTR:
        n->data.ptr = v.ptr;
        n->destroy_func = v.destroy_func;
        n->duplicate_func = v.duplicate_func;
        break;
    }
    // Written last, so a failed string copy leaves the node with the type it had before.
    n->type = v.type;
    return true;
}

// Inserts or overwrites, returning 1 on success. An existing key keeps its type: storing a double
// under an integer key is logged and refused, and the old value stays.
int bucket_put(HASH_TABLE *table, const char *key, const Value &v)
{
    uint64_t h = 0;
    HASH_NODE *n = bucket_find(table, key, &h, nullptr);
    if (n) {
        if (n->type != v.type) {
            orv_log(LOG_ERR, add_clash_text(v.type), key, ht_node_type(n));
            return 0;
        }
        switch (v.type) {
        case HASH_STRING:
            if (v.take_string) {
                free(n->data.string);
                n->data.string = v.owned;
            } else {
                // The copy is made before the old text is freed. A failed copy thus leaves the old
                // value in place, and the caller may pass the very string this key holds now.
                char *copy = nullptr;
                if (v.string && !(copy = strdup(v.string))) {
                    orv_log(LOG_ERR, "could not strdup char *string at %p, didn't overwrite %s",
                            (const void *)v.string, key);
                    return 0;
                }
                free(n->data.string);
                n->data.string = copy;
            }
            return 1;
        case HASH_PTR:
            // The old pointer is released with the function stored beside it, before set_value
            // replaces both. With no such function it is simply dropped and the caller has to free
            // it.
            if (n->destroy_func && n->data.ptr)
                n->destroy_func(n->data.ptr);
            set_value(n, v);
            return 1;
        default:
            set_value(n, v);
            return 1;
        }
    }
    // An empty key gets no node, so it ends in the error return below like a failed allocation.
    HASH_NODE *node = key[0] ? ht_new_node(key, 0) : nullptr;
    if (node && !set_value(node, v)) {
        _ht_node_destroy(node);
        node = nullptr;
    }
    if (!node) {
        orv_log(LOG_ERR, "Could not get a new node in table %p with key %s", (void *)table, key);
        return 0;
    }
    // Kept so that ht_resize can find the new bucket from the stored number without hashing the
    // key again.
    node->hash_value = h;
    // node_destructor goes with the node, so emptying or destroying the bucket list can release
    // it. The key count rises only after the push has succeeded.
    int ok = list_push(table->hash_table[h % table->size], node, node_destructor);
    if (ok)
        table->nb_keys++;
    else
        _ht_node_destroy(node);
    return ok;
}

int bucket_put_int(HASH_TABLE *t, const char *key, int64_t value)
{
    Value v{};
    v.type = HASH_INT;
    v.ival = value;
    return bucket_put(t, key, v);
}

int bucket_put_double(HASH_TABLE *t, const char *key, double value)
{
    Value v{};
    v.type = HASH_DOUBLE;
    v.fval = value;
    return bucket_put(t, key, v);
}

int bucket_put_ptr(HASH_TABLE *t, const char *key, void *ptr, ht_destroy_func d, ht_duplicate_func dup)
{
    Value v{};
    v.type = HASH_PTR;
    v.ptr = ptr;
    v.destroy_func = d;
    v.duplicate_func = dup;
    return bucket_put(t, key, v);
}

int bucket_put_string(HASH_TABLE *t, const char *key, const char *string)
{
    Value v{};
    v.type = HASH_STRING;
    v.string = string;
    return bucket_put(t, key, v);
}

// Hands the string itself to the table, which later releases it with free, so it must come from
// malloc or strdup and not be a literal.
int bucket_put_string_ptr(HASH_TABLE *t, const char *key, char *string)
{
    Value v{};
    v.type = HASH_STRING;
    v.owned = string;
    v.take_string = true;
    return bucket_put(t, key, v);
}

const char *get_clash_text(int type)
{
    switch (type) {
    case HASH_INT: return "Can't get key[\"%s\"] of type HASH_INT, key is type %s";
    case HASH_DOUBLE: return "Can't get key[\"%s\"] of type HASH_DOUBLE, key is type %s";
    case HASH_PTR: return "Can't get key[\"%s\"] of type HASH_PTR, key is type %s";
    default: return "Can't get key[\"%s\"] of type HASH_STRING, key is type %s";
    }
}

// Separates the two ways to fail: a missing key returns null silently, while a key of another type
// is logged first. The getters below leave their output untouched in both cases.
HASH_NODE *bucket_get_typed(HASH_TABLE *t, const char *key, int type)
{
    HASH_NODE *n = bucket_find(t, key, nullptr, nullptr);
    if (!n)
        return nullptr;
    if (n->type != type) {
        orv_log(LOG_ERR, get_clash_text(type), key, ht_node_type(n));
        return nullptr;
    }
    return n;
}

int bucket_get_int(HASH_TABLE *t, const char *key, int64_t *value)
{
    HASH_NODE *n = bucket_get_typed(t, key, HASH_INT);
    if (!n)
        return 0;
    *value = n->data.ival;
    return 1;
}

int bucket_get_double(HASH_TABLE *t, const char *key, double *value)
{
    HASH_NODE *n = bucket_get_typed(t, key, HASH_DOUBLE);
    if (!n)
        return 0;
    *value = n->data.fval;
    return 1;
}

int bucket_get_ptr(HASH_TABLE *t, const char *key, void **ptr)
{
    HASH_NODE *n = bucket_get_typed(t, key, HASH_PTR);
    if (!n)
        return 0;
    *ptr = n->data.ptr;
    return 1;
}

// Hands out the node's own text, not a copy. The caller must not free it, and it is valid only
// until the key is overwritten or removed. A stored null also counts as found.
int bucket_get_string(HASH_TABLE *t, const char *key, char **string)
{
    HASH_NODE *n = bucket_get_typed(t, key, HASH_STRING);
    if (!n)
        return 0;
    *string = n->data.string;
    return 1;
}

int bucket_remove(HASH_TABLE *t, const char *key)
{
    if (!key[0])
        return 0;
    uint64_t h = key_hash(t, key);
    LIST *bucket = t->hash_table[h % t->size];
    // Tests just the bucket this key belongs to, not the whole table.
    if (!bucket->start) {
        orv_log(LOG_ERR, "Can't remove key[\"%s\"], table is empty", key);
        return 0;
    }
    for (LIST_NODE *ln = bucket->start; ln; ln = ln->next) {
        HASH_NODE *n = (HASH_NODE *)ln->ptr;
        if (n->key && strcmp(n->key, key) == 0) {
            // The link leaves the bucket before the node is destroyed, so the list never points at
            // released memory, and the key count follows.
            remove_list_node_f(bucket, ln);
            _ht_node_destroy(n);
            t->nb_keys--;
            return 1;
        }
    }
    orv_log(LOG_ERR, "Can't delete key[\"%s\"]: inexisting key", key);
    return 0;
}

// Returns a new list with copies of the matching keys, or null when nothing matches. The caller
// owns the list; its entries are released with free, and the table isn't changed.
LIST *bucket_search(HASH_TABLE *t, ht_match_func match)
{
    if (t->mode != HASH_CLASSIC) {
        orv_log(LOG_ERR, "Error in ht_foreach( %s , %s ) unsupportted mode %d", "node", "table", t->mode);
        return nullptr;
    }
    LIST *result = new_generic_list(0);
    if (!result)
        return nullptr;
    for (uint64_t i = 0; i < t->size; i++) {
        for (LIST_NODE *ln = t->hash_table[i]->start; ln; ln = ln->next) {
            HASH_NODE *n = (HASH_NODE *)ln->ptr;
            // Number-keyed nodes have no text to copy and are passed over before match is called.
            // A match counts only if the function returns exactly 1.
            if (!n->key || match(n) != 1)
                continue;
            char *copy = strdup(n->key);
            if (!copy || !list_push(result, copy, free))
                free(copy);
        }
    }
    // An empty list is destroyed, and the return then relies on list_destroy having cleared result
    // through its address.
    if (!result->start)
        list_destroy(&result);
    return result;
}

// Drops the nodes but keeps the buckets, the size and the seed, so the table can be filled again
// at once.
int bucket_empty(HASH_TABLE *t)
{
    for (uint64_t i = 0; i < t->size; i++)
        list_empty(t->hash_table[i]);
    t->nb_keys = 0;
    return 1;
}

// Releases the bucket lists, then the array, then the table, and clears the caller's pointer so it
// can't be used by accident. Other copies of that pointer stay dangling.
int bucket_destroy(HASH_TABLE **table)
{
    if (!*table) {
        orv_log(LOG_ERR, "Can't destroy table: already NULL");
        return 0;
    }
    HASH_TABLE *t = *table;
    for (uint64_t i = 0; i < t->size; i++)
        list_destroy(&t->hash_table[i]);
    free(t->hash_table);
    free(t);
    *table = nullptr;
    return 1;
}

void bucket_print(HASH_TABLE *t)
{
    if (t->mode != HASH_CLASSIC) {
        orv_log(LOG_ERR, "Error in ht_foreach( %s , %s ) unsupportted mode %d", "node", "table", t->mode);
        return;
    }
    for (uint64_t i = 0; i < t->size; i++)
        for (LIST_NODE *ln = t->hash_table[i]->start; ln; ln = ln->next) {
            HASH_NODE *n = (HASH_NODE *)ln->ptr;
            if (n->key)
                printf("key:%s node:%s\n", n->key, n->key);
        }
}

} // namespace

// Creates a bucket table with size lists, or returns null with all partial work undone. A size of
// 0 is refused because bucket numbers are taken modulo the size.
extern "C" HASH_TABLE *new_ht(size_t size)
{
    if (size == 0) {
        orv_log(LOG_ERR, "Invalid size %zu for new_ht()", size);
        return nullptr;
    }
    HASH_TABLE *table;
    ORV_CALLOC(table, 1, HASH_TABLE);
    if (!table) {
        orv_log(LOG_ERR, "Error allocating HASH_TABLE *table");
        return nullptr;
    }
    table->seed = new_table_seed();
    ORV_CALLOC(table->hash_table, size, LIST *);
    if (!table->hash_table) {
        orv_log(LOG_ERR, "Can't allocate table -> hash_table with size %zu !", size);
        free(table);
        return nullptr;
    }
    for (size_t i = 0; i < size; i++) {
        table->hash_table[i] = new_generic_list(0);
        if (!table->hash_table[i]) {
            orv_log(LOG_ERR, "Can't allocate table -> hash_table[ %zu ] !", i);
            // Only the lists before i exist at this point, so the cleanup stops there.
            for (size_t j = 0; j < i; j++)
                list_destroy(&table->hash_table[j]);
            free(table->hash_table);
            free(table);
            return nullptr;
        }
    }
    table->size = size;
    table->mode = HASH_CLASSIC;
    // The generic ht_ functions call through these pointers, so this block is what makes the table
    // behave as a bucket table. A new operation has to be added here too, or its pointer stays
    // null.
    table->get_node = bucket_get_node;
    table->put_int = bucket_put_int;
    table->put_double = bucket_put_double;
    table->put_ptr = bucket_put_ptr;
    table->put_string = bucket_put_string;
    table->put_string_ptr = bucket_put_string_ptr;
    table->get_int = bucket_get_int;
    table->get_double = bucket_get_double;
    table->get_ptr = bucket_get_ptr;
    table->get_string = bucket_get_string;
    table->remove = bucket_remove;
    table->search = bucket_search;
    table->empty = bucket_empty;
    table->destroy = bucket_destroy;
    table->print = bucket_print;
    return table;
}

/* ------------------------------------------------------------------ */
/* Generic entry points                                                */

extern "C" int ht_put_int(HASH_TABLE *table, const char *key, int64_t value)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(key, 0);
    // The null checks are done here once, so the bucket functions use table and key without
    // testing them again. The other entry points below follow the same pattern.
    return table->put_int(table, key, value);
}

extern "C" int ht_put_double(HASH_TABLE *table, const char *key, double value)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(key, 0);
    return table->put_double(table, key, value);
}

extern "C" int ht_put_ptr(HASH_TABLE *table, const char *key, void *ptr, ht_destroy_func destroy_func,
                          ht_duplicate_func duplicate_func)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(key, 0);
    // For a bucket table, destroy_func is later called on ptr when the key is replaced or removed.
    // Pass null for it if the pointer is to stay the caller's.
    return table->put_ptr(table, key, ptr, destroy_func, duplicate_func);
}

extern "C" int ht_put_string(HASH_TABLE *table, const char *key, const char *string)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(key, 0);
    return table->put_string(table, key, string);
}

extern "C" int ht_put_string_ptr(HASH_TABLE *table, const char *key, char *string)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(key, 0);
    return table->put_string_ptr(table, key, string);
}

extern "C" int ht_get_int(HASH_TABLE *table, const char *key, int64_t *value)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(key, 0);
    ORV_ASSERT(value, 0);
    return table->get_int(table, key, value);
}

extern "C" int ht_get_double(HASH_TABLE *table, const char *key, double *value)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(key, 0);
    ORV_ASSERT(value, 0);
    return table->get_double(table, key, value);
}

extern "C" int ht_get_ptr(HASH_TABLE *table, const char *key, void **ptr)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(key, 0);
    ORV_ASSERT(ptr, 0);
    return table->get_ptr(table, key, ptr);
}

extern "C" int ht_get_string(HASH_TABLE *table, const char *key, char **string)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(key, 0);
    ORV_ASSERT(string, 0);
    return table->get_string(table, key, string);
}

extern "C" HASH_NODE *ht_get_node(HASH_TABLE *table, const char *key)
{
    ORV_ASSERT(table, nullptr);
    ORV_ASSERT(key, nullptr);
    return table->get_node(table, key);
}

extern "C" int ht_remove(HASH_TABLE *table, const char *key)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(key, 0);
    return table->remove(table, key);
}

extern "C" LIST *ht_search(HASH_TABLE *table, ht_match_func match)
{
    ORV_ASSERT(table, nullptr);
    ORV_ASSERT(match, nullptr);
    return table->search(table, match);
}

extern "C" int empty_ht(HASH_TABLE *table)
{
    ORV_ASSERT(table, 0);
    return table->empty(table);
}

extern "C" int destroy_ht(HASH_TABLE **table)
{
    ORV_ASSERT(table, 0);
    // Both the address and the table behind it are checked, since the destroy function is itself
    // reached through the table.
    ORV_ASSERT((*table), 0);
    return (*table)->destroy(table);
}

extern "C" void ht_print(HASH_TABLE *table)
{
    ORV_ASSERT_VOID(table);
    table->print(table);
}

/* ------------------------------------------------------------------ */
/* Number-keyed operations                                             */

static HASH_NODE *find_number(HASH_TABLE *table, size_t number, LIST_NODE **lnode_out)
{
    // The number serves as its own hash, without seed or mixing: 42 in a table of 10 buckets lies
    // in bucket 2. Numbers sharing a factor with the size therefore crowd into fewer buckets.
    LIST *bucket = table->hash_table[number % table->size];
    for (LIST_NODE *ln = bucket->start; ln; ln = ln->next) {
        HASH_NODE *n = (HASH_NODE *)ln->ptr;
        if (n->hash_value == number) {
            if (lnode_out)
                *lnode_out = ln;
            return n;
        }
    }
    return nullptr;
}

extern "C" HASH_NODE *ht_get_node_ex(HASH_TABLE *table, size_t number)
{
    ORV_ASSERT(table, nullptr);
    // The number-keyed calls reach into the bucket array directly instead of through the table's
    // function pointers, so they must reject other modes first.
    ORV_ASSERT(table->mode == HASH_CLASSIC, nullptr);
    return find_number(table, number, nullptr);
}

extern "C" int ht_get_ptr_ex(HASH_TABLE *table, size_t number, void **ptr)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(table->mode == HASH_CLASSIC, 0);
    ORV_ASSERT(ptr, 0);
    HASH_NODE *n = find_number(table, number, nullptr);
    if (!n)
        return 0;
    // A number held with another type is logged and refused, and *ptr keeps its earlier value.
    if (n->type != HASH_PTR) {
        orv_log(LOG_ERR, "Can't get key[\"%zu\"] of type HASH_PTR, key is type %s", number, ht_node_type(n));
        return 0;
    }
    *ptr = n->data.ptr;
    return 1;
}

extern "C" int ht_put_ptr_ex(HASH_TABLE *table, size_t number, void *ptr, ht_destroy_func destroy_func,
                             ht_duplicate_func duplicate_func)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(table->mode == HASH_CLASSIC, 0);
    HASH_NODE *n = find_number(table, number, nullptr);
    if (n) {
        if (n->type != HASH_PTR) {
            orv_log(LOG_ERR, "Can't add key[\"%zu\"] with type HASH_PTR , key already exist with type %s", number,
                    ht_node_type(n));
            return 0;
        }
        // The old pointer goes through its own destroy function. Without one this is logged, but
        // the replacement still happens, so the caller must release the old pointer itself.
        if (n->data.ptr) {
            if (n->destroy_func)
                n->destroy_func(n->data.ptr);
            else
                orv_log(LOG_ERR, "Can't free previous key[\"%zu\"] with type HASH_PTR , no hash node destroy func",
                        number);
        }
        n->data.ptr = ptr;
        n->destroy_func = destroy_func;
        n->duplicate_func = duplicate_func;
        return 1;
    }
    // A null key is what marks the node as number-keyed; text searches and completion skip such
    // nodes.
    HASH_NODE *node = ht_new_node(nullptr, 0);
    if (!node)
        return 0;
    node->hash_value = number;
    node->type = HASH_PTR;
    node->data.ptr = ptr;
    node->destroy_func = destroy_func;
    node->duplicate_func = duplicate_func;
    int ok = list_push(table->hash_table[number % table->size], node, node_destructor);
    if (ok)
        table->nb_keys++;
    else
        _ht_node_destroy(node);
    return ok;
}

extern "C" int ht_remove_ex(HASH_TABLE *table, size_t number)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT(table->mode == HASH_CLASSIC, 0);
    LIST *bucket = table->hash_table[number % table->size];
    if (!bucket->start) {
        orv_log(LOG_ERR, "Can't remove key[\"%zu\"], table is empty", number);
        return 0;
    }
    // find_number fills this in only when it succeeds, and the link is needed for the removal
    // below.
    LIST_NODE *ln = nullptr;
    HASH_NODE *n = find_number(table, number, &ln);
    if (!n) {
        orv_log(LOG_ERR, "Can't delete key[\"%zu\"]: inexisting key", number);
        return 0;
    }
    remove_list_node_f(bucket, ln);
    _ht_node_destroy(n);
    table->nb_keys--;
    return 1;
}

/* ------------------------------------------------------------------ */
/* Completion                                                          */

extern "C" LIST *ht_get_completion_list(HASH_TABLE *table, const char *keybud, size_t max_results)
{
    ORV_ASSERT(table, nullptr);
    ORV_ASSERT(keybud, nullptr);
    // A trie has its own completion. Bucket tables have no order to follow, so the code below has
    // to look at every node.
    if (table->mode == HASH_TRIE)
        return ht_trie_completion(table, keybud, max_results);
    if (table->mode != HASH_CLASSIC) {
        orv_log(LOG_ERR, "unsupported mode %d", table->mode);
        return nullptr;
    }
    // max_results becomes the list's own limit, so pushing is what enforces it and the loop needs
    // no counter.
    LIST *result = new_generic_list((ssize_t)max_results);
    if (!result)
        return nullptr;
    size_t len = strlen(keybud);
    for (uint64_t i = 0; i < table->size; i++)
        for (LIST_NODE *ln = table->hash_table[i]->start; ln; ln = ln->next) {
            HASH_NODE *n = (HASH_NODE *)ln->ptr;
            // Matches the start of the key without regard to case, so "ab" finds "Abc". An empty
            // keybud has length 0 and matches all text keys.
            if (!n->key || strncasecmp(n->key, keybud, len) != 0)
                continue;
            char *copy = strdup(n->key);
            // A refused or failed key is logged and its copy freed, but the scan goes on. Results
            // come in bucket order, not sorted.
            if (!copy || !list_push(result, copy, free)) {
                orv_log(LOG_ERR, "not enough space in list or memory error, key %s not pushed !", n->key);
                free(copy);
            }
        }
    if (!result->start)
        list_destroy(&result);
    return result;
}

/* ------------------------------------------------------------------ */
/* Maintenance                                                         */

extern "C" int is_prime(uint64_t n)
{
    if (n <= 1)
        return 0;
    if (n <= 3)
        return 1;
    if (n % 2 == 0 || n % 3 == 0)
        return 0;
    // Primes above 3 lie one below or one above a multiple of 6, so each round tests d and d + 2.
    // For 49, the first round tries 5 and then 7, which divides it. Comparing d with n / d avoids
    // the overflow that d * d could cause.
    for (uint64_t d = 5; d <= n / d; d += 6)
        if (n % d == 0 || n % (d + 2) == 0)
            return 0;
    return 1;
}

// Returns the first prime strictly above n, so a prime argument isn't returned itself: 7 gives 11.
extern "C" uint64_t next_prime(uint64_t n)
{
    if (n <= 1)
        return 2;
    uint64_t p = n + 1;
    while (!is_prime(p))
        p++;
    return p;
}

// Logs and returns ret from the calling function for tables without buckets. The do-while wrapper
// lets it be used like a single statement.
#define CHECK_CLASSIC(table, ret)                                                                  \
    do {                                                                                           \
        if ((table)->mode != HASH_CLASSIC) {                                                       \
            orv_log(LOG_ERR, "unsupported table->mode (%d instead or %d)", (table)->mode,          \
                    HASH_CLASSIC);                                                                 \
            return ret;                                                                            \
        }                                                                                          \
    } while (0)

extern "C" int ht_get_table_collision_percentage(HASH_TABLE *table)
{
    ORV_ASSERT(table, 0);
    CHECK_CLASSIC(table, 0);
    if (table->size == 0)
        return 0;
    uint64_t collided = 0;
    // Counts buckets with two or more nodes, not the nodes in them: 3 such buckets out of 7 give
    // 42, whatever their length.
    for (uint64_t i = 0; i < table->size; i++)
        if (table->hash_table[i]->item_count >= 2)
            collided++;
    return (int)(collided * 100 / table->size);
}

extern "C" size_t ht_get_optimal_size(HASH_TABLE *table)
{
    ORV_ASSERT(table, 0);
    CHECK_CLASSIC(table, 0);
    // Aims for about 1.3 buckets per key, at a prime size: 10 keys give 13, which is prime, while
    // 100 give 130 and so 131. Tables with 0 or 1 key get 2.
    size_t s = (size_t)((double)table->nb_keys * 1.3);
    if (s <= 1)
        return 2;
    return is_prime(s) ? s : next_prime(s);
}

/* Moves every marked node at the head of buckets [0, count) to its bucket
   under `new_size`; moved nodes lose the mark, so each moves once. */
static void rehash_pass(HASH_TABLE *t, uint64_t count, uint64_t new_size)
{
    for (uint64_t j = 0; j < count; j++) {
        LIST *bucket = t->hash_table[j];
        // Nodes moved in are unmarked and land behind the marked ones, so the loop stops at the
        // first unmarked node. Going from 5 to 11 buckets, hash 17 moves from bucket 2 to bucket
        // 6, and the later visit to 6 leaves it alone.
        while (bucket->start && ((HASH_NODE *)bucket->start->ptr)->need_rehash) {
            LIST_NODE *ln = list_node_shift(bucket);
            HASH_NODE *n = (HASH_NODE *)ln->ptr;
            n->need_rehash = 0;
            list_node_push(t->hash_table[n->hash_value % new_size], ln);
        }
    }
}

// Changes the number of buckets and moves the existing nodes over, without copying keys or values.
// It returns 0 on failure, and the seed stays the same, so stored hashes remain valid.
extern "C" int ht_resize(HASH_TABLE **table, size_t size)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT((*table), 0);
    HASH_TABLE *t = *table;
    CHECK_CLASSIC(t, 0);
    if (size == 0) {
        orv_log(LOG_ERR, "invalid size %zu for hash table %p", size, (void *)t);
        return 0;
    }
    uint64_t old_size = t->size;
    // When growing, the array and the new lists are made before any node is touched, so a failure
    // here leaves all keys findable under the old size.
    if (size > old_size) {
        int ok = 0;
        ORV_REALLOC((*table)->hash_table, LIST *, size, ok);
        if (!ok)
            return 0;
        for (uint64_t i = old_size; i < size; i++) {
            t->hash_table[i] = new_generic_list(0);
            if (!t->hash_table[i]) {
                orv_log(LOG_ERR, "Can't allocate table -> hash_table[ %zu ] !", (size_t)i);
                // Only the lists added by this call are destroyed; the old buckets below old_size
                // still hold the table's nodes.
                for (uint64_t j = old_size; j < i; j++)
                    list_destroy(&t->hash_table[j]);
                ORV_REALLOC((*table)->hash_table, LIST *, old_size, ok);
                return 0;
            }
        }
    }
    // Marking comes before any move, as the marks are what tells nodes still waiting from those
    // already placed.
    for (uint64_t i = 0; i < old_size; i++)
        for (LIST_NODE *ln = t->hash_table[i]->start; ln; ln = ln->next)
            ((HASH_NODE *)ln->ptr)->need_rehash = 1;
    if (size > old_size) {
        rehash_pass(t, size, size);
    } else {
        rehash_pass(t, old_size, size);
        // By now the nodes have moved to buckets below size, so the lists destroyed here are
        // empty. Doing this before the pass would destroy their nodes.
        for (uint64_t i = size; i < old_size; i++)
            list_destroy(&t->hash_table[i]);
        int ok = 0;
        ORV_REALLOC((*table)->hash_table, LIST *, size, ok);
        (void)ok; /* a failed shrink keeps the larger array, which stays valid */
    }
    // Updated after the move, because lookups divide by this value. rehash_pass is given the new
    // size as an argument for that reason.
    t->size = size;
    return 1;
}

// Resizes to the size ht_get_optimal_size suggests, which can also shrink the table. The two
// collision figures only feed the debug log and don't affect the result.
extern "C" int ht_optimize(HASH_TABLE **table)
{
    ORV_ASSERT(table, 0);
    ORV_ASSERT((*table), 0);
    CHECK_CLASSIC(*table, 0);
    size_t optimal = ht_get_optimal_size(*table);
    if (optimal == 0)
        return 0;
    int before = ht_get_table_collision_percentage(*table);
    if (!ht_resize(table, optimal))
        return 0;
    int after = ht_get_table_collision_percentage(*table);
    orv_log(LOG_DEBUG, "table %p resized to %zu buckets, collisions %d%% -> %d%%", (void *)*table, optimal, before,
            after);
    return 1;
}

extern "C" HASH_TABLE *ht_duplicate(HASH_TABLE *table)
{
    ORV_ASSERT(table, nullptr);
    if (table->mode != HASH_CLASSIC) {
        orv_log(LOG_ERR, "unsupported mode %d for table %p", table->mode, (void *)table);
        return nullptr;
    }
    // The copy has the same number of buckets but its own seed, so nodes can't be taken over
    // bucket by bucket. Each value goes through the normal put functions, which hash its key anew.
    HASH_TABLE *copy = new_ht(table->size);
    if (!copy) {
        orv_log(LOG_ERR, "couldn't allocate duplicated table of %zu elements", (size_t)table->size);
        return nullptr;
    }
    for (uint64_t i = 0; i < table->size; i++)
        for (LIST_NODE *ln = table->hash_table[i]->start; ln; ln = ln->next) {
            HASH_NODE *n = (HASH_NODE *)ln->ptr;
            const char *key = n->key ? n->key : "";
            int ok = 0;
            switch (n->type) {
            case HASH_INT: ok = bucket_put_int(copy, key, n->data.ival); break;
            case HASH_DOUBLE: ok = bucket_put_double(copy, key, n->data.fval); break;
            case HASH_STRING: ok = bucket_put_string(copy, key, n->data.string); break;
            case HASH_PTR:
                if (n->duplicate_func && n->data.ptr) {
                    // A null from duplicate_func counts as failure, and the partly filled copy is
                    // destroyed.
                    void *dup = n->duplicate_func(n->data.ptr);
                    if (!dup) {
                        orv_log(LOG_ERR, "duplicate_func returned NULL for key [%s]", key);
                        destroy_ht(&copy);
                        return nullptr;
                    }
                    ok = bucket_put_ptr(copy, key, dup, n->destroy_func, n->duplicate_func);
                    if (!ok && n->destroy_func)
                        n->destroy_func(dup);
                } else {
                    // Without a way to copy it, the pointer is shared. The copy gets no destroy
                    // function, so the original table stays in charge of releasing it, and the
                    // copy must not use it after that.
                    ok = bucket_put_ptr(copy, key, n->data.ptr, nullptr, nullptr);
                }
                break;
            default:
                orv_log(LOG_ERR, "unknown node type %d for key [%s], skipping", n->type, key);
                // An unknown type is the one case that is left out while copying goes on, as
                // continue moves to the next node.
                continue;
            }
            // A value that can't be stored ends the whole operation, so the caller never receives
            // a table cut short by a failed put.
            if (!ok) {
                orv_log(LOG_ERR, "problem when trying to duplicate value in %p, duplication cancelled", (void *)copy);
                destroy_ht(&copy);
                return nullptr;
            }
        }
    return copy;
}
