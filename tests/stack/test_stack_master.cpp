// Calibration masters from Bayer FITS frames: building, saving, probing and loading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "raw/img_fits.h"
#include "stack/stack_calib.h"
#include "stack/stack_master.h"

#include "stack_calib_util.h"
#include "stack_combine_oracle.h"

namespace {

using namespace calib_test;
using stack_test::Scratch;

// Builds masters from FITS files on disk and from frames computed in memory, then checks the
// pixels, the saved file and the error codes. A master goes from a STACK_SOURCE through
// stack_master_build, which keeps temporary .bin files in the given folder, then through saving,
// probing and loading, and at last into the hot-pixel search. Tests that receive a built or loaded
// master free it, while a master whose v points at a local vector must not be freed. Each test
// works in its own Scratch folder, so file counts and name counters start from nothing.
TEST(StackMaster, DarkFromBayerFramesSavesLoadsAndFindsHotPixels)
{
    Scratch dir;
    auto paths = write_darks(dir, 5, 30.0);
    auto source = files(paths);
    STACK_MASTER dark = {};
    int per_mille = -1;
    ASSERT_EQ(stack_master_build(source.get(), nullptr, 0, dir.path().c_str(), nullptr, &per_mille, &dark), 0);
    EXPECT_EQ(per_mille, 1000);
    EXPECT_EQ(bin_files(dir.path()), 0u);
    EXPECT_EQ(dark.ncombine, 5u);
    EXPECT_FLOAT_EQ(dark.exptime, 30.0f);
    EXPECT_EQ(dark.width, W);
    EXPECT_LT(std::fabs(dark.v[ray_site] - 103.0f), 4.0f) << "the cosmic-ray hit is rejected";
    for (size_t s : hot_sites)
        EXPECT_GT(dark.v[s], 490.0f);

    const std::string prefix = dir / "p";
    save_master(&dark, STACK_KIND_DARK, prefix.c_str());
    // The second save finds the name taken and must move to the counter, leaving the first file
    // for the later load.
    save_master(&dark, STACK_KIND_DARK, prefix.c_str());
    const std::string first = prefix + "-master-dark.fits", second = prefix + "-master-dark-1.fits";
    ASSERT_TRUE(fs::exists(first));
    ASSERT_TRUE(fs::exists(second));
    for (const auto &e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();

    // The peer checker finds no error and lists our eleven cards in order.
    if (system("command -v fitsverify > /dev/null 2>&1") == 0) {
        const std::string cmd = "fitsverify -l " + first + " > " + dir.path() + "/verify.txt 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0);
        const auto bytes = stack_test::read_bytes(dir / "verify.txt");
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find("0 warning(s) and 0 error(s)"), std::string::npos) << text;
        size_t at = 0;
        for (const char *key : {"VRMASTER= 'dark", "IMAGETYP= 'Master Dark'", "NCOMBINE=", "EXPTIME =", "VRFILTRS=",
                                "VRCFAROW=", "VRCFACOL=", "VRBLACK0=", "VRBLACK1=", "VRBLACK2=", "VRBLACK3="}) {
            // Each search starts where the previous card was found, which is what enforces the
            // order. A missing card leaves the start in place, so the cards after it are still
            // judged.
            const size_t next = text.find(key, at);
            EXPECT_NE(next, std::string::npos) << key << "\n" << text;
            at = next == std::string::npos ? at : next;
        }
    }

    int kind = -1;
    size_t count = 0;
    EXPECT_EQ(stack_master_probe(second.c_str(), &kind, &count), 1);
    EXPECT_EQ(kind, STACK_KIND_DARK);
    EXPECT_EQ(count, 5u);
    STACK_MASTER back = {};
    ASSERT_EQ(stack_master_load(first.c_str(), &kind, &back), 0);
    EXPECT_EQ(kind, STACK_KIND_DARK);
    EXPECT_EQ(back.width, dark.width);
    EXPECT_EQ(back.height, dark.height);
    EXPECT_EQ(back.filters, dark.filters);
    EXPECT_EQ(back.cfa_row, dark.cfa_row);
    EXPECT_EQ(back.cfa_col, dark.cfa_col);
    EXPECT_EQ(back.ncombine, dark.ncombine);
    EXPECT_EQ(back.exptime, dark.exptime);
    for (int c = 0; c < 4; c++)
        EXPECT_EQ(back.black[c], dark.black[c]);
    EXPECT_EQ(std::memcmp(back.v, dark.v, W * H * sizeof(float)), 0);

    STACK_DEFECTS defects = {};
    // The search runs on the loaded copy, so it also shows that a saved dark can supply the
    // defects. The list must match hot_sites in order as well as content.
    ASSERT_EQ(stack_defects_find(&back, nullptr, &defects, 5.0f), 0);
    EXPECT_EQ(std::vector<size_t>(defects.at, defects.at + defects.count), hot_sites);
    stack_defects_free(&defects);
    stack_master_free(&back);
    stack_master_free(&dark);
}

// A 32-bit layout word like 0x94949494 must survive the card's text exactly.
TEST(StackMaster, FiltersWordAndShiftsComeBackWhole)
{
    Scratch dir;
    std::vector<float> v(4 * 4, 1.5f);
    STACK_MASTER m = {};
    m.width = 4;
    m.height = 4;
    m.v = v.data();
    // Every hex digit differs and the top bit is set: as a number it is 4275878552, beyond a
    // signed 32-bit integer and not exact in a float's 24 bits.
    m.filters = 0xfedcba98u;
    m.cfa_row = 1;
    m.cfa_col = 1;
    m.ncombine = 123456;
    m.exptime = 0.001234f;
    m.black[2] = 511.5f;
    const std::string path = dir / "m.fits";
    ASSERT_EQ(stack_master_save(&m, STACK_KIND_FLAT, path.c_str()), 0);
    STACK_MASTER back = {};
    int kind = -1;
    ASSERT_EQ(stack_master_load(path.c_str(), &kind, &back), 0);
    EXPECT_EQ(kind, STACK_KIND_FLAT);
    EXPECT_EQ(back.filters, m.filters);
    EXPECT_EQ(back.cfa_row, 1);
    EXPECT_EQ(back.ncombine, m.ncombine);
    EXPECT_EQ(back.exptime, m.exptime);
    EXPECT_EQ(back.black[2], 511.5f);
    stack_master_free(&back);
    EXPECT_EQ(stack_master_save(&m, 4, path.c_str()), 1);
    EXPECT_EQ(stack_master_save(nullptr, 0, path.c_str()), 1);
}

// Saved files whose cards were changed: refused or not recognised.
TEST(StackMaster, ProbeAndLoadRefuseWhatThisProgramDidNotSave)
{
    Scratch dir;
    std::vector<float> v(8 * 8, 3.0f);
    STACK_MASTER m = {};
    m.width = m.height = 8;
    m.v = v.data();
    m.filters = 0x94949494u;
    m.ncombine = 3;
    const std::string good = dir / "good.fits";
    ASSERT_EQ(stack_master_save(&m, STACK_KIND_DARK, good.c_str()), 0);
    const auto bytes = stack_test::read_bytes(good);
    const std::string text(bytes.begin(), bytes.end());

    // Probe only asks whether the file is one of these masters; load also demands usable values.
    // Here only the changed kind word makes probe answer 0, while the other edits still give 1 and
    // then fail to load with 9.
    struct Case {
        const char *name, *from, *to;
        int probe, load;
    } cases[] = {
        {"capital kind", "'dark", "'Dark", 0, 9},
        {"bottom-up rows", "'TOP-DOWN' ", "'BOTTOM-UP'", 1, 9},
        {"row shift 2", "VRCFAROW=                    0", "VRCFAROW=                    2", 1, 9},
        {"no frames", "NCOMBINE=                    3", "NCOMBINE=                    0", 1, 9},
        {"a black level without a number", "VRBLACK3=                    0", "VRBLACK3=                    x", 1, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed = text;
        const size_t at = changed.find(c.from);
        ASSERT_NE(at, std::string::npos);
        // Each replacement is as long as what it replaces, such as 11 characters for both
        // row-order texts, because FITS cards sit at fixed 80-byte places and one shifted byte
        // would spoil the rest of the header.
        changed.replace(at, strlen(c.from), c.to);
        const std::string path = dir / "changed.fits";
        stack_test::put_bytes(path, std::vector<unsigned char>(changed.begin(), changed.end()));
        EXPECT_EQ(stack_master_probe(path.c_str(), nullptr, nullptr), c.probe);
        STACK_MASTER out = {};
        EXPECT_EQ(stack_master_load(path.c_str(), nullptr, &out), c.load);
        // A refused load must leave nothing to free.
        EXPECT_EQ(out.v, nullptr);
    }
    STACK_MASTER out = {};
    EXPECT_EQ(stack_master_load((dir / "missing.fits").c_str(), nullptr, &out), 2);
    EXPECT_EQ(stack_master_probe(nullptr, nullptr, nullptr), 0);
}

// A name held by anything, even a link to nowhere or a file nobody may
// read, is never written through: the next counter is taken.
TEST(StackMaster, SavingNeverReplacesWhatHoldsTheName)
{
    Scratch dir;
    std::vector<float> v(4 * 4, 2.0f);
    STACK_MASTER m = {};
    m.width = m.height = 4;
    m.v = v.data();
    m.ncombine = 1;
    const std::string prefix = dir / "p";
    const std::string target = dir / "elsewhere";
    // A dangling link looks absent to a check that follows links, yet opening it for writing would
    // create the target. The link itself must therefore count as holding the name.
    fs::create_symlink(target, prefix + "-master-bias.fits");
    stack_test::put_bytes(prefix + "-master-bias-1.fits", {'x'});
    fs::permissions(prefix + "-master-bias-1.fits", fs::perms::none);
    save_master(&m, STACK_KIND_BIAS, prefix.c_str());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(prefix + "-master-bias.fits"));
    // The size can be read without permission to open the file, and one byte means it was not
    // overwritten.
    EXPECT_EQ(fs::file_size(prefix + "-master-bias-1.fits"), 1u);
    EXPECT_EQ(stack_master_probe((prefix + "-master-bias-2.fits").c_str(), nullptr, nullptr), 1);
}

TEST(StackMaster, BuildFailures)
{
    Scratch dir;
    auto paths = write_darks(dir, 3, 10.0);
    paths.push_back(write_frame(dir / "small.fits", std::vector<float>(20 * 30, 5.0f), 10.0, 20, 30));
    auto source = files(paths);
    STACK_MASTER out = {};
    EXPECT_EQ(stack_master_build(source.get(), nullptr, 0, dir.path().c_str(), nullptr, nullptr, &out), 3);
    EXPECT_EQ(out.v, nullptr);
    EXPECT_EQ(bin_files(dir.path()), 0u) << "a failed build leaves no cache files";

    std::vector<std::string> black = {write_frame(dir / "black.fits", std::vector<float>(W * H, 0.0f), 1.0)};
    auto flats = files(black);
    // A flat is scaled by its own level, and an all-zero frame has none to divide by, so the build
    // ends with 9 instead of a master of infinities or NaN.
    EXPECT_EQ(stack_master_build(flats.get(), nullptr, 1, dir.path().c_str(), nullptr, nullptr, &out), 9);
    EXPECT_EQ(out.v, nullptr);

    std::vector<std::string> one = {paths[0]};
    auto single = files(one);
    int stop = 1;
    // The flag is already up, so the build ends with 6. The same source then builds without it,
    // which shows that a stop does not use the source up.
    EXPECT_EQ(stack_master_build(single.get(), nullptr, 0, dir.path().c_str(), &stop, nullptr, &out), 6);
    ASSERT_EQ(stack_master_build(single.get(), nullptr, 0, dir.path().c_str(), nullptr, nullptr, &out), 0);
    EXPECT_EQ(out.ncombine, 1u);
    EXPECT_EQ(bin_files(dir.path()), 0u);
    stack_master_free(&out);
}

// Frames made in memory for the master's own checks: raw counts with ties,
// flat columns, single hits and a pixel hit in several frames, so that
// every combine path is taken; frame `fails_at` cannot be read.
struct MasterMemoryFrames {
    uint32_t width, height;
    size_t fails_at;
};

// A pure function of frame and pixel, so the test can recompute an input instead of storing it.
// Unsigned wrap-around mixes the bits. Base values are 512 to 527, which makes ties common among
// 20 frames, and a hit adds 60000, at most 60527, still inside 16 bits.
uint16_t master_memory_value(size_t frame, size_t i)
{
    unsigned h = (unsigned)(frame * 2654435761u) ^ (unsigned)(i * 40503u + 7u);
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    if (i % 23 == 0)
        return 640;
    // These pixels are hit in every fourth frame: of 20 frames, 1, 5, 9, 13 and 17 read 3050 to
    // 3850. Pixel 253 fits both rules, and the constant 640 wins because it is tested first.
    if (i % 31 == 5 && frame % 4 == 1)
        return (uint16_t)(3000 + frame * 50);
    return (uint16_t)(512 + h % 16 + (h % 97 == 0 ? 60000 : 0));
}

// On success the caller takes over raw and its bayer buffer, since no pointer is kept here. On
// failure it gets null and a code: 2 for the unreadable frame, 5 for no memory.
RAW_IMAGE *master_memory_raw(STACK_SOURCE *source, size_t index, int *code)
{
    const MasterMemoryFrames *f = (const MasterMemoryFrames *)source->data;
    if (index == f->fails_at) {
        *code = 2;
        return nullptr;
    }
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    uint16_t *bayer = (uint16_t *)malloc((size_t)f->width * f->height * 2);
    if (!raw || !bayer) {
        free(raw);
        free(bayer);
        *code = 5;
        return nullptr;
    }
    for (size_t i = 0; i < (size_t)f->width * f->height; i++)
        bayer[i] = master_memory_value(index, i);
    raw->width = f->width;
    raw->height = f->height;
    raw->bayer = bayer;
    raw->filters = 0x94949494u;
    raw->shutter = 2.0f;
    return raw;
}

// Nothing to free: the description of the frames lives on the test's own stack and must outlast
// the source.
void master_memory_release(STACK_SOURCE *) {}

const STACK_SOURCE_OPS master_memory_ops = {nullptr, master_memory_raw, master_memory_release};

TEST(StackMaster, EveryValueIsTheCombineOfItsFramesBitForBit)
{
    const STACK_REJECT winsor = {STACK_REJECT_WINSOR, 3.0f, 3.0f, 0, 0};
    Scratch dir;
    // Widths with and without a remainder of four columns; 1 to 21 frames.
    for (const auto &[width, frames] : {std::pair<uint32_t, size_t>{41, 20}, {44, 21}, {37, 3}, {9, 2}, {6, 1}}) {
        SCOPED_TRACE(testing::Message() << width << " columns, " << frames << " frames");
        // (size_t)-1 is an index no frame has, so no read is made to fail.
        MasterMemoryFrames f = {width, 13, (size_t)-1};
        STACK_SOURCE *source = stack_source_new(&master_memory_ops, frames, &f);
        ASSERT_NE(source, nullptr);
        STACK_MASTER m = {};
        int per_mille = -1;
        ASSERT_EQ(stack_master_build(source, nullptr, 0, dir.path().c_str(), nullptr, &per_mille, &m), 0);
        EXPECT_EQ(per_mille, 1000);
        EXPECT_EQ(bin_files(dir.path()), 0u);
        EXPECT_EQ(m.ncombine, frames);
        size_t wrong = 0;
        for (size_t i = 0; i < (size_t)width * f.height; i++) {
            std::vector<float> v(frames);
            for (size_t k = 0; k < frames; k++)
                v[k] = master_memory_value(k, i);
            const float want = combine_oracle::oracle_combine(v, winsor);
            // Each mismatch is counted but only the first five are printed, so a broken combine
            // does not flood the log.
            if (!combine_oracle::same_bits(m.v[i], want) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << i << ": " << m.v[i] << " against " << want;
        }
        EXPECT_EQ(wrong, 0u);
        stack_master_free(&m);
        stack_source_free(&source);
    }
}

TEST(StackMaster, AFailedCacheWriteCountsBeforeALaterUnreadableFrame)
{
    Scratch dir;
    MasterMemoryFrames f = {16, 8, 3};
    STACK_SOURCE *source = stack_source_new(&master_memory_ops, 6, &f);
    ASSERT_NE(source, nullptr);
    STACK_MASTER m = {};
    EXPECT_EQ(stack_master_build(source, nullptr, 0, dir.path().c_str(), nullptr, nullptr, &m), 2)
        << "frames 0-2 cached, frame 3 unreadable";
    EXPECT_EQ(m.v, nullptr);
    EXPECT_EQ(bin_files(dir.path()), 0u);
    const std::string missing = dir / "no-such-folder";
    // Frame 3 is still unreadable, yet the code is 8: frame 0 cannot be cached in a missing
    // folder, and the earliest failure in frame order decides.
    EXPECT_EQ(stack_master_build(source, nullptr, 0, missing.c_str(), nullptr, nullptr, &m), 8);
    EXPECT_EQ(m.v, nullptr);
    stack_source_free(&source);
}

} // namespace
