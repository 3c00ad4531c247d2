/*
 * Tests the MurmurHash3 functions and a hash table library that has two modes, hashed buckets and
 * a trie. The hash functions are compared with fixed check values and with a second implementation
 * written here. The table tests put, get, replace, remove, search, resize and copy entries, and
 * use LogCapture to match the messages that refused calls log. Results returned as a LIST are
 * copied to string vectors and freed by a helper. Release of stored pointers is watched through
 * two globals that the destroy callback updates, so a test that counts releases has to reset the
 * counter first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orv_hash.h"

namespace {

// Copies each text in list order, so the result stays usable after the list is gone. A null list,
// which the searches return when nothing matches, becomes an empty vector.
std::vector<std::string> strings_of(LIST *l)
{
    std::vector<std::string> out;
    if (l)
        for (LIST_NODE *n = l->start; n; n = n->next)
            out.emplace_back((const char *)n->ptr);
    return out;
}

// For lists the test owns: the texts are copied out before list_destroy runs, because the nodes
// can't be read afterwards.
std::vector<std::string> take_list(LIST *l)
{
    auto out = strings_of(l);
    if (l)
        list_destroy(&l);
    return out;
}

// The published self-check of the MurmurHash3 family: hash keys 0, 0 1,
// 0 1 2, ... (up to 255 bytes) with seed 256 - length, hash the concatenated
// results with seed 0 and take the first 32 bits of that, little-endian.
template <typename F> uint32_t verification_value(F hash, size_t out_bytes)
{
    uint8_t key[256];
    // One slot of out_bytes per key length from 0 to 255: 1024 bytes for a 4-byte hash, 4096 for a
    // 16-byte one.
    std::vector<uint8_t> hashes(256 * out_bytes);
    std::vector<uint8_t> final_out(out_bytes);
    for (int i = 0; i < 256; i++) {
        key[i] = (uint8_t)i;
        // The length is i and not i + 1, so the byte just stored takes part only from the next
        // round on. Round 0 hashes an empty key with seed 256, round 255 hashes bytes 0 to 254
        // with seed 1.
        hash(key, (size_t)i, (uint32_t)(256 - i), &hashes[(size_t)i * out_bytes]);
    }
    hash(hashes.data(), hashes.size(), 0, final_out.data());
    return (uint32_t)final_out[0] | (uint32_t)final_out[1] << 8 | (uint32_t)final_out[2] << 16 |
           (uint32_t)final_out[3] << 24;
}

// Written separately from the library from the published description of the
// x64 128-bit variant, with both lanes seeded from the whole 64-bit seed.
void reference_x64_128(const uint8_t *p, size_t n, uint64_t seed, uint64_t out[2])
{
    // r must stay between 1 and 63, since a shift by 64 is undefined; the callers below pass 27,
    // 31 and 33.
    auto rotl = [](uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
    auto mix = [](uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ULL;
        return k ^ (k >> 33);
    };
    const uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
    uint64_t h1 = seed, h2 = seed;
    // Bytes covered by whole 16-byte blocks: n = 40 gives 32, which leaves a tail of 8.
    size_t full = n - n % 16;
    for (size_t i = 0; i < full; i += 16) {
        uint64_t k1, k2;
        // memcpy lets p have any alignment. The lanes are read in the byte order of the host.
        memcpy(&k1, p + i, 8);
        memcpy(&k2, p + i + 8, 8);
        h1 ^= rotl(k1 * c1, 31) * c2;
        // h1 takes in the old h2 here, while h2 below takes in the new h1, so the two lane updates
        // can't be swapped.
        h1 = (rotl(h1, 27) + h2) * 5 + 0x52dce729;
        h2 ^= rotl(k2 * c2, 33) * c1;
        h2 = (rotl(h2, 31) + h1) * 5 + 0x38495ab5;
    }
    // Zero padding gives the missing tail bytes a fixed value, so both 8-byte halves can be loaded
    // whole whatever the length.
    uint8_t tail[16] = {0};
    memcpy(tail, p + full, n % 16);
    uint64_t k1, k2;
    memcpy(&k1, tail, 8);
    memcpy(&k2, tail + 8, 8);
    // The second half holds input only from the ninth tail byte on. With n = 40 the tail is 8
    // bytes, so only h1 is changed; with n = 41 both lanes are.
    if (n % 16 > 8)
        h2 ^= rotl(k2 * c2, 33) * c1;
    if (n % 16 > 0)
        h1 ^= rotl(k1 * c1, 31) * c2;
    h1 ^= n;
    h2 ^= n;
    // The order matters: h2 adds the h1 that already contains it, so each lane depends on both.
    // The same pair of sums is repeated after mixing.
    h1 += h2;
    h2 += h1;
    h1 = mix(h1);
    h2 = mix(h2);
    h1 += h2;
    h2 += h1;
    out[0] = h1;
    out[1] = h2;
}

// Shared by all tests that pass count_destroy. The count carries over from test to test, so it is
// set to 0 just before the part being measured.
int destroyed_count = 0;
void *last_destroyed = nullptr;
void count_destroy(void *p)
{
    destroyed_count++;
    last_destroyed = p;
}

// Duplicate callback that gives a copied table its own int; the new here pairs with the delete in
// free_int.
void *dup_int(void *p) { return new int(*(int *)p); }
void free_int(void *p) { delete (int *)p; }

int match_all(HASH_NODE *) { return 1; }
int match_none(HASH_NODE *) { return 0; }
// The type is tested first, so ival is read only from nodes that hold an integer.
int match_even_int(HASH_NODE *n) { return n->type == HASH_INT && n->data.ival % 2 == 0; }

} // namespace

TEST(Murmur, PublishedVerificationValues)
{
    // The lambdas bring each function to the argument order that verification_value calls with;
    // the last number is the size of its result in bytes, 4 for 32 bits and 16 for 128.
    EXPECT_EQ(verification_value(
                  [](const void *k, size_t n, uint32_t s, void *o) { MurmurHash3_x86_32(k, n, s, o); }, 4),
              0xB0F57EE3u);
    EXPECT_EQ(verification_value(
                  [](const void *k, size_t n, uint32_t s, void *o) { MurmurHash3_x86_128(k, n, s, o); }, 16),
              0xB3ECE62Au);
    EXPECT_EQ(verification_value(
                  [](const void *k, size_t n, uint32_t s, void *o) { MurmurHash3_x64_128(k, n, s, o); }, 16),
              0x6384BA69u);
}

TEST(Murmur, KnownVectors)
{
    struct Case {
        const char *text;
        uint32_t seed;
        uint32_t x86_32;
    } cases[] = {
        {"", 0, 0u},
        {"", 1, 0x514E28B7u},
        {"", 0xffffffffu, 0x81F16F39u},
    };
    for (const auto &c : cases) {
        // Starts at 1 because the first expected hash is 0; a call that wrote nothing would
        // otherwise pass.
        uint32_t h = 1;
        MurmurHash3_x86_32(c.text, strlen(c.text), c.seed, &h);
        EXPECT_EQ(h, c.x86_32) << "seed " << c.seed;
    }
    const char *fox = "The quick brown fox jumps over the lazy dog";
    uint64_t h[2];
    MurmurHash3_x64_128(fox, strlen(fox), 0, h);
    EXPECT_EQ(h[0], 0xe34bbc7bbc071b6cULL);
    EXPECT_EQ(h[1], 0x7a433ca9c49a9347ULL);
}

TEST(Murmur, X64SeedUsesAllSixtyFourBitsInBothLanes)
{
    uint8_t data[40];
    for (int i = 0; i < 40; i++)
        data[i] = (uint8_t)(i * 37 + 11);
    for (uint64_t seed : {0ULL, 42ULL, 0xFFFFFFFFULL, 0x100000000ULL, 0x9E3779B97F4A7C15ULL}) {
        // Lengths 0 to 40 cover empty input, each tail length from 0 to 15, and up to two whole
        // blocks.
        for (size_t len = 0; len <= sizeof data; len++) {
            uint64_t got[2], want[2];
            MurmurHash3_x64_128(data, len, seed, got);
            reference_x64_128(data, len, seed, want);
            ASSERT_EQ(got[0], want[0]) << "seed " << seed << " len " << len;
            ASSERT_EQ(got[1], want[1]) << "seed " << seed << " len " << len;
        }
    }
    uint64_t low[2], high[2];
    MurmurHash3_x64_128(data, 8, 7, low);
    // Both seeds have the same low 32 bits, so a function that cut the seed to 32 bits would
    // return equal results.
    MurmurHash3_x64_128(data, 8, 7 + (1ULL << 32), high);
    EXPECT_NE(low[0], high[0]);
}

TEST(HashTable, SeedsDifferBetweenTables)
{
    HASH_TABLE *a = new_ht(16), *b = new_ht(16);
    ASSERT_TRUE(a && b);
    // Each table gets its own seed, so the same key hashes differently in each, and bucket order
    // can't be relied on across tables.
    EXPECT_NE(a->seed, b->seed);
    ASSERT_EQ(ht_put_int(a, "same key", 1), 1);
    ASSERT_EQ(ht_put_int(b, "same key", 1), 1);
    EXPECT_NE(ht_get_node(a, "same key")->hash_value, ht_get_node(b, "same key")->hash_value);
    destroy_ht(&a);
    destroy_ht(&b);
}

TEST(HashTable, CreationSizes)
{
    LogCapture cap(7);
    EXPECT_EQ(new_ht(0), nullptr);
    EXPECT_TRUE(cap.contains("Invalid size 0 for new_ht()"));
    // With a single bucket all 50 keys share one list, so every get has to pick its entry by
    // comparing keys and not by bucket.
    HASH_TABLE *t = new_ht(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mode, HASH_CLASSIC);
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(ht_put_int(t, std::to_string(i).c_str(), i), 1);
    EXPECT_EQ(t->hash_table[0]->item_count, 50u);
    for (int i = 0; i < 50; i++) {
        int64_t v = -1;
        ASSERT_EQ(ht_get_int(t, std::to_string(i).c_str(), &v), 1);
        EXPECT_EQ(v, i);
    }
    destroy_ht(&t);
}

TEST(HashTable, TypedPutsGetsAndClashes)
{
    HASH_TABLE *t = new_ht(31);
    ASSERT_EQ(ht_put_int(t, "i", 5), 1);
    ASSERT_EQ(ht_put_double(t, "d", 2.5), 1);
    ASSERT_EQ(ht_put_string(t, "s", "text"), 1);
    // A null text is a valid value: the get further down succeeds and sets s to null, which
    // differs from a missing key, where a get returns 0.
    ASSERT_EQ(ht_put_string(t, "n", nullptr), 1);
    // The strdup result is handed over to the table; the test keeps no pointer to it and never
    // frees it.
    ASSERT_EQ(ht_put_string_ptr(t, "o", strdup("owned")), 1);
    int x = 0;
    ASSERT_EQ(ht_put_ptr(t, "p", &x, nullptr, nullptr), 1);
    EXPECT_EQ(t->nb_keys, 6u);

    // Replacing with the same type keeps the count.
    ASSERT_EQ(ht_put_int(t, "i", 6), 1);
    ASSERT_EQ(ht_put_string(t, "s", "other"), 1);
    ASSERT_EQ(ht_put_string_ptr(t, "o", strdup("owned2")), 1);
    EXPECT_EQ(t->nb_keys, 6u);

    int64_t i = 0;
    double d = 0;
    char *s = nullptr;
    void *p = nullptr;
    EXPECT_EQ(ht_get_int(t, "i", &i), 1);
    EXPECT_EQ(i, 6);
    EXPECT_EQ(ht_get_double(t, "d", &d), 1);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(ht_get_string(t, "s", &s), 1);
    EXPECT_STREQ(s, "other");
    EXPECT_EQ(ht_get_string(t, "o", &s), 1);
    EXPECT_STREQ(s, "owned2");
    EXPECT_EQ(ht_get_string(t, "n", &s), 1);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(ht_get_ptr(t, "p", &p), 1);
    EXPECT_EQ(p, &x);

    LogCapture cap(7);
    // In hashed mode a key keeps its type: a put or get with another type returns 0 and logs both
    // types. The last row shows that an empty key is refused by puts as well.
    struct Clash {
        std::function<int()> call;
        const char *message;
    } clashes[] = {
        {[&] { return ht_put_int(t, "d", 1); }, "Can't add key[\"d\"] with type HASH_INT, key already exist with type HASH_DOUBLE"},
        {[&] { return ht_put_double(t, "i", 1); }, "Can't add key[\"i\"] with type HASH_DOUBLE, key already exist with type HASH_INT"},
        {[&] { return ht_put_ptr(t, "i", &x, nullptr, nullptr); }, "Can't add key[\"i\"] with type HASH_PTR , key already exist with type HASH_INT"},
        {[&] { return ht_put_string(t, "i", "z"); }, "Can't add key[\"i\"] with type HASH_STRING , key already exist with type HASH_INT"},
        {[&] { return ht_get_int(t, "d", &i); }, "Can't get key[\"d\"] of type HASH_INT, key is type HASH_DOUBLE"},
        {[&] { return ht_get_double(t, "s", &d); }, "Can't get key[\"s\"] of type HASH_DOUBLE, key is type HASH_STRING"},
        {[&] { return ht_get_ptr(t, "i", &p); }, "Can't get key[\"i\"] of type HASH_PTR, key is type HASH_INT"},
        {[&] { return ht_get_string(t, "p", &s); }, "Can't get key[\"p\"] of type HASH_STRING, key is type HASH_PTR"},
        {[&] { return ht_put_int(t, "", 1); }, "Could not get a new node in table"},
    };
    for (auto &c : clashes) {
        // Clearing before each call makes sure the message found comes from this clash and not
        // from an earlier one.
        cap.clear();
        EXPECT_EQ(c.call(), 0) << c.message;
        EXPECT_TRUE(cap.contains(c.message)) << cap.text();
    }
    // The stored values survived the refused puts.
    EXPECT_EQ(ht_get_double(t, "d", &d), 1);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(t->nb_keys, 6u);

    // Missing and empty keys are silent failures for gets.
    cap.clear();
    // A value no put has stored, so the check after the two failed gets shows that they leave the
    // output alone.
    i = 77;
    EXPECT_EQ(ht_get_int(t, "missing", &i), 0);
    EXPECT_EQ(ht_get_int(t, "", &i), 0);
    EXPECT_EQ(i, 77);
    EXPECT_EQ(cap.text(), "");
    destroy_ht(&t);
}

TEST(HashTable, NullArgumentsAreGuarded)
{
    LogCapture cap(7);
    int64_t v;
    EXPECT_EQ(ht_put_int(nullptr, "k", 1), 0);
    EXPECT_TRUE(cap.contains("if( !(table) ) assert"));
    HASH_TABLE *t = new_ht(3);
    EXPECT_EQ(ht_get_int(t, nullptr, &v), 0);
    EXPECT_TRUE(cap.contains("if( !(key) ) assert"));
    EXPECT_STREQ(ht_node_type(nullptr), "NULL_NODE");
    EXPECT_EQ(destroy_ht(&t), 1);
    EXPECT_EQ(t, nullptr);
    cap.clear();
    // The first destroy has set t to null, so a second one stops at the guard and returns 0
    // instead of freeing twice.
    EXPECT_EQ(destroy_ht(&t), 0);
    EXPECT_TRUE(cap.contains("if( !((*table)) ) assert"));
}

TEST(HashTable, PointerValuesReleasedOnReplaceAndDestroy)
{
    HASH_TABLE *t = new_ht(7);
    int a = 1, b = 2;
    destroyed_count = 0;
    ASSERT_EQ(ht_put_ptr(t, "k", &a, count_destroy, nullptr), 1);
    // Replacing a value runs the destroy function of the old one, so &a is released here and &b
    // only with the table. The "unowned" entry has no destroy function, which is why the final
    // count is 2 and not 3.
    ASSERT_EQ(ht_put_ptr(t, "k", &b, count_destroy, nullptr), 1);
    EXPECT_EQ(destroyed_count, 1);
    EXPECT_EQ(last_destroyed, &a);
    ASSERT_EQ(ht_put_ptr(t, "unowned", &a, nullptr, nullptr), 1);
    destroy_ht(&t);
    EXPECT_EQ(destroyed_count, 2);
    EXPECT_EQ(last_destroyed, &b);
}

TEST(HashTable, RemoveMessages)
{
    // One bucket puts "a" and "b" in the same list, so removing "a" has to unlink its node without
    // losing its neighbour.
    HASH_TABLE *t = new_ht(1);
    LogCapture cap(7);
    EXPECT_EQ(ht_remove(t, "x"), 0);
    EXPECT_TRUE(cap.contains("Can't remove key[\"x\"], table is empty"));
    ht_put_int(t, "a", 1);
    ht_put_int(t, "b", 2);
    cap.clear();
    EXPECT_EQ(ht_remove(t, "x"), 0);
    EXPECT_TRUE(cap.contains("Can't delete key[\"x\"]: inexisting key"));
    EXPECT_EQ(ht_remove(t, "a"), 1);
    EXPECT_EQ(t->nb_keys, 1u);
    EXPECT_EQ(ht_get_node(t, "a"), nullptr);
    EXPECT_NE(ht_get_node(t, "b"), nullptr);
    EXPECT_EQ(empty_ht(t), 1);
    EXPECT_EQ(t->nb_keys, 0u);
    EXPECT_EQ(ht_get_node(t, "b"), nullptr);
    destroy_ht(&t);
}

TEST(HashTable, SearchAndCompletion)
{
    HASH_TABLE *t = new_ht(13);
    ht_put_int(t, "Apple", 2);
    ht_put_int(t, "apricot", 3);
    ht_put_int(t, "banana", 4);
    ht_put_string(t, "april", "x");

    // Bucket order follows the seed, which varies between tables, so results are sorted before
    // they are compared.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(take_list(ht_search(t, match_even_int))), (std::vector<std::string>{"Apple", "banana"}));
    EXPECT_EQ(ht_search(t, match_none), nullptr);
    EXPECT_EQ(take_list(ht_search(t, match_all)).size(), 4u);

    // "Apple" is among the matches for "ap", so completion in hashed mode ignores case.
    EXPECT_EQ(sorted(take_list(ht_get_completion_list(t, "ap", 10))),
              (std::vector<std::string>{"Apple", "apricot", "april"}));
    EXPECT_EQ(ht_get_completion_list(t, "zz", 10), nullptr);
    LogCapture cap(7);
    // Three keys match but only two fit. The call still returns the two it has and logs a message
    // for the one left over.
    EXPECT_EQ(take_list(ht_get_completion_list(t, "ap", 2)).size(), 2u);
    EXPECT_TRUE(cap.contains("not enough space in list or memory error, key"));
    EXPECT_EQ(ht_get_completion_list(t, nullptr, 2), nullptr);
    EXPECT_TRUE(cap.contains("if( !(keybud) ) assert"));
    destroy_ht(&t);
}

TEST(HashTable, Primes)
{
    // next_prime looks strictly above its argument, so the prime 13 gives 17 and not 13. The
    // squares 25 and 49 would pass as primes if the divisor search stopped before the square root.
    struct {
        uint64_t n;
        int prime;
        uint64_t next;
    } cases[] = {{0, 0, 2}, {1, 0, 2}, {2, 1, 3}, {3, 1, 5}, {4, 0, 5}, {13, 1, 17},
                 {25, 0, 29}, {29, 1, 31}, {49, 0, 53}, {7919, 1, 7927}, {1000000007, 1, 1000000009}};
    for (const auto &c : cases) {
        EXPECT_EQ(is_prime(c.n), c.prime) << c.n;
        EXPECT_EQ(next_prime(c.n), c.next) << c.n;
    }
}

TEST(HashTable, OptimalSizeAndCollisionPercentage)
{
    struct {
        int keys;
        size_t optimal;
    } cases[] = {{0, 2}, {1, 2}, {10, 13}, {100, 131}};
    for (const auto &c : cases) {
        HASH_TABLE *t = new_ht(5);
        for (int i = 0; i < c.keys; i++)
            ht_put_int(t, ("k" + std::to_string(i)).c_str(), i);
        EXPECT_EQ(ht_get_optimal_size(t), c.optimal) << c.keys;
        destroy_ht(&t);
    }
    // Numbers land in bucket number mod size, so the layout is exact.
    HASH_TABLE *t = new_ht(7);
    int v = 0;
    // With 7 buckets, 0 and 7 share bucket 0, 1 and 8 share bucket 1, 2 and 9 share bucket 2, and
    // 3 is alone. Three of the seven keys land in an occupied bucket, and 3 * 100 / 7 is 42 in
    // whole numbers.
    for (size_t n : {0, 7, 1, 8, 2, 9, 3})
        ASSERT_EQ(ht_put_ptr_ex(t, n, &v, nullptr, nullptr), 1);
    EXPECT_EQ(ht_get_table_collision_percentage(t), 42);
    destroy_ht(&t);
}

TEST(HashTable, ResizeKeepsEveryKey)
{
    // Covers growing, keeping the size and shrinking, down to the single bucket where all entries
    // end up in one list.
    for (size_t new_size : {97, 31, 31 /* equal */, 7, 2, 1}) {
        HASH_TABLE *t = new_ht(31);
        int payload = 0;
        for (int i = 0; i < 200; i++)
            ASSERT_EQ(ht_put_int(t, ("key" + std::to_string(i)).c_str(), i), 1);
        // Adds one number-keyed entry to the 200 text keys, so the resize is checked for both
        // kinds and the total is 201.
        ASSERT_EQ(ht_put_ptr_ex(t, 123456, &payload, nullptr, nullptr), 1);
        ASSERT_EQ(ht_resize(&t, new_size), 1);
        EXPECT_EQ(t->size, new_size);
        EXPECT_EQ(t->nb_keys, 201u);
        size_t held = 0;
        for (size_t b = 0; b < t->size; b++) {
            held += t->hash_table[b]->item_count;
            for (LIST_NODE *ln = t->hash_table[b]->start; ln; ln = ln->next) {
                HASH_NODE *n = (HASH_NODE *)ln->ptr;
                // The rule lookups depend on: a node sits in the bucket given by its hash modulo
                // the current size. A node left in its old bucket would still be counted but could
                // no longer be found.
                EXPECT_EQ(n->hash_value % new_size, b);
                EXPECT_EQ(n->need_rehash, 0);
            }
        }
        EXPECT_EQ(held, 201u);
        for (int i = 0; i < 200; i++) {
            int64_t v = -1;
            ASSERT_EQ(ht_get_int(t, ("key" + std::to_string(i)).c_str(), &v), 1) << new_size;
            EXPECT_EQ(v, i);
        }
        void *p = nullptr;
        EXPECT_EQ(ht_get_ptr_ex(t, 123456, &p), 1);
        EXPECT_EQ(p, &payload);
        destroy_ht(&t);
    }
    LogCapture cap(7);
    HASH_TABLE *t = new_ht(3);
    // A refused resize leaves the table in use: the puts below go into the same t.
    EXPECT_EQ(ht_resize(&t, 0), 0);
    EXPECT_TRUE(cap.contains("invalid size 0 for hash table"));
    for (int i = 0; i < 10; i++)
        ht_put_int(t, std::to_string(i).c_str(), i);
    // Ten keys lead to size 13, the same figure the optimal size test expects for ten keys.
    EXPECT_EQ(ht_optimize(&t), 1);
    EXPECT_EQ(t->size, 13u);
    EXPECT_EQ(t->nb_keys, 10u);
    destroy_ht(&t);
}

