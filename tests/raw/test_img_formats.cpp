/*
 * Pins the table that turns a file name's extension into a format code, and the pattern list built
 * from the same rows. The lookup must ignore letter case, use only the last extension of the final
 * path component, and give 0 for whatever is not listed. Row extensions are fed back through the
 * lookup, so table and codes check one another. The thread test needs to make the list's first use
 * in its process, since an earlier call would leave nothing to build at the same time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "raw/img_formats.h"

namespace {

TEST(ImgFormats, CodeOfPath)
{
    // A dot in a directory name does not count, so "/photos.jpg/IMG_0001" gives 0, and "x.cr2.xmp"
    // is judged by "xmp".
    struct Case {
        const char *path;
        int code;
    } cases[] = {
        {"/p/IMG_1.CR3", 1},
        {"/p/IMG_1.cr3", 1},
        {"/p/IMG_1.Cr3", 1},
        {"a.DNG", 1},
        {"shot.cine", 1},
        {"x.JPG", 2},
        {"x.jpeg", 2},
        {"x.png", 3},
        {"x.tif", 4},
        {"x.TIFF", 4},
        {"x.webp", 5},
        {"x.bmp", 6},
        {"x.tga", 7},
        {"x.pcx", 8},
        {"x.fits", 9},
        {"x.fit", 9},
        {"x.FTS", 9},
        {"x.jpe", 0},
        {"x.", 0},
        {"noextension", 0},
        {"/photos.2024/IMG_0001", 0},
        {"/photos.jpg/IMG_0001", 0},
        {"archive.tar.gz", 0},
        {"x.cr2.xmp", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(img_format_of(c.path), c.code) << c.path;
    EXPECT_EQ(img_format_of(nullptr), 0);
}

TEST(ImgFormats, RawCodeOnly)
{
    // Runs one step past both ends of the codes 0 to 9, so out-of-range numbers must give 0 too.
    for (int code = -1; code <= 10; code++)
        EXPECT_EQ(img_format_is_raw(code), code == 1 ? 1 : 0) << code;
}

TEST(ImgFormats, TableRowsAndOrder)
{
    // 46 RAW rows plus 12 others; a new row also moves the literals 45, 46, 57 and 58 below.
    ASSERT_EQ(img_format_count(), 58);
    int raws = 0;
    for (int i = 0; i < img_format_count(); i++) {
        const char *ext = img_format_extension(i);
        ASSERT_NE(ext, nullptr) << i;
        std::string path = std::string("f.") + ext;
        int code = img_format_of(path.c_str());
        EXPECT_NE(code, 0) << ext;
        raws += img_format_is_raw(code);
        // The 46 RAW rows come first.
        EXPECT_EQ(code == 1, i < 46) << i;
    }
    EXPECT_EQ(raws, 46);
    EXPECT_STREQ(img_format_extension(0), "cr2");
    EXPECT_STREQ(img_format_extension(45), "cine");
    EXPECT_STREQ(img_format_extension(46), "jpg");
    EXPECT_STREQ(img_format_extension(57), "fts");
    EXPECT_EQ(img_format_extension(58), nullptr);
    EXPECT_EQ(img_format_extension(-1), nullptr);
}

TEST(ImgFormats, PatternListFollowsTable)
{
    const char *p = img_format_patterns();
    ASSERT_NE(p, nullptr);
    std::string expect;
    for (int i = 0; i < img_format_count(); i++) {
        std::string ext = img_format_extension(i), up = ext;
        for (char &ch : up)
            ch = (char)toupper((unsigned char)ch);
        expect += "*." + ext + ";*." + up + ";";
    }
    expect += "*";
    EXPECT_EQ(std::string(p), expect);
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(expect.rfind("*.cr2;*.CR2;", 0), 0u);
    EXPECT_NE(expect.find("*.fts;*.FTS;*"), std::string::npos);
    EXPECT_EQ(img_format_patterns(), p) << "the same buffer on every call";
}

// Run as its own process, so these are the list's very first callers.
TEST(ImgFormats, FirstCallsFromManyThreadsAllSeeTheWholeList)
{
    constexpr int N = 8;
    std::atomic<int> ready{0};
    std::string seen[N];
    std::vector<std::thread> threads;
    for (int i = 0; i < N; i++)
        threads.emplace_back([&, i] {
            ready++;
            // Holds the threads until the eighth has started, so that their calls overlap.
            while (ready.load() < N) {
            }
            seen[i] = img_format_patterns();
        });
    for (auto &t : threads)
        t.join();
    const std::string whole = img_format_patterns();
    EXPECT_EQ(whole.rfind("*.cr2;*.CR2;", 0), 0u);
    for (int i = 0; i < N; i++)
        EXPECT_EQ(seen[i], whole) << i;
}

} // namespace
