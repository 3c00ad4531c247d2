/*
 * Covers the text helpers that work on plain C strings: wildcard matching, number parsing,
 * trimming, skipping, splitting, replacing, UTF-8 checks and repair, line reading and folder
 * scans. Most tests run a table of inputs with expected results, and many also check what a failed
 * call leaves behind in its outputs and in the captured log. Several helpers return heap memory
 * that the test frees, while others edit the caller's buffer in place. The folder scan runs on a
 * temporary tree with links that lead back into it, so a scan that followed them would not end.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orv_log.h"
#include "orv_str.h"

namespace {

// Copies a null-terminated array of strings into a vector; a null array gives an empty one.
std::vector<std::string> pieces(char **tab)
{
    std::vector<std::string> out;
    for (char **p = tab; p && *p; p++)
        out.emplace_back(*p);
    return out;
}

} // namespace

TEST(OrvText, WildcardMatching)
{
    const struct {
        const char *text, *pattern;
        // 1 is a match, 0 a mismatch, and -2 means that the text ended while the pattern still
        // wanted more. As -2 is not zero, a caller has to compare with 1 and not just test for
        // truth. A ] placed first in a class is a member of it, and so is a - at either end.
        int exact, folded;
    } cases[] = {
        {"IMG_0001.CR2", "*.cr2", -2, 1}, // no match; the text ran out
        {"IMG_0001.CR2", "*.CR2", 1, 1},
        {"]", "[]a]", 1, 1},
        {"a", "[]a]", 1, 1},
        {"b", "[^a-c]", 0, 0},
        {"d", "[^a-c]", 1, 1},
        {"-", "[-x]", 1, 1},
        {"-", "[x-]", 1, 1},
        {"axb", "a[W-Y]b", 0, 1},
        {"*", "\\*", 1, 1},
        {"a", "\\*", 0, 0},
        {"a\\", "a\\", 1, 1}, // a trailing backslash stands for itself
        {"", "", 1, 1},
        {"a", "", 0, 0},
        {"", "a", -2, -2},
        {"", "*", 1, 1},
        {"abc", "abcd*e", -2, -2},
        {"abc", "a*c", 1, 1},
        {"abcd", "a*c", -2, -2},
        {"abc", "a**", 1, 1},
        {"ab", "a?", 1, 1},
        {"a", "a?", -2, -2},
        {"x", "[a-", 0, 0}, // a class that is never closed matches nothing
        {"/p/sub/x.cr2", "*/sub/*.cr2", 1, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(wildmat(c.text, c.pattern), c.exact) << c.text << " ~ " << c.pattern;
        EXPECT_EQ(wildmatcase(c.text, c.pattern), c.folded) << c.text << " ~ " << c.pattern;
    }
}

TEST(OrvText, IntConversionsAreStrict)
{
    const struct {
        const char *text;
        int base;
        // Strict means that the whole text must be the number: a final newline is tolerated, but a
        // trailing space or letter is an error. An empty text succeeds with 0. Base 0 takes the
        // base from the prefix, so 017 is 15 and 0b101 is 5.
        int ok, value;
        const char *message;
    } cases[] = {
        {"", 10, 1, 0, nullptr},
        {"0x1f", 16, 1, 31, nullptr},
        {"0x10", 0, 1, 16, nullptr},
        {"017", 0, 1, 15, nullptr},
        {"0b101", 0, 1, 5, nullptr},
        {" -7", 10, 1, -7, nullptr},
        {"12\n", 10, 1, 12, nullptr},
        {"-2147483648", 10, 1, INT_MIN, nullptr},
        {"2147483648", 10, 0, 0, "OVERFLOW reached when converting 2147483648 to int"},
        {"-2147483649", 10, 0, 0, "UNDERFLOW reached when converting -2147483649 to int"},
        {"12 ", 10, 0, 0, "Impossible conversion for 12 "},
        {"12abc", 10, 0, 0, "Impossible conversion for 12abc"},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        // A value that none of the cases produces, so an output written during a failure would
        // show.
        int out = -99;
        EXPECT_EQ(str_to_int(c.text, &out, c.base), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : -99) << c.text; // failures leave the output alone
        if (c.message)
            EXPECT_TRUE(cap.contains(std::string("ERR:")) && cap.contains(c.message)) << cap.text();
        else
            EXPECT_EQ(cap.text(), "") << c.text;
    }

    int out = 0;
    EXPECT_EQ(str_to_int(nullptr, &out, 10), 0);
    // The end index is exclusive: 3 to 6 covers "123". Including index 6 would add the d, which
    // the strict rule refuses.
    EXPECT_EQ(str_to_int_ex("abc123def", 3, 6, &out, 10), 1);
    EXPECT_EQ(out, 123);
    EXPECT_EQ(str_to_int_ex("12", 0, 1000, &out, 10), 1); // never reads past the text
    EXPECT_EQ(out, 12);
    {
        LogCapture cap;
        // A start after the end fails without a log line and is not treated as an empty text,
        // which would have succeeded.
        EXPECT_EQ(str_to_int_ex("123", 2, 1, &out, 10), 0);
        EXPECT_EQ(cap.text(), "");
    }

    // The quiet form reports into the caller's string instead of the log.
    LogCapture cap;
    ORV_STR *infos = char_to_orvstr("old text");
    // Characters 1 to 12 skip the x and leave eleven nines, too large for an int. The message
    // replaces the old text in the caller's string.
    EXPECT_EQ(str_to_int_nolog("x99999999999", 1, 12, &out, 10, &infos), 0);
    EXPECT_STREQ(infos->data, "OVERFLOW reached when converting 99999999999 to int");
    EXPECT_EQ(cap.text(), "");
    free_orvstr_nolog(&infos);
}

TEST(OrvText, LongConversionsAreLenient)
{
    const struct {
        const char *text;
        int base;
        int ok;
        // Digits followed by other characters are accepted here, and the rest is merely mentioned
        // in the log. The limits in the table are those of a 64-bit long.
        long value;
        int level;
        const char *message;
    } cases[] = {
        {"12abc", 10, 1, 12, LOG_DEBUG, " number : 12    valid  (but additional characters remain"},
        {"42", 10, 1, 42, LOG_DEBUG, " number : 42    valid  (and represents all characters read)"},
        {"abc", 10, 0, 0, LOG_ERR, " number : 0  invalid  (no digits found, 0 returned)"},
        {"9223372036854775808", 10, 0, 0, LOG_ERR,
         " number : 9223372036854775807  invalid  (overflow occurred)"},
        {"-9223372036854775809", 10, 0, 0, LOG_ERR,
         " number : -9223372036854775808  invalid  (underflow occurred)"},
        {"12", 99, 0, 0, LOG_ERR, " number : 0  invalid  (base contains unsupported value)"},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        long out = -99;
        EXPECT_EQ(str_to_long(c.text, &out, c.base), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : -99);
        auto lines = cap.lines();
        // One call gives exactly one log line, at debug level on success and at error level on
        // failure.
        ASSERT_EQ(lines.size(), 1u) << cap.text();
        EXPECT_EQ(lines[0].rfind(c.level == LOG_ERR ? "ERR:" : "DEBUG:", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    }

    LogCapture cap;
    long long big = 0;
    EXPECT_EQ(str_to_long_long("42 x", &big, 10), 1);
    EXPECT_EQ(big, 42);
    EXPECT_TRUE(cap.contains(" number : '42' valid (remaining characters: ' x')"));
    // Indexes 3 and 4 hold -5; the end index 5 is exclusive and leaves out the semicolon.
    EXPECT_EQ(str_to_long_long_ex("id=-5;", 3, 5, &big, 10), 1);
    EXPECT_EQ(big, -5);
    // The log shows the value as unsigned, so -5 appears as 2^64 - 5 = 18446744073709551611,
    // although the output variable gets -5.
    EXPECT_TRUE(cap.contains("number : '18446744073709551611' valid (and represents all characters read)"));
    // Failures quote the whole source text, also for a range.
    EXPECT_EQ(str_to_long_long_ex("id=x;", 3, 4, &big, 10), 0);
    EXPECT_TRUE(cap.contains("number: 'id=x;' invalid (no digits found, 0 returned)"));
    EXPECT_EQ(str_to_long_long("99999999999999999999", &big, 10), 0);
    EXPECT_TRUE(cap.contains("number: '99999999999999999999' invalid (overflow occurred)"));
    // Neither of the two failed calls above has touched the earlier result.
    EXPECT_EQ(big, -5);
}

TEST(OrvText, TrimAndCase)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {" \t a b \r\n", "a b"}, {"", ""}, {" \n\v\f ", ""}, {"x", "x"}, {"x  ", "x"}, {"  x", "x"},
    };
    for (const auto &c : cases) {
        // trim returns a new heap string that the caller frees and leaves its input alone.
        char *t = trim(c.in);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, c.out) << "[" << c.in << "]";
        free(t);
        // trim_nocopy works in the buffer it is given, so it needs a writable copy, and its result
        // is not freed separately.
        std::string buf = c.in;
        EXPECT_STREQ(trim_nocopy(buf.data()), c.out);
    }
    // strup and strlo take no size, so the caller must provide room for the text and its
    // terminator. Only ASCII letters change; the two bytes of é pass through.
    char up[16], lo[16];
    EXPECT_EQ(strup("Mixed 1-é", up), 1);
    EXPECT_STREQ(up, "MIXED 1-é");
    EXPECT_EQ(strlo("Mixed 1-X", lo), 1);
    EXPECT_STREQ(lo, "mixed 1-x");
}

TEST(OrvText, SkipAndCopyUpToDelimiter)
{
    const struct {
        // False runs skipw, which moves on while the character equals c; true runs skipu, which
        // moves on until it does. The sign of the step gives the direction, and pos is both the
        // start and the result. With step -2, "x   " is read at 3 and 1, then clamped to 0, where
        // the x ends the skip with success.
        bool until;
        const char *text;
        char c;
        size_t start;
        int step;
        int result;
        size_t end;
    } cases[] = {
        {false, " \t abc", ' ', 0, 1, 1, 3},
        {false, "aaa", 'a', 0, 1, 1, 3},   // stops on the terminator
        {true, "abc", 'z', 0, 1, 0, 4},    // not found: one past the terminator
        {true, "abc def", ' ', 6, -1, 1, 3},
        {true, "abc def", 'x', 6, -4, 0, 0}, // clamped at 0, still not found
        {false, "   x", ' ', 2, -1, 0, 0},
        {false, "x   ", ' ', 3, -2, 1, 0},
        {true, "abc", 'c', 0, 2, 1, 2},
        {true, "abc", 'b', 9, 1, 0, 9},    // starting past the end
        {true, "abc", 'b', 0, 0, 0, 0},    // a zero step is refused
    };
    for (const auto &c : cases) {
        size_t pos = c.start;
        int r = c.until ? skipu(c.text, c.c, &pos, c.step) : skipw(c.text, c.c, &pos, c.step);
        EXPECT_EQ(r, c.result) << c.text << " from " << c.start << " step " << c.step;
        EXPECT_EQ(pos, c.end) << c.text << " from " << c.start << " step " << c.step;
    }

    char dest[8];
    size_t it = 0;
    EXPECT_EQ(strcpy_u("key=value", dest, sizeof dest, '=', &it), 1);
    EXPECT_STREQ(dest, "key");
    // The index stops on the delimiter itself, so the next call starts one further on, at 4.
    EXPECT_EQ(it, 3u);
    it = 4;
    LogCapture cap;
    // A missing delimiter returns 0, yet dest holds the whole rest with its terminator. The return
    // value alone does not say whether the copy is usable.
    EXPECT_EQ(strcpy_u("key=value", dest, sizeof dest, '=', &it), 0);
    EXPECT_STREQ(dest, "value");
    EXPECT_TRUE(cap.contains("strcpy_u: delim value not found, written 5 octet to dest (8 max)"));
    it = 0;
    // Four bytes hold three characters and the terminator. The index ends at 4 although just
    // indexes 0 to 2 were copied, so it is not the place to resume from.
    EXPECT_EQ(strcpy_u("abcdef=", dest, 4, '=', &it), 0);
    EXPECT_STREQ(dest, "abc");
    EXPECT_EQ(it, 4u);
    EXPECT_TRUE(cap.contains("strcpy_u: not enough space to write 4 octet to dest (4 max)"));
}

TEST(OrvText, SplitJoinReplaceSanitize)
{
    // The last argument keeps empty pieces, so the delimiters at both ends and the doubled one in
    // the middle each add one: four commas give five pieces.
    char **tab = split(",a,,b,", ",", 1);
    EXPECT_EQ(pieces(tab), (std::vector<std::string>{"", "a", "", "b", ""}));
    EXPECT_EQ(split_count(tab), 5);
    // Freeing also sets the caller's pointer to null, which is why the second call finds nothing
    // and returns 0.
    EXPECT_EQ(free_split_result(&tab), 1);
    EXPECT_EQ(tab, nullptr);
    EXPECT_EQ(free_split_result(&tab), 0);

    tab = split(",a,,b,", ",", 0);
    EXPECT_EQ(pieces(tab), (std::vector<std::string>{"a", "b"}));
    char *joined = join(tab, ", ");
    EXPECT_STREQ(joined, "a, b");
    free(joined);
    joined = join(tab, nullptr);
    EXPECT_STREQ(joined, "ab");
    free(joined);
    free_split_result(&tab);

    // The delimiter is matched as a whole, so the single colon in b:c does not split.
    tab = split("a::b:c::", "::", 0);
    EXPECT_EQ(pieces(tab), (std::vector<std::string>{"a", "b:c"}));
    free_split_result(&tab);
    tab = split("", ",", 1);
    EXPECT_EQ(pieces(tab), std::vector<std::string>{""});
    free_split_result(&tab);

    LogCapture cap;
    // With empty pieces dropped nothing remains, but the result is still an array holding just its
    // null end, and it must be freed.
    tab = split(",,,", ",", 0);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab[0], nullptr);
    // An empty array counts as -1 with a log line, not as 0, so a caller cannot use the count as a
    // loop limit unchecked.
    EXPECT_EQ(split_count(tab), -1);
    EXPECT_TRUE(cap.contains("if( !(split_result[0]) ) assert"));
    joined = join(tab, ",");
    EXPECT_STREQ(joined, "");
    free(joined);
    free_split_result(&tab);
    EXPECT_EQ(split("abc", "", 1), nullptr);

    const struct {
        // Matches are taken from left to right without overlap: in aaa the first two letters
        // become b and the last a stays. An empty or null search text, or a null replacement,
        // gives an unchanged copy that still has to be freed.
        const char *text, *find, *with, *out;
    } replacements[] = {
        {"aaa", "aa", "b", "ba"},      {"a.b.c", ".", "", "abc"},  {"abc", "b", "XYZ", "aXYZc"},
        {"x", "", "y", "x"},           {"x", nullptr, "y", "x"},   {"x", "x", nullptr, "x"},
        {"", "a", "b", ""},            {"abab", "ab", "ab", "abab"},
    };
    for (const auto &r : replacements) {
        char *out = str_replace(r.text, r.find, r.with);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, r.out) << r.text;
        free(out);
    }
    EXPECT_EQ(str_replace(nullptr, "a", "b"), nullptr);

    // An array and not a literal, because the characters are replaced in place.
    char name[] = "a/b:c*d";
    EXPECT_EQ(str_sanitize(name, "/:*", '_'), 1);
    EXPECT_STREQ(name, "a_b_c_d");
    char name2[] = "a/b:c";
    EXPECT_EQ(str_sanitize_ex(name2, 5, "/\0:", 3, '_'), 1); // the mask stops at its zero byte
    EXPECT_STREQ(name2, "a_b:c");
    // A mask length of 0 means no characters to replace, even though the mask text holds a colon.
    EXPECT_EQ(str_sanitize_ex(name2, 5, ":", 0, '_'), 1);
    EXPECT_STREQ(name2, "a_b:c");
}

TEST(OrvText, Utf8Validation)
{
    const struct {
        // std::string carries the length, so the case with a zero byte in the middle is checked to
        // its end.
        std::string bytes;
        int valid;
    } cases[] = {
        {"", 1},
        {"plain ascii", 1},
        {"\xc3\xa9t\xc3\xa9", 1},
        {"\xf0\x9f\x98\x80", 1},          // U+1F600
        {"\xef\xbf\xbf", 1},              // U+FFFF
        {"\xf4\x8f\xbf\xbf", 1},          // U+10FFFF
        {"\xc0\x80", 0},                  // overlong
        {"\xe0\x9f\xbf", 0},              // overlong three-byte form
        {"\xf0\x8f\xbf\xbf", 0},          // overlong four-byte form
        {"\xed\xa0\x80", 0},              // surrogate
        {"\xf4\x90\x80\x80", 0},          // above U+10FFFF
        {"\xf5\x80\x80\x80", 0},
        {"\x80", 0},                      // stray continuation
        {"\xe2\x82", 0},                  // cut off
        {"a\xc3", 0},
        {"\xc3\x28", 0},                  // bad continuation
        {std::string("a\0b", 3), 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orv_str_utf8_valid(c.bytes.data(), c.bytes.size()), c.valid)
            << testing::PrintToString(c.bytes);
    // A null pointer is valid with length 0 and invalid with any bytes claimed.
    EXPECT_EQ(orv_str_utf8_valid(nullptr, 0), 1);
    EXPECT_EQ(orv_str_utf8_valid(nullptr, 3), 0);
}

// "é" is two bytes, "😀" (U+1F600) four: every cut lands before, inside
// or after one of them.
TEST(OrvText, Utf8CutKeepsWholeCharacters)
{
    const std::string e = "\xc3\xa9", face = "\xf0\x9f\x98\x80";
    const struct {
        std::string text;
        // max is a byte count and kept the largest length up to it that splits no character: "ab"
        // and the four-byte face cut at 5 keep 2 bytes, and at 6 keep 6.
        int max;
        int kept;
    } cases[] = {
        {"abcdef", 4, 4},
        {"abc", 10, 3},
        {"abc", 0, 0},
        {e + e, 1, 0},
        {e + e, 2, 2},
        {e + e, 3, 2},
        {"a" + e, 2, 1},
        {face, 1, 0},
        {face, 3, 0},
        {face, 4, 4},
        {"ab" + face + "c", 5, 2},
        {"ab" + face + "c", 6, 6},
        {e + face, 5, 2},
        {"\xe2\x82\xac!", 2, 0},       // the euro sign, three bytes
        {"ab\x80\x80\x80\x80\x80", 5, 5}, // no lead: left as it is
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " to " + std::to_string(c.max));
        EXPECT_EQ(orv_str_utf8_cut(c.text.c_str(), c.max), c.kept);
        // A copy into a buffer of max + 1 bytes keeps the same bytes.
        std::vector<char> out((size_t)c.max + 1, 'x');
        EXPECT_EQ(orv_str_utf8_copy(out.data(), out.size(), c.text.c_str()), (size_t)c.kept);
        EXPECT_EQ(std::string(out.data()), c.text.substr(0, (size_t)c.kept));
    }
    EXPECT_EQ(orv_str_utf8_cut(nullptr, 4), 0);
    EXPECT_EQ(orv_str_utf8_cut("abc", -1), 0);
    // A one-byte buffer has room for the terminator alone, so the copy returns 0 and still ends
    // the text.
    char one[1] = {'x'};
    EXPECT_EQ(orv_str_utf8_copy(one, 1, "abc"), 0u);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(orv_str_utf8_copy(one, 1, nullptr), 0u);
    // A text with no ending within max bytes is read no further.
    const char exact[4] = {'a', '\xc3', '\xa9', 'b'};
    // The array has no terminator, so with max 4 a read at index 4 would leave it. With max 2 the
    // cut would fall inside é, so it moves back to 1.
    EXPECT_EQ(orv_str_utf8_cut(exact, 4), 4);
    EXPECT_EQ(orv_str_utf8_cut(exact, 2), 1);
}

// Each sequence that is not UTF-8 becomes one U+FFFD as Python's
// decode("utf-8", "replace") makes it: a Latin-1 letter, a byte-order mark
// of UTF-16, an encoded surrogate, overlongs, a cut character; the ASCII
// after a bad lead is never swallowed.
TEST(OrvText, Utf8MendReplacesWhatIsNotUtf8)
{
    const std::string r = "\xef\xbf\xbd", face = "\xf0\x9f\x98\x80";
    const struct {
        // The start of a valid sequence that is cut short counts as one error, so F0 9F 98 gives
        // one mark. ED A0 80 gives three, because ED cannot be followed by A0 and its bytes are
        // judged one by one. A U+FFFD already in the text stays as it is.
        std::string text, mended;
    } cases[] = {
        {"plain", "plain"},
        {"\xc3\xa9t\xc3\xa9" + face, "\xc3\xa9t\xc3\xa9" + face},
        {r, r},
        {"caf\xe9.jpg", "caf" + r + ".jpg"},
        {"\xff\xfe", r + r},
        {"\xed\xa0\x80", r + r + r},
        {"\xc0\xaf", r + r},
        {"\xe0\x80\xaf", r + r + r},
        {"\xf4\x90\x80\x80", r + r + r + r},
        {"\xf0\x9f\x98", r},
        {"\xe2\x82\"x", r + "\"x"},
        {"a\xc3(", "a" + r + "("},
        {"\x80\xbf", r + r},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // Sized to the mended text plus the terminator. The result can be longer than the source,
        // since one bad byte becomes three: FF FE grows from 2 bytes to 6.
        std::vector<char> out(c.mended.size() + 1, 'x');
        EXPECT_EQ(orv_str_utf8_mend(out.data(), out.size(), c.text.c_str()), c.mended.size());
        EXPECT_EQ(std::string(out.data()), c.mended);
        // Returns a heap copy of the mended text that the caller frees; its content must pass the
        // validity check.
        char *copy = orv_str_utf8_mended(c.text.c_str());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(copy), c.mended);
        EXPECT_EQ(orv_str_utf8_valid(copy, strlen(copy)), 1);
        free(copy);
    }
    // Too small a buffer cuts between characters, never inside a U+FFFD.
    char small[6];
    EXPECT_EQ(orv_str_utf8_mend(small, sizeof small, "ab\xe9\xe9"), 5u);
    EXPECT_EQ(std::string(small), "ab" + r);
    EXPECT_EQ(orv_str_utf8_mend(small, 3, "\xe9"), 0u);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(orv_str_utf8_mend(small, sizeof small, nullptr), 0u);
    EXPECT_EQ(orv_str_utf8_mended(nullptr), nullptr);
}

TEST(OrvText, LineReading)
{
    char path[] = "/tmp/orv_lines.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The second line has no newline, so the test also covers a last line that ends with the file.
    ASSERT_EQ(write(fd, "one\ntwo", 7), 7);
    close(fd);
    FILE *in = fopen(path, "r");
    char buf[16];
    EXPECT_STREQ(orvfgets(buf, sizeof buf, in), "one\n");
    EXPECT_STREQ(orvfgets(buf, sizeof buf, in), "two");
    EXPECT_EQ(orvfgets(buf, sizeof buf, in), nullptr);
    LogCapture cap;
    // The end of the file would give null as well, so it is the log line that shows the size was
    // refused. The buffer really has 16 bytes, and the call must fail before using the size.
    EXPECT_EQ(orvfgets(buf, (size_t)INT_MAX, in), nullptr);
    EXPECT_TRUE(cap.contains("size of 2147483647 too big, >INT_MAX for buffer"));
    fclose(in);
    unlink(path);
}

namespace {

// Builds a small tree with a hidden folder, names in both cases and several symbolic links, and
// removes it when the test ends.
struct ScanTree {
    std::string root;
    ScanTree()
    {
        char tmpl[] = "/tmp/orv_scan.XXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/sub").c_str(), 0755);
        mkdir((root + "/.hidden").c_str(), 0755);
        touch("/a.CR2");
        touch("/b.txt");
        touch("/sub/c.cr2");
        touch("/.hidden/d.cr2");
        // Links back up the tree: following them would never end.
        EXPECT_EQ(symlink(root.c_str(), (root + "/loop").c_str()), 0);
        EXPECT_EQ(symlink("..", (root + "/sub/up").c_str()), 0);
        // A link to itself cannot be resolved, so looking up its target fails; the scan has to
        // pass over it.
        EXPECT_EQ(symlink("self", (root + "/self").c_str()), 0);
        // A link to a file is listed like the file.
        EXPECT_EQ(symlink("a.CR2", (root + "/link.cr2").c_str()), 0);
    }
    ~ScanTree() { std::system(("rm -rf '" + root + "'").c_str()); }
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // call returns.
    void touch(const std::string &rel) { std::ofstream(root + rel) << "x"; }

    // Runs one scan and returns the paths relative to the root, which removes the random folder
    // name, and sorted, because folder order is not fixed.
    std::vector<std::string> scan(const char *pattern, int recurse, int mode)
    {
        LIST *list = new_generic_list(0);
        EXPECT_EQ(scan_dir_ex(root.c_str(), pattern, list, recurse, mode), 1);
        std::vector<std::string> out;
        for (LIST_NODE *n = list->start; n; n = n->next) {
            // Mode 1 stores ORV_STR pointers in the list and mode 0 plain C strings, so the cast
            // has to follow the mode. The text is copied out before the list is destroyed.
            std::string p = mode == 1 ? std::string(((ORV_STR *)n->ptr)->data) : (const char *)n->ptr;
            out.push_back(p.substr(root.size()));
        }
        list_destroy(&list);
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST(OrvText, DirectoryScanSkipsLinkedFolders)
{
    ScanTree tree;
    // The match ignores case, so a.CR2 is found by *.cr2. Hidden folders are searched, and the
    // link to a file is listed under its own name.
    EXPECT_EQ(tree.scan("*.cr2", 1, 0),
              (std::vector<std::string>{"/.hidden/d.cr2", "/a.CR2", "/link.cr2", "/sub/c.cr2"}));
    EXPECT_EQ(tree.scan("*.cr2", 1, 1),
              (std::vector<std::string>{"/.hidden/d.cr2", "/a.CR2", "/link.cr2", "/sub/c.cr2"}));
    // Without recursion just the files at the top are listed; folders, links to folders and the
    // link to itself are left out.
    EXPECT_EQ(tree.scan("*", 0, 0), (std::vector<std::string>{"/a.CR2", "/b.txt", "/link.cr2"}));
    // An unknown mode adds nothing to the list, yet the scan itself still returns 1, as the check
    // inside the helper requires.
    EXPECT_EQ(tree.scan("*", 1, 7), std::vector<std::string>{});

    LIST *list = new_generic_list(0);
    EXPECT_EQ(scan_dir(tree.root.c_str(), list, 1), 1);
    // Without a pattern the scan finds the four regular files and the link to a.CR2.
    EXPECT_EQ(list->item_count, 5u);
    list_destroy(&list);

    LogCapture cap;
    list = new_generic_list(0);
    EXPECT_EQ(scan_dir((tree.root + "/missing").c_str(), list, 1), 0);
    EXPECT_TRUE(cap.contains("cannot open directory: " + tree.root + "/missing"));
    // Without a list to fill, the scan returns 0 even though the folder exists.
    EXPECT_EQ(scan_dir(tree.root.c_str(), nullptr, 1), 0);
    list_destroy(&list);
}