TEST(HashTable, Duplicate)
{
    HASH_TABLE *t = new_ht(11);
    int shared = 5;
    int *owned = new int(9);
    ht_put_int(t, "i", 1);
    ht_put_double(t, "d", 1.5);
    ht_put_string(t, "s", "text");
    // With a destroy function but no duplicate function, the copy holds the same pointer and must
    // not release it, so only destroying t raises the count. "owned" has both functions, so each
    // table frees its own int.
    ht_put_ptr(t, "shared", &shared, count_destroy, nullptr);
    ht_put_ptr(t, "owned", owned, free_int, dup_int);
    HASH_TABLE *c = ht_duplicate(t);
    ASSERT_NE(c, nullptr);
    // The copy has a seed of its own, so stored hash values can't be carried over and every key
    // has to be hashed again from its text.
    EXPECT_NE(c->seed, t->seed);
    EXPECT_EQ(c->nb_keys, 5u);
    char *s = nullptr;
    ASSERT_EQ(ht_get_string(c, "s", &s), 1);
    EXPECT_STREQ(s, "text");
    char *orig = nullptr;
    ht_get_string(t, "s", &orig);
    EXPECT_NE(s, orig);
    void *p = nullptr;
    ASSERT_EQ(ht_get_ptr(c, "owned", &p), 1);
    EXPECT_NE(p, owned);
    EXPECT_EQ(*(int *)p, 9);
    ASSERT_EQ(ht_get_ptr(c, "shared", &p), 1);
    EXPECT_EQ(p, &shared);
    destroyed_count = 0;
    destroy_ht(&c); // must not release the shared pointer
    EXPECT_EQ(destroyed_count, 0);
    destroy_ht(&t);
    EXPECT_EQ(destroyed_count, 1);

    // A number-keyed node has no key text, so the copy is refused.
    t = new_ht(3);
    ht_put_ptr_ex(t, 4, &shared, nullptr, nullptr);
    LogCapture cap(7);
    EXPECT_EQ(ht_duplicate(t), nullptr);
    EXPECT_TRUE(cap.contains("duplication cancelled"));
    destroy_ht(&t);
}

