/*
 * Checks the table of libraries that lib_info_collect fills and the text that lib_info_text builds
 * from it. Expected versions are asked of command-line tools through shell_line, so a row is
 * compared with a second source and not with a fixed number. The first test reads rows by index,
 * so it depends on the order of the table. The second covers small capacities, cut text and the
 * names of the states.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string>

#include "accel/accel.h"
#include "app/lib_info.h"
#include "shell_out.h"

namespace {

std::string modversion(const char *package)
{
    return shell_line(std::string("pkg-config --modversion ") + package);
}

bool starts_with(const std::string &text, const std::string &start)
{
    // An empty start is refused because comparing zero characters would match any text, and a
    // missing version would then pass.
    return !start.empty() && text.compare(0, start.size(), start) == 0;
}

} // namespace

// Versions come from the linked libraries; the tools of the same Debian
// packages are the independent witnesses.
TEST(LibInfo, RowsMatchTheInstalledLibraries)
{
    LIB_INFO rows[16];
    ASSERT_EQ(lib_info_collect(rows, 16, nullptr), 14);
    const char *names[] = {"LibRaw", "lensfun", "Little CMS", "ONNX Runtime", "OpenCL", "libjpeg", "libpng",
                           "zlib", "libxml2", "SQLite", "cJSON", "Allegro", "curl", "DNG converter"};
    for (int i = 0; i < 14; i++)
        EXPECT_STREQ(rows[i].name, names[i]);

    std::string sqlite = shell_line("sqlite3 --version");
    std::string xml = shell_line("xmllint --version 2>&1 | sed -n 's/.*libxml version \\([0-9]*\\).*/\\1/p' | head -1");
    ASSERT_FALSE(sqlite.empty());
    // The number must have five digits before it is split, which also keeps an empty answer from
    // reaching std::stol, where it would throw.
    ASSERT_EQ(xml.size(), 5u);
    long n = std::stol(xml);
    // 20914 becomes 2.9.14: 20914 / 10000 is 2, 20914 / 100 % 100 is 9 and 20914 % 100 is 14.
    std::string xml_dotted = std::to_string(n / 10000) + "." + std::to_string(n / 100 % 100) + "." + std::to_string(n % 100);

    EXPECT_TRUE(starts_with(rows[0].version, modversion("libraw_r"))) << rows[0].version;
    // The arguments are the other way round from the LibRaw check: here the package version may be
    // the longer text, there the row may.
    EXPECT_TRUE(starts_with(modversion("lensfun"), rows[1].version)) << rows[1].version;
    EXPECT_EQ(rows[2].version, modversion("lcms2"));
    EXPECT_EQ(rows[5].version, "turbo " + modversion("libjpeg") + ", API 62");
    EXPECT_EQ(rows[6].version, modversion("libpng"));
    EXPECT_EQ(rows[7].version, modversion("zlib"));
    EXPECT_EQ(rows[8].version, xml_dotted);
    // sqlite3 prints more after its version, so the text before the first space is compared.
    EXPECT_EQ(rows[9].version, sqlite.substr(0, sqlite.find(' ')));
    EXPECT_EQ(rows[10].version, modversion("libcjson"));
    EXPECT_EQ(rows[11].version, modversion("allegro-5"));
    for (int i : {0, 1, 2, 5, 6, 7, 8, 9, 10, 11}) {
        EXPECT_EQ(rows[i].state, LIB_INFO_BUILT_IN) << names[i];
        EXPECT_STREQ(rows[i].detail, "") << names[i];
    }

    // Debian has no ONNX Runtime.
    EXPECT_STREQ(rows[3].version, "");
    EXPECT_EQ(rows[3].state, LIB_INFO_NOT_FOUND);
    EXPECT_STREQ(rows[3].detail, "ONNX Runtime is not installed");

    // clinfo is the witness of the platform's version; a device without a
    // platform reports none.
    char device[128];
    int found = accel_opencl_probe(device, sizeof device);
    if (found) {
        const std::string platform =
            shell_line("clinfo 2>/dev/null | sed -n 's/^ *Platform Version  *//p' | head -1");
        // The row says "OpenCL" once, in its name, and marks a cut version.
        std::string version = rows[4].version;
        EXPECT_FALSE(version.empty());
        const std::string mark = "\u2026";
        // A version ending in the mark was cut, so the mark's bytes go before the prefix check. An
        // unmarked one must be complete: at most 60 bytes after the 7 of "OpenCL ".
        if (version.size() >= mark.size() && version.compare(version.size() - mark.size(), mark.size(), mark) == 0)
            version.resize(version.size() - mark.size());
        else
            EXPECT_TRUE(platform.empty() || platform.size() <= 60 + 7) << rows[4].version;
        EXPECT_TRUE(platform.empty() || starts_with(platform, "OpenCL " + version)) << rows[4].version;
    } else {
        EXPECT_STREQ(rows[4].version, "");
    }
    EXPECT_EQ(rows[4].state, found ? LIB_INFO_LOADED : LIB_INFO_NOT_FOUND);
    std::string detail = found ? std::string("device: ") + device + "; in use: processor" : "no device; in use: processor";
    EXPECT_EQ(rows[4].detail, detail);

    EXPECT_EQ(rows[12].state, LIB_INFO_PROGRAM);
    EXPECT_STREQ(rows[12].detail, "run as curl when something is fetched");
    EXPECT_STREQ(rows[13].detail, "run as dnglab when needed");
    ASSERT_EQ(lib_info_collect(rows, 16, ""), 14);
    EXPECT_STREQ(rows[13].detail, "run as dnglab when needed");
    ASSERT_EQ(lib_info_collect(rows, 16, "/opt/dng/convert"), 14);
    EXPECT_STREQ(rows[13].detail, "run as /opt/dng/convert when needed");
}

