// The frame cache: files per frame, appending rows, truncation and removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stack/stack_cache.h"
#include "stack_test_util.h"

namespace {

namespace fs = std::filesystem;

// Counts the cache's files by name. rfind with position 0 tests the prefix alone, and each match
// adds 1 as a converted bool.
size_t cache_files(const std::string &dir)
{
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(dir))
        n += e.path().filename().string().rfind("stack-", 0) == 0 && e.path().extension() == ".bin";
    return n;
}

TEST(StackCache, RowsAppendAndRowZeroTruncates)
{
    stack_test::Scratch dir;
    const size_t row_values = 7;
    STACK_CACHE *cache = stack_cache_new(dir.path().c_str(), 5, 20, row_values);
    ASSERT_NE(cache, nullptr);
    std::vector<uint16_t> rows(20 * row_values);
    // The values run from 1 to 418 without repeating, so a row read from the wrong place cannot
    // compare equal.
    for (size_t i = 0; i < rows.size(); i++)
        rows[i] = (uint16_t)(i * 3 + 1);
    ASSERT_EQ(stack_cache_write(cache, 3, 0, 10, rows.data()), 0);
    // The second write starts at row 10, exactly where the first one ended.
    ASSERT_EQ(stack_cache_write(cache, 3, 10, 10, rows.data() + 10 * row_values), 0);
    const std::string name = std::string(cache->prefix) + "-000003.bin";
    // 20 rows of 7 values at 2 bytes each make 280 bytes: the file holds the values and no header.
    EXPECT_EQ(fs::file_size(name), 20 * row_values * 2);

    std::vector<uint16_t> back(4 * row_values);
    // Rows 8 to 11 straddle the seam between the two writes.
    ASSERT_EQ(stack_cache_read(cache, 3, 8, 4, back.data()), 0);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), rows.begin() + 8 * row_values));

    // Writing at row 0 starts the file afresh, so it shrinks from 280 to 140 bytes instead of
    // keeping the old rows 10 to 19.
    ASSERT_EQ(stack_cache_write(cache, 3, 0, 10, rows.data()), 0);
    EXPECT_EQ(fs::file_size(name), 10 * row_values * 2);
    EXPECT_EQ(stack_cache_read(cache, 3, 8, 4, back.data()), -1); // now too short

    // Argument faults and a frame never written.
    EXPECT_EQ(stack_cache_write(cache, 1, 15, 6, rows.data()), -1);
    // With 5 frames the valid indices are 0 to 4. The call before fails because 15 + 6 passes the
    // 20 rows.
    EXPECT_EQ(stack_cache_write(cache, 5, 0, 1, rows.data()), -1);
    EXPECT_EQ(stack_cache_write(cache, 1, 0, 0, rows.data()), -1);
    EXPECT_EQ(stack_cache_read(cache, 2, 0, 1, back.data()), -1);
    // Frame 3's file is the sole one: the refused writes to frame 1 left nothing behind.
    EXPECT_EQ(cache_files(dir.path()), 1u);

    stack_cache_free(&cache);
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(cache_files(dir.path()), 0u);
    // The first free set the pointer to null, so freeing again does nothing.
    stack_cache_free(&cache);
    stack_cache_free(nullptr);
}

TEST(StackCache, PrefixesDifferAndNamesWiden)
{
    stack_test::Scratch dir;
    STACK_CACHE *a = stack_cache_new(dir.path().c_str(), 2000000, 1, 1);
    STACK_CACHE *b = stack_cache_new(dir.path().c_str(), 1, 1, 1);
    ASSERT_TRUE(a && b);
    // Two caches may share a folder; equal prefixes would let one overwrite the other's frames.
    EXPECT_STRNE(a->prefix, b->prefix);
    const uint16_t v = 42;
    // The number is padded to six digits but not cut to them, so a seven-digit index keeps a name
    // of its own.
    ASSERT_EQ(stack_cache_write(a, 1234567, 0, 1, &v), 0);
    EXPECT_TRUE(fs::exists(std::string(a->prefix) + "-1234567.bin"));
    stack_cache_free(&a);
    stack_cache_free(&b);
    EXPECT_EQ(cache_files(dir.path()), 0u);
    EXPECT_EQ(stack_cache_new(nullptr, 1, 1, 1), nullptr);
    EXPECT_EQ(stack_cache_new(dir.path().c_str(), 0, 1, 1), nullptr);
}

} // namespace