TEST(HashTable, NumberKeyedOperations)
{
    HASH_TABLE *t = new_ht(5);
    int a = 1, b = 2;
    LogCapture cap(7);
    EXPECT_EQ(ht_remove_ex(t, 3), 0);
    EXPECT_TRUE(cap.contains("Can't remove key[\"3\"], table is empty"));
    ASSERT_EQ(ht_put_ptr_ex(t, 3, &a, nullptr, nullptr), 1);
    cap.clear();
    // The old value has no destroy function, so it is dropped with a message and the put still
    // succeeds; the count stays at 1.
    ASSERT_EQ(ht_put_ptr_ex(t, 3, &b, nullptr, nullptr), 1);
    EXPECT_TRUE(cap.contains("Can't free previous key[\"3\"] with type HASH_PTR , no hash node destroy func"));
    EXPECT_EQ(t->nb_keys, 1u);
    void *p = nullptr;
    EXPECT_EQ(ht_get_ptr_ex(t, 3, &p), 1);
    EXPECT_EQ(p, &b);
    // 8 mod 5 is 3, so this key falls in the bucket that holds key 3, and only comparing the keys
    // can tell them apart.
    EXPECT_EQ(ht_get_ptr_ex(t, 8, &p), 0);
    EXPECT_EQ(ht_get_node_ex(t, 8), nullptr);
    cap.clear();
    EXPECT_EQ(ht_remove_ex(t, 8), 0);
    EXPECT_TRUE(cap.contains("Can't delete key[\"8\"]: inexisting key"));
    EXPECT_EQ(ht_remove_ex(t, 3), 1);
    EXPECT_EQ(t->nb_keys, 0u);
    destroy_ht(&t);

    // Number keys, resizing and duplication work on hashed buckets only; on a trie each call fails
    // with a message and the trie can still be destroyed as usual.
    HASH_TABLE *trie = new_ht_trie(26, 'a');
    cap.clear();
    EXPECT_EQ(ht_put_ptr_ex(trie, 1, &a, nullptr, nullptr), 0);
    EXPECT_TRUE(cap.contains("if( !(table->mode == HASH_CLASSIC) ) assert"));
    EXPECT_EQ(ht_resize(&trie, 7), 0);
    EXPECT_TRUE(cap.contains("unsupported table->mode (256 instead or 128)"));
    EXPECT_EQ(ht_duplicate(trie), nullptr);
    EXPECT_TRUE(cap.contains("unsupported mode 256 for table"));
    destroy_ht(&trie);
}