TEST(LibInfo, CapacityAndText)
{
    LIB_INFO rows[4];
    memset(rows, 0x5a, sizeof rows);
    // Capacity 3 with four rows: the fill pattern in the fourth shows a write past the capacity.
    ASSERT_EQ(lib_info_collect(rows, 3, nullptr), 3);
    EXPECT_STREQ(rows[2].name, "Little CMS");
    EXPECT_EQ(rows[3].version[0], 0x5a); // untouched
    EXPECT_EQ(lib_info_collect(nullptr, 3, nullptr), 0);
    EXPECT_EQ(lib_info_collect(rows, 0, nullptr), 0);

    char full[1536];
    std::string text = lib_info_text(full, sizeof full, nullptr);
    size_t first_end = text.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    // Fourteen rows are joined by 13 line breaks, with none after the last.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.substr(0, first_end), std::string("LibRaw ") + rows[0].version + " (built in)");
    EXPECT_NE(text.find("\nONNX Runtime (not found)\n"), std::string::npos);
    EXPECT_NE(text.find("\ncurl (a program)\nDNG converter (a program)"), std::string::npos);

    char small[40];
    lib_info_text(small, sizeof small, nullptr);
    EXPECT_EQ(std::string(small), text.substr(0, 39));
    EXPECT_GT(strlen(small), first_end + 1);
    EXPECT_NE(small[strlen(small) - 1], '\n');
    // A cut right after the first line drops its line break.
    std::vector<char> exact(first_end + 2);
    // The size has room for the line, its break and the terminator, so the break would fit and
    // must still be left out.
    lib_info_text(exact.data(), exact.size(), nullptr);
    EXPECT_EQ(std::string(exact.data()), text.substr(0, first_end));
    EXPECT_EQ(lib_info_text(nullptr, 10, nullptr), nullptr);

    EXPECT_STREQ(lib_info_state_name(0), "built in");
    EXPECT_STREQ(lib_info_state_name(3), "not in this build");
    EXPECT_STREQ(lib_info_state_name(4), "a program");
    EXPECT_STREQ(lib_info_state_name(5), "unknown");
    EXPECT_STREQ(lib_info_state_name(-1), "unknown");
}
