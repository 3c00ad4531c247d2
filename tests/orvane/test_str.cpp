/*
 * Exercises the counted string type ORV_STR and the helpers around it: growth, formatting,
 * copying, file storage, template expansion, URL encoding and natural-order comparison. A string
 * is reached through a pointer to the caller's pointer, which lets a call create it from null or
 * clear it on release; written counts the content and length the buffer. Failure paths are checked
 * twice, by the return value and by the text that LogCapture collected, and then by showing that
 * the caller's data did not change. The natural-order tests compare names directly and then demand
 * the same order from byte keys.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orv_hash.h"
#include "orv_str.h"

namespace {

// Takes the byte count from written, not from a terminator, so content with zero bytes inside
// compares in full.
std::string text_of(const ORV_STR *s) { return std::string(s->data, s->written); }

/* Huge requests must come back as null rather than abort the sanitized build. */
bool huge_allocations_fail_softly()
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer stops the process on an oversized request unless this option is set, so the
    // test that depends on a null result has to be skipped without it.
    const char *opts = getenv("ASAN_OPTIONS");
    return opts && strstr(opts, "allocator_may_return_null=1");
#else
    return true;
#endif
}

// Owns a temporary folder for one test. The destructor removes it, so cleanup also happens when a
// failed ASSERT leaves the test early.
struct StrTempDir {
    std::string path;
    StrTempDir()
    {
        char tmpl[] = "/tmp/orv_str_test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~StrTempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::vector<std::string> names() const
    {
        // readdir gives no particular order, so the names are sorted before they are returned and
        // can be compared with a fixed list.
        std::vector<std::string> out;
        DIR *d = opendir(path.c_str());
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                out.push_back(e->d_name);
        closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST(OrvStr, SizesFollowTheExactGrowthRule)
{
    ORV_STR *s = new_orvstr(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data, nullptr);
    ASSERT_EQ(orvstrcat_bytes_ex(&s, "abc", 3), s);
    // length includes the terminator and grows by no more than needed: 3 + 1 = 4 here, then 3 + 2
    // + 1 = 6 after the second append.
    EXPECT_EQ(s->length, 4u);
    ASSERT_EQ(orvstrcat_bytes_ex(&s, "de", 2), s);
    EXPECT_EQ(s->length, 6u);
    EXPECT_EQ(text_of(s), "abcde");
    EXPECT_EQ(s->data[s->written], 0);
    EXPECT_EQ(_free_orvstr(&s), 1);
    EXPECT_EQ(s, nullptr);

    // Without resizing, new_orvstr(10) holds 9 bytes and refuses a tenth.
    s = new_orvstr(10);
    EXPECT_EQ(s->length, 10u);
    // Nine bytes and the terminator fill the ten exactly; the last argument 0 forbids resizing.
    ASSERT_EQ(orvstrcat_ex(&s, "123456789", 9, 0), s);
    LogCapture cap;
    EXPECT_EQ(orvstrcat_ex(&s, "x", 1, 0), nullptr);
    // 9 held + 1 new + 1 terminator = 11. The refusal must leave the nine bytes as they were.
    EXPECT_TRUE(cap.contains(": not enough space. Resize forbidden. 11 needed, 10 available"));
    EXPECT_EQ(text_of(s), "123456789");
    EXPECT_EQ(orvstrcat_ex(&s, "x", 0, 0), s); // 0 bytes: success, nothing changed
    EXPECT_EQ(text_of(s), "123456789");
    cap.clear();
    // Zero bytes count as an error here, unlike in orvstrcat_ex just above, which treats them as
    // success.
    EXPECT_EQ(orvstrcat_bytes_ex(&s, "x", 0), nullptr);
    EXPECT_TRUE(cap.contains("Could not copy 0 or less (0) octet!"));
    free_orvstr_nolog(&s);

    ORV_STR *none = nullptr;
    cap.clear();
    EXPECT_EQ(orvstrcat_ex(&none, "ab", 2, 0), nullptr);
    EXPECT_TRUE(cap.contains("not enough space. Resize forbidden. 3 needed, destination is NULL"));
    // With resizing allowed, a null destination is created by the call. EXPECT_EQ takes its
    // arguments by reference, so none is read after the call has filled it.
    EXPECT_EQ(orvstrcat_ex(&none, "ab", 2, 1), none);
    EXPECT_EQ(text_of(none), "ab");
    free_orvstr_ptr(none);
}

TEST(OrvStr, FailedGrowthKeepsTheCallersString)
{
    if (!huge_allocations_fail_softly())
        GTEST_SKIP() << "needs allocator_may_return_null=1";
    ORV_STR *s = char_to_orvstr("hello");
    ORV_STR *before = s;
    // The data pointer is kept as well as the string pointer, because a failed realloc leaves the
    // old block valid and the string must go on using it.
    char *data_before = s->data;
    LogCapture cap;
    // Realloc fails before a single byte would be read from the source.
    EXPECT_EQ(orvstrcat_ex(&s, "x", SIZE_MAX / 2, 1), nullptr);
    EXPECT_TRUE(cap.contains("( (*dest)->data *)realloc( char * sizeof("));
    ASSERT_EQ(s, before);
    EXPECT_EQ(s->data, data_before);
    EXPECT_EQ(text_of(s), "hello");
    EXPECT_EQ(orvstrcat_bytes_ex(&s, "!", 1), s); // still usable
    EXPECT_EQ(text_of(s), "hello!");
    // A format that produces no characters still returns the string, so null can be read as
    // failure.
    EXPECT_EQ(orvstrprintf_cat_ex(&s, "%.*s", 0, ""), s);
    free_orvstr_nolog(&s);

    char *buf = nullptr;
    size_t size = 0, pos = 0;
    ASSERT_EQ(write_and_fit(&buf, &size, &pos, "abc"), 1);
    char *buf_before = buf;
    size_t size_before = size;
    cap.clear();
    // The claimed length is far beyond the one-byte source, so the call has to fail at the
    // allocation, before copying. Buffer, size and position must then still agree with each other.
    EXPECT_EQ(write_and_fit_ex(&buf, &size, &pos, "x", SIZE_MAX / 2, 0), 0);
    EXPECT_TRUE(cap.contains("reallocation error !!!!"));
    EXPECT_EQ(buf, buf_before);
    EXPECT_EQ(size, size_before);
    EXPECT_EQ(pos, 3u);
    EXPECT_STREQ(buf, "abc");
    free(buf);
}

TEST(OrvStr, ResizeAndEmptyKeepTheTerminatorInside)
{
    // Six bytes are written, so with the terminator the content needs seven; a request for 4 is
    // refused and changes nothing.
    ORV_STR *s = char_to_orvstr("abcdef");
    LogCapture cap;
    // Shrinking below the written bytes would put the terminator outside the buffer.
    EXPECT_EQ(resize_orvstr(s, 4), 0);
    EXPECT_EQ(text_of(s), "abcdef");
    EXPECT_EQ(resize_orvstr(s, 20), 1);
    EXPECT_EQ(s->length, 20u);
    // The 14 bytes from offset 6 to 20 must be zero, which covers the terminator and the newly
    // added room.
    EXPECT_EQ(std::string(s->data + 6, 14), std::string(14, '\0'));

    // Emptying keeps the buffer, so a shorter append needs no reallocation.
    char *buf = s->data;
    EXPECT_EQ(empty_orvstr(s), 1);
    EXPECT_EQ(s->written, 0u);
    EXPECT_EQ(s->data[0], 0);
    // Needs 10 + 1 = 11 of the 20 bytes. Resizing is forbidden in this call, so success and the
    // unchanged data pointer both show that the buffer was kept.
    ASSERT_EQ(orvstrcat_ex(&s, "0123456789", 10, 0), s);
    EXPECT_EQ(s->data, buf);

    // Size 0 releases the buffer but keeps the ORV_STR itself, which is still freed at the end of
    // the test.
    EXPECT_EQ(resize_orvstr(s, 0), 1);
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(s->written, 0u);
    cap.clear();
    // Repeating it still counts as success and leaves a log line, while emptying a string that has
    // no buffer is a failure.
    EXPECT_EQ(resize_orvstr(s, 0), 1);
    EXPECT_TRUE(cap.contains("Free( orvstr->data ) already done or NULL"));
    cap.clear();
    EXPECT_EQ(empty_orvstr(s), 0);
    EXPECT_TRUE(cap.contains("if( !(orvstr->data) ) assert"));
    free_orvstr_nolog(&s);
}

TEST(OrvStr, FormattingReplacesOrAppends)
{
    ORV_STR *s = char_to_orvstr("abcdef");
    ASSERT_EQ(orvstrprintf_cat_ex(&s, "%d", 7), s);
    EXPECT_EQ(text_of(s), "abcdef7");
    // Replaces the seven bytes already there. STREQ below also checks that the terminator moved
    // up, since the old bytes would otherwise show after the 7.
    ASSERT_EQ(orvstrprintf_ex(&s, "%d", 7), s);
    EXPECT_EQ(s->written, 1u);
    EXPECT_STREQ(s->data, "7");
    // 2.25 is exact in binary and lies halfway, so rounding to even gives 2.2; the width of 5 pads
    // it to 002.2.
    ASSERT_EQ(orvstrprintf_ex(&s, "%s-%05.1f", "long text", 2.25), s);
    EXPECT_EQ(text_of(s), "long text-002.2");
    free_orvstr_nolog(&s);

    ORV_STR *none = nullptr;
    // Both forms accept a null destination and create the string, the appending one here and the
    // replacing one further down.
    ASSERT_NE(orvstrprintf_cat_ex(&none, "%s=%u", "k", 5u), nullptr);
    EXPECT_EQ(text_of(none), "k=5");
    ASSERT_NE(orvstrprintf_cat_ex(&none, "%s", ""), nullptr);
    EXPECT_EQ(text_of(none), "k=5");
    free_orvstr_nolog(&none);
    ASSERT_NE(orvstrprintf_ex(&none, "x"), nullptr);
    EXPECT_EQ(text_of(none), "x");
    free_orvstr_nolog(&none);
}

TEST(OrvStr, CopiesAndWrapping)
{
    // The zero in the middle shows that the copy follows the given count and does not stop as a C
    // string would.
    const char bytes[] = {'a', 0, 'b'};
    ORV_STR *s = nullptr;
    ASSERT_EQ(char_to_orvstr_ex(bytes, 3, &s), 1);
    EXPECT_EQ(text_of(s), std::string(bytes, 3));
    EXPECT_EQ(s->length, 4u);

    LogCapture cap;
    // The destination must be null on entry. Overwriting the pointer would lose the string it
    // holds, so the call refuses and the old content stays.
    EXPECT_EQ(char_to_orvstr_ex("zz", 2, &s), 0);
    EXPECT_TRUE(cap.contains("You must provide an empty destination."));
    EXPECT_TRUE(cap.contains("Data to copy: zz"));
    EXPECT_EQ(text_of(s), std::string(bytes, 3));

    ORV_STR *d = orvstrdup(s);
    ASSERT_NE(d, nullptr);
    // The duplicate has its own buffer of the same length, so the two strings are freed
    // separately.
    EXPECT_NE(d->data, s->data);
    EXPECT_EQ(d->length, s->length);
    EXPECT_EQ(text_of(d), text_of(s));
    free_orvstr_nolog(&d);
    free_orvstr_nolog(&s);

    ORV_STR *empty = nullptr;
    // A null source is accepted together with a count of 0 and gives an empty string, not an
    // error.
    ASSERT_EQ(char_to_orvstr_ex(nullptr, 0, &empty), 1);
    EXPECT_EQ(empty->written, 0u);
    free_orvstr_nolog(&empty);

    // The string takes over this heap block, and the test does not free it separately. It must
    // come from malloc, because the append needs 7 + 1 + 1 = 9 bytes where 8 exist, so the block
    // has to be reallocated.
    ORV_STR *w = char_to_orvstr_nocopy(strdup("wrapped"));
    EXPECT_EQ(w->written, 7u);
    EXPECT_EQ(w->length, 8u);
    ASSERT_EQ(orvstrcat_bytes_ex(&w, "!", 1), w);
    EXPECT_EQ(text_of(w), "wrapped!");
    free_orvstr_nolog(&w);

    cap.clear();
    ORV_STR *null_str = nullptr;
    // Null is reported as a failure with a log line here, while the nolog form returns 1 for the
    // same pointer.
    EXPECT_EQ(_free_orvstr(&null_str), 0);
    EXPECT_TRUE(cap.contains("if( !(ptr && (*ptr)) ) assert"));
    EXPECT_EQ(free_orvstr_nolog(&null_str), 1);
    EXPECT_EQ(orvstrdup(nullptr), nullptr);
}

TEST(OrvStr, FilesRoundTripBytesAndReplaceWhole)
{
    StrTempDir dir;
    std::string path = dir.path + "/data.bin";
    // The length is given because the text holds a zero byte: 5 bytes up to the newline, then the
    // zero, 0xff and four more make 11.
    const std::string payload("line\n\0\xff end", 11);
    ORV_STR *s = nullptr;
    ASSERT_EQ(char_to_orvstr_ex(payload.data(), payload.size(), &s), 1);
    ASSERT_EQ(orvstr_to_file(s, path.c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the result.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ORV_STR *back = file_to_orvstr(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(text_of(back), payload);
    EXPECT_EQ(back->data[back->written], 0);
    free_orvstr_nolog(&back);

    // A shorter rewrite replaces the old content entirely and leaves no stray files.
    ORV_STR *shorter = char_to_orvstr("ab");
    ASSERT_EQ(orvstr_to_file(shorter, path.c_str()), 1);
    back = file_to_orvstr(path.c_str());
    EXPECT_EQ(text_of(back), "ab");
    // The folder must list the target alone, so a helper file made during the write would be
    // noticed.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"data.bin"});
    free_orvstr_nolog(&back);
    free_orvstr_nolog(&shorter);

    std::string empty_path = dir.path + "/empty";
    fclose(fopen(empty_path.c_str(), "w"));
    // An empty file gives a string with nothing written, which callers can tell apart from the
    // null returned for a missing file.
    back = file_to_orvstr(empty_path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->written, 0u);
    free_orvstr_nolog(&back);

    LogCapture cap;
    EXPECT_EQ(file_to_orvstr((dir.path + "/missing").c_str()), nullptr);
    EXPECT_TRUE(cap.contains("Unable to open " + dir.path + "/missing for reading. Errno: "));
    // The parent folder does not exist, so the file cannot be created and the call returns 0.
    EXPECT_EQ(orvstr_to_file(s, (dir.path + "/no/such/folder").c_str()), 0);
    EXPECT_TRUE(cap.contains("for writing (0600). Errno: "));
    free_orvstr_nolog(&s);
}

TEST(OrvStr, WriteAndFitGrowsPlainBuffers)
{
    char *buf = nullptr;
    // Junk values on purpose: with a null buffer the call must not trust the size or position it
    // is given.
    size_t size = 123, pos = 77; // reset because the buffer is null
    EXPECT_EQ(write_and_fit(&buf, &size, &pos, ""), 1);
    EXPECT_EQ(buf, nullptr);
    ASSERT_EQ(write_and_fit(&buf, &size, &pos, "abc"), 1);
    EXPECT_EQ(pos, 3u);
    // New room is what is needed plus 8 spare bytes: 3 + 1 + 8 = 12.
    EXPECT_EQ(size, 3u + 1 + 8);
    char *first = buf;
    ASSERT_EQ(write_and_fit(&buf, &size, &pos, "defgh"), 1); // 3 + 5 + 1 < 12: fits
    EXPECT_EQ(buf, first);
    EXPECT_EQ(size, 12u);
    // 8 + 3 + 1 = 12 would just fit, but the fit test is strict, so the buffer grows to 12 + 8 =
    // 20.
    ASSERT_EQ(write_and_fit(&buf, &size, &pos, "ijk"), 1);
    EXPECT_EQ(size, 8u + 3 + 1 + 8);
    EXPECT_STREQ(buf, "abcdefghijk");
    // The bytes from pos to the end are zero, here 20 - 11 = 9 of them, so the text is terminated
    // wherever the next piece goes.
    EXPECT_EQ(std::string(buf + pos, size - pos), std::string(size - pos, '\0'));
    free(buf);
}

TEST(OrvStr, TemplateExpansion)
{
    HASH_TABLE *table = new_ht(16);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(ht_put_string(table, "name", "IMG_0001"), 1);
    ASSERT_EQ(ht_put_string(table, "ext", "jpg"), 1);
    ASSERT_EQ(ht_put_string(table, "empty", ""), 1);
    ASSERT_EQ(ht_put_int(table, "number", 7), 1);
    // One byte over the longest key that is looked up. It is stored in the table, so a placeholder
    // left as it was shows that the lookup was skipped and not that the key was absent.
    const std::string long_key(256, 'k');
    ASSERT_EQ(ht_put_string(table, long_key.c_str(), "long"), 1);
    const struct {
        // Unknown keys stay in the output with their braces, while a known key with an empty value
        // disappears. With three opening braces the key starts after the first two and reads
        // "{name", which is not in the table; with three closing braces the first two end the key
        // and the third is copied.
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"{{name}}.{{ext}}", "IMG_0001.jpg"},
        {"{{name}}-{{missing}}", "IMG_0001-{{missing}}"},
        {"[{{empty}}]", "[]"},
        {"{{number}}", "{{number}}"}, // not a string value
        {"{{name", "{{name"},         // no closing braces: copied byte by byte
        {"{name}} {{{name}}", "{name}} {{{name}}"},
        {"a{{}}b", "a{{}}b"},
        {"{{name}}}", "IMG_0001}"},
        {"{{" + long_key + "}}", "{{" + long_key + "}}"}, // keys over 255 bytes are not looked up
        {"{{" + std::string(255, 'x') + "}}", "{{" + std::string(255, 'x') + "}}"},
    };
    LogCapture quiet(0);
    for (const auto &c : cases) {
        ORV_STR *s = orv_str_template_expand(c.in.c_str(), table);
        ASSERT_NE(s, nullptr) << c.in;
        EXPECT_EQ(text_of(s), c.out) << c.in;
        free_orvstr_nolog(&s);
    }
    // Without a table nothing can be looked up, so the placeholder is copied unchanged.
    ORV_STR *s = orv_str_template_expand("{{name}} stays", nullptr);
    EXPECT_EQ(text_of(s), "{{name}} stays");
    free_orvstr_nolog(&s);
    EXPECT_EQ(orv_str_template_expand(nullptr, table), nullptr);
    destroy_ht(&table);
}

TEST(OrvStr, UrlEncodingKeepsOnlyUnreservedBytes)
{
    const struct {
        // Letters, digits and - . _ ~ pass through; other bytes become % and two uppercase hex
        // digits. Encoding goes byte by byte, so a two-byte character gives two groups. Bytes from
        // 0x80 up must be handled as unsigned, or sign extension would spoil the digits.
        const char *in, *out;
    } cases[] = {
        {"", ""},
        {"a b/c", "a%20b%2Fc"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"100%+?&=#", "100%25%2B%3F%26%3D%23"},
        {"\xc3\xa9\x7f", "%C3%A9%7F"},
    };
    for (const auto &c : cases) {
        ORV_STR *s = orv_str_url_encode(c.in);
        ASSERT_NE(s, nullptr) << c.in;
        EXPECT_EQ(text_of(s), c.out) << c.in;
        free_orvstr_nolog(&s);
    }
    EXPECT_EQ(orv_str_url_encode(nullptr), nullptr);
}

TEST(OrvStrNatural, SortsNamesAsTheUserSeesThem)
{
    // Space and - come before digits and _ after them. Digit runs compare by value, so img2
    // precedes img10; at equal value fewer leading zeros come first, and names that differ only in
    // case fall back to byte order, capitals first.
    const std::vector<std::string> expected = {"img 1", "img-1", "IMG1", "Img1",  "img1", "img01",
                                               "img001", "img1a", "img2",  "img10", "img_1"};
    std::vector<std::string> names = expected;
    // Reversing and then swapping two names starts the sort from an order that is neither sorted
    // nor exactly reversed.
    std::reverse(names.begin(), names.end());
    std::swap(names[2], names[7]);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return str_natcasecmp(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(names, expected);
    // Every pair in both directions, so the order is consistent and strict.
    for (size_t i = 0; i < expected.size(); i++)
        for (size_t j = 0; j < expected.size(); j++) {
            // The result must be exactly -1, 0 or 1, not merely have the right sign.
            int want = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(str_natcasecmp(expected[i].c_str(), expected[j].c_str()), want)
                << expected[i] << " vs " << expected[j];
        }
}

TEST(OrvStrNatural, PairsOfTexts)
{
    const struct {
        // Digit runs decide before the text behind them: x2y precedes x10a because 2 < 10. Case is
        // folded first, so abc precedes ABD although 'a' is above 'A' in bytes. A null text sorts
        // before the empty one and equals another null.
        const char *left, *right;
        int result;
    } cases[] = {
        {"a0", "a00", -1},
        {"file10", "file010", -1},
        {"1", "a", -1},
        {"1", "-", 1},
        {"1", "_", -1},
        {"x9", "x10", -1},
        {"x2y", "x10a", -1},
        {"abc", "ABD", -1},
        {"ABC", "abc", -1},
        {"abc", "abc", 0},
        {"name", "name2", -1},
        {"a01b2", "a1b02", 1},  // the first run's leading zeros decide
        {"a1b02", "a01b2", -1},
        {"v0001", "v1", 1},
        {"v00", "v0", 1},
        // Runs longer than any machine number still compare by value.
        {"n123456789012345678901234567890", "n123456789012345678901234567891", -1},
        {"n99999999999999999999", "n100000000000000000000", -1},
        {"\xc3\xa9", "\xc3\x89", 1}, // non-ASCII bytes are not folded
        {"", "a", -1},
        {"", "", 0},
        {nullptr, "", -1},
        {nullptr, nullptr, 0},
        {"a", nullptr, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(str_natcasecmp(c.left, c.right), c.result)
            << (c.left ? c.left : "(null)") << " vs " << (c.right ? c.right : "(null)");
        // Swapping the sides must negate the result; std::sort needs that consistency from a
        // comparison.
        EXPECT_EQ(str_natcasecmp(c.right, c.left), -c.result);
    }
}

TEST(OrvStrNatural, CountedFormStopsAtTheGivenLengths)
{
    // No terminator, and a zero byte in the middle. With a count of 2 the arrays are equal; with 4
    // the comparison goes past the zero and 'z' against 'a' decides.
    const char a[] = {'x', '1', 0, 'z'};
    const char b[] = {'x', '1', 0, 'a'};
    EXPECT_EQ(str_natncasecmp(a, 2, b, 2), 0);
    EXPECT_EQ(str_natncasecmp(a, 4, b, 4), 1);
    // Four bytes leave img1, which sorts before img2; with five bytes the number is 10 and the
    // order turns round.
    EXPECT_EQ(str_natncasecmp("img10xyz", 4, "img2", 4), -1);
    EXPECT_EQ(str_natncasecmp("img10", 5, "img2", 4), 1);
    EXPECT_EQ(str_natncasecmp("abc", 0, "abc", 0), 0);
}

// Sorting by key must give exactly the order of the comparison itself:
// random names over digits, zeros, both cases, punctuation and UTF-8 bytes.
TEST(OrvStrNatural, KeysOrderAsTheComparison)
{
    // The 0 appears twice so that runs with leading zeros come up more often. The index below
    // leaves out the terminator.
    const char alphabet[] = "aAbZz_.-0019/ \xc3\xa9";
    // A fixed seed repeats the same names on each run with the same C library, so a failure can be
    // reproduced.
    srand(7);
    auto random_name = [&] {
        std::string s;
        for (int n = rand() % 12; n > 0; n--)
            s += alphabet[rand() % (sizeof alphabet - 1)];
        return s;
    };
    auto key = [](const std::string &s) {
        // Five bytes per name byte plus one is the room the key function asks for; the call with
        // 20 bytes for a four-byte name below is refused, since 5 * 4 + 1 = 21. The vector is then
        // cut to the returned length, so comparing vectors compares keys byte by byte, a shorter
        // prefix first.
        std::vector<unsigned char> k(5 * s.size() + 1);
        k.resize(str_natkey(s.data(), s.size(), k.data(), k.size()));
        return k;
    };
    for (int i = 0; i < 50000; i++) {
        std::string a = random_name(), b = random_name();
        auto ka = key(a), kb = key(b);
        // A length of 0 means that no key was made. Accepting it for a name with content would
        // make different names look equal.
        ASSERT_TRUE(!ka.empty() || a.empty());
        int by_key = ka < kb ? -1 : (kb < ka ? 1 : 0);
        ASSERT_EQ(by_key, str_natncasecmp(a.data(), a.size(), b.data(), b.size())) << '"' << a << "\" vs \"" << b << '"';
    }
    unsigned char room[2048];
    EXPECT_EQ(str_natkey("img1", 4, room, 20), 0u) << "less room than asked for";
    // A zero byte in the name gives no key, so a caller needs the direct comparison for such
    // names.
    EXPECT_EQ(str_natkey("a\0b", 3, room, sizeof room), 0u);
    std::string digits(255, '7');
    // 255 digits need 5 * 255 + 1 = 1276 bytes of room and 2048 are given, so it is the length of
    // the run that is refused. A run of 254 still gets a key.
    EXPECT_EQ(str_natkey(digits.data(), digits.size(), room, sizeof room), 0u);
    EXPECT_GT(str_natkey(digits.data(), 254, room, sizeof room), 0u);
}