// ---------------------------------------------------------------- tries

namespace {

// Values count up from 1 in the order given, which the print test relies on. EXPECT is used
// because the ASSERT macros need a function that returns void.
HASH_TABLE *letters_trie(std::initializer_list<const char *> keys)
{
    HASH_TABLE *t = new_ht_trie(26, 'a');
    int64_t i = 0;
    for (const char *k : keys)
        EXPECT_EQ(ht_put_int(t, k, ++i), 1);
    return t;
}

// Looks at every child slot of the root, so it shows whether removal has also freed the inner
// nodes that led to the removed keys.
bool root_has_children(HASH_TABLE *t)
{
    for (uint64_t i = 0; i < t->alphabet_length; i++)
        if (t->root->children[i])
            return true;
    return false;
}

} // namespace

TEST(Trie, RemovalKeepsTheOtherKeys)
{
    // The cases differ in what the removed key shares with the rest. Removing "ab" beside "abc"
    // must keep its node, as the path to "abc" runs through it; removing "abc" must free only the
    // last node; "abcdef" alone must take its whole path with it.
    struct Case {
        std::vector<const char *> keys;
        const char *remove;
    } cases[] = {
        {{"abc", "abd"}, "abc"},
        {{"abc", "abd"}, "abd"},
        {{"ab", "abc"}, "ab"},
        {{"ab", "abc"}, "abc"},
        {{"abc", "xyz", "abd"}, "xyz"},
        {{"a", "b"}, "a"},
        {{"abcdef"}, "abcdef"},
    };
    for (const auto &c : cases) {
        HASH_TABLE *t = new_ht_trie(26, 'a');
        for (size_t i = 0; i < c.keys.size(); i++)
            ASSERT_EQ(ht_put_int(t, c.keys[i], (int64_t)i), 1);
        ASSERT_EQ(ht_remove(t, c.remove), 1) << c.remove;
        EXPECT_EQ(ht_remove(t, c.remove), 0);
        // The node may still exist as an inner step to a longer key, so either no node or one that
        // is not a leaf is accepted.
        EXPECT_EQ(ht_get_node(t, c.remove) ? ht_get_node(t, c.remove)->is_leaf : 0, 0);
        EXPECT_EQ(t->nb_keys, c.keys.size() - 1);
        for (size_t i = 0; i < c.keys.size(); i++) {
            if (!strcmp(c.keys[i], c.remove))
                continue;
            int64_t v = -1;
            EXPECT_EQ(ht_get_int(t, c.keys[i], &v), 1) << c.keys[i] << " after removing " << c.remove;
            EXPECT_EQ(v, (int64_t)i);
        }
        // No node is left that leads to no key.
        EXPECT_EQ(take_list(ht_search(t, match_all)).size(), c.keys.size() - 1);
        for (size_t i = 0; i < c.keys.size(); i++)
            if (strcmp(c.keys[i], c.remove))
                ht_remove(t, c.keys[i]);
        EXPECT_FALSE(root_has_children(t)) << "after removing " << c.remove;
        destroy_ht(&t);
    }
    HASH_TABLE *t = letters_trie({"abc", "abd"});
    // "ab" exists only as an inner node and "abcd" runs past the end of a stored key; neither is a
    // key, so nothing is removed.
    EXPECT_EQ(ht_remove(t, "ab"), 0);
    EXPECT_EQ(ht_remove(t, "abcd"), 0);
    EXPECT_EQ(t->nb_keys, 2u);
    destroy_ht(&t);
}

