// Helpers of the picture-open tests: strip TIFFs built in memory, files in a
// temporary folder, and the folder of fixtures made by make_picture_fixtures.sh.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct PicField {
    uint16_t tag;
    uint16_t type; // 3 SHORT, 4 LONG, 7 UNDEFINED (bytes in `raw`)
    std::vector<uint32_t> values;
    Bytes raw = {};
};

// Header, strip data from byte 8 on, out-of-line values, then the directory.
// StripOffsets and StripByteCounts are added from `strips` unless `fields`
// holds them already.
inline Bytes pic_tiff(std::vector<PicField> fields, const std::vector<Bytes> &strips,
                      bool big_endian = false)
{
    Bytes out = {big_endian ? (uint8_t)'M' : (uint8_t)'I', big_endian ? (uint8_t)'M' : (uint8_t)'I', 0, 0,
                 0, 0, 0, 0};
    auto put = [&](Bytes &b, uint64_t v, int n, size_t at = SIZE_MAX) {
        for (int i = 0; i < n; i++) {
            uint8_t byte = (uint8_t)(v >> (8 * (big_endian ? n - 1 - i : i)));
            if (at == SIZE_MAX)
                b.push_back(byte);
            else
                b[at + i] = byte;
        }
    };
    put(out, 42, 2, 2);
    std::vector<uint32_t> offsets, counts;
    for (const Bytes &s : strips) {
        offsets.push_back((uint32_t)out.size());
        counts.push_back((uint32_t)s.size());
        out.insert(out.end(), s.begin(), s.end());
    }
    auto has = [&](uint16_t tag) {
        return std::any_of(fields.begin(), fields.end(), [&](const PicField &f) { return f.tag == tag; });
    };
    if (!has(273))
        fields.push_back({273, 4, offsets});
    if (!has(279))
        fields.push_back({279, 4, counts});
    std::stable_sort(fields.begin(), fields.end(),
                     [](const PicField &a, const PicField &b) { return a.tag < b.tag; });
    std::vector<Bytes> values;
    for (const PicField &f : fields) {
        Bytes v;
        if (f.type == 7)
            v = f.raw;
        else
            for (uint32_t x : f.values)
                put(v, x, f.type == 3 ? 2 : 4);
        values.push_back(v);
    }
    std::vector<uint32_t> value_at(fields.size(), 0);
    for (size_t i = 0; i < fields.size(); i++) {
        if (values[i].size() > 4) {
            if (out.size() % 2)
                out.push_back(0);
            value_at[i] = (uint32_t)out.size();
            out.insert(out.end(), values[i].begin(), values[i].end());
        }
    }
    if (out.size() % 2)
        out.push_back(0);
    put(out, out.size(), 4, 4);
    put(out, fields.size(), 2);
    for (size_t i = 0; i < fields.size(); i++) {
        const PicField &f = fields[i];
        put(out, f.tag, 2);
        put(out, f.type, 2);
        put(out, f.type == 7 ? f.raw.size() : f.values.size(), 4);
        if (values[i].size() > 4) {
            put(out, value_at[i], 4);
        } else {
            Bytes v = values[i];
            v.resize(4, 0);
            out.insert(out.end(), v.begin(), v.end());
        }
    }
    put(out, 0, 4);
    return out;
}

// The usual directory of a strip picture; extra fields replace same tags.
inline std::vector<PicField> pic_fields(uint32_t width, uint32_t height, uint32_t samples,
                                        uint32_t bits, std::vector<PicField> extra = {})
{
    std::vector<PicField> f = {{256, 4, {width}},   {257, 4, {height}},
                               {258, 3, std::vector<uint32_t>(samples, bits)},
                               {262, 3, {samples >= 3 ? 2u : 1u}},
                               {277, 3, {samples}}};
    if (bits == 32)
        f.push_back({339, 3, std::vector<uint32_t>(samples, 3)});
    for (const PicField &e : extra) {
        f.erase(std::remove_if(f.begin(), f.end(), [&](const PicField &x) { return x.tag == e.tag; }),
                f.end());
        f.push_back(e);
    }
    return f;
}

// A folder removed with everything in it when the test ends.
struct PicTempDir {
    std::filesystem::path path;
    PicTempDir()
    {
        char tmpl[] = "/tmp/vrel-pic-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~PicTempDir() { std::filesystem::remove_all(path); }
    std::string write(const std::string &name, const Bytes &bytes) const
    {
        std::string p = (path / name).string();
        std::ofstream(p, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
        return p;
    }
};

inline Bytes pic_read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Folder of the fixtures made by tiffcp, ImageMagick and exiftool, made once
// per build tree; empty when a tool is missing.
// The script's exit status: 0 with the folder made, 77 when one of its
// tools is missing, anything else when it ran and failed.
struct PictureFixtures {
    std::string dir;
    int status = -1;
};

inline const PictureFixtures &picture_fixtures()
{
    static const PictureFixtures made = [] {
        PictureFixtures r;
        std::string script = std::string(VREL_TEST_DATA_DIR) + "/../raw/make_picture_fixtures.sh";
        // Beside the test data folder, named without "..": that folder may be
        // a link to another build's.
        std::string base = std::filesystem::path(VREL_TEST_FETCH_DIR).parent_path().string() + "/fixtures";
        std::string cmd = "sh '" + script + "' '" + base + "' '" + VREL_TEST_FETCH_DIR + "'";
        FILE *p = popen(cmd.c_str(), "r");
        if (!p)
            return r;
        char line[4096] = "";
        if (!fgets(line, sizeof line, p))
            line[0] = '\0';
        int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::string out(line);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        if (r.status == 0)
            r.dir = out;
        return r;
    }();
    return made;
}

// Skips when the tools are missing; a script that ran and failed fails.
#define NEED_FIXTURES()                                                                            \
    const std::string &dir = picture_fixtures().dir;                                               \
    if (picture_fixtures().status == 77)                                                           \
        GTEST_SKIP() << "tiffcp, ImageMagick or exiftool missing";                                 \
    ASSERT_FALSE(dir.empty()) << "make_picture_fixtures.sh failed with status "                   \
                              << picture_fixtures().status;