TEST(Trie, PutReplacesAnyTypeAndGetsCheckTypes)
{
    HASH_TABLE *t = new_ht_trie(26, 'a');
    ASSERT_EQ(ht_put_int(t, "key", 4), 1);
    // Unlike hashed mode, a trie lets a put change the type of an existing key; the old value is
    // released and the count stays at 1. Gets still check the type.
    ASSERT_EQ(ht_put_string(t, "key", "now text"), 1);
    EXPECT_EQ(t->nb_keys, 1u);
    char *s = nullptr;
    EXPECT_EQ(ht_get_string(t, "key", &s), 1);
    EXPECT_STREQ(s, "now text");
    LogCapture cap(7);
    int64_t i;
    void *p;
    EXPECT_EQ(ht_get_int(t, "key", &i), 0);
    EXPECT_TRUE(cap.contains("Can't get key[\"key\"] of type HASH_INT, key is type HASH_STRING"));
    EXPECT_EQ(ht_get_ptr(t, "key", &p), 0);
    EXPECT_TRUE(cap.contains("Can't get key[\"key\"] of type HASH_PTR , key is type HASH_STRING"));
    cap.clear();
    EXPECT_EQ(ht_get_int(t, "ke", &i), 0); // inner node, not a key
    EXPECT_EQ(ht_get_int(t, "", &i), 0);
    EXPECT_EQ(cap.text(), "");

    // Out-of-alphabet characters go through child 0 ('a') with a message.
    ASSERT_EQ(ht_put_int(t, "A", 1), 1);
    EXPECT_TRUE(cap.contains("Invalid value"));
    EXPECT_TRUE(cap.contains("for charater at position 0 of A, set to 0"));
    EXPECT_EQ(ht_get_int(t, "a", &i), 1);

    destroyed_count = 0;
    int x = 1, y = 2;
    ASSERT_EQ(ht_put_ptr(t, "ptr", &x, count_destroy, nullptr), 1);
    // Storing a double over the pointer releases &x, which makes the count 1. Storing &y over the
    // double releases nothing, so the second release comes with the table.
    ASSERT_EQ(ht_put_double(t, "ptr", 1.0), 1);
    EXPECT_EQ(destroyed_count, 1);
    ASSERT_EQ(ht_put_ptr(t, "ptr", &y, count_destroy, nullptr), 1);
    destroy_ht(&t);
    EXPECT_EQ(destroyed_count, 2);
    EXPECT_EQ(last_destroyed, &y);
}

TEST(Trie, CompletionOrder)
{
    HASH_TABLE *t = letters_trie({"ab", "abc", "abd", "xy", "m"});
    // The list opens with the typed text itself, which counts towards max, followed by the keys
    // below it with children before their parent. So "a" gives "a", then "abc" and "abd", then
    // "ab"; typing "ab" lists it twice, as text and as key. When the path breaks off, as with
    // "abz", or the text is empty, the first letters under the root are returned instead.
    struct {
        const char *keybud;
        size_t max;
        std::vector<std::string> want;
    } cases[] = {
        {"ab", 10, {"ab", "abc", "abd", "ab"}},
        {"ab", 2, {"ab", "abc"}},
        {"a", 10, {"a", "abc", "abd", "ab"}},
        {"q", 10, {"a", "m", "x"}},
        {"", 10, {"a", "m", "x"}},
        {"abz", 10, {"a", "m", "x"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(take_list(ht_get_completion_list(t, c.keybud, c.max)), c.want) << c.keybud;
    empty_ht(t);
    EXPECT_EQ(t->nb_keys, 0u);
    EXPECT_EQ(ht_get_completion_list(t, "a", 10), nullptr);
    destroy_ht(&t);
}

TEST(Trie, SearchAndPrintArePreOrder)
{
    // The keys go in as b, ab, a with values 1, 2, 3, so the expected output shows alphabetical
    // order, a parent before its children, and not insertion order.
    HASH_TABLE *t = letters_trie({"b", "ab", "a"});
    EXPECT_EQ(take_list(ht_search(t, match_all)), (std::vector<std::string>{"a", "ab", "b"}));
    EXPECT_EQ(ht_search(t, match_none), nullptr);
    ht_put_string(t, "c", "val");
    // ht_print writes to standard output, so capturing has to start before the call. Integers are
    // printed with an "int: " prefix and strings without one.
    testing::internal::CaptureStdout();
    ht_print(t);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "key: a, val: int: 3\nkey: ab, val: int: 2\nkey: b, val: int: 1\nkey: c, val: val\n");
    destroy_ht(&t);
}
