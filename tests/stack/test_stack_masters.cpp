// The masters of a stack: saved masters or frames per kind, order, saving and stopping.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stack/stack_masters.h"

#include "stack_calib_util.h"

namespace {

using namespace calib_test;
using stack_test::Scratch;

// Runs sets of calibration inputs, each kind given as a saved master or as frames, through to a
// STACK_MASTERS whose calib pointers refer to its own members. Kinds index the lists and sources
// in the order bias, dark, flat, dark flat. Work counts only frames that must be read, and saving
// covers only masters built in the run. A source that raises the stop flag in mid-read shows that
// a stopped run leaves no files.
TEST(StackMasters, SavedDarkAndTenFlats)
{
    Scratch dir;
    auto darks = write_darks(dir, 5, 30.0);
    auto source = files(darks);
    STACK_MASTER dark = {};
    ASSERT_EQ(stack_master_build(source.get(), nullptr, 0, dir.path().c_str(), nullptr, nullptr, &dark), 0);
    const std::string saved = dir / "night-master-dark.fits";
    ASSERT_EQ(stack_master_save(&dark, STACK_KIND_DARK, saved.c_str()), 0);
    stack_master_free(&dark);

    Set set;
    set.lists[STACK_KIND_DARK] = {saved};
    set.lists[STACK_KIND_FLAT] = write_flats(dir, 10, "flat");
    size_t frames[4];
    stack_calib_frames(set.get(), frames);
    // The saved dark adds nothing to its count, since its frames were combined earlier; only the
    // ten flats remain to be read.
    EXPECT_EQ(frames[0] + frames[1] + frames[3], 0u);
    EXPECT_EQ(frames[2], 10u);
    EXPECT_EQ(stack_masters_work(set.get()), 10u);

    STACK_MASTERS out = {};
    int per_mille = -1;
    const std::string prefix = dir / "night";
    ASSERT_EQ(stack_masters_build(set.get(), 0, prefix.c_str(), dir.path().c_str(), nullptr, &per_mille, &out), 0);
    EXPECT_EQ(per_mille, 1000);
    EXPECT_EQ(out.dark.ncombine, 5u);
    EXPECT_EQ(out.flat.ncombine, 10u);
    // calib points into out itself, so out must stay in place until it is freed; a plain copy
    // would still refer to the original's members.
    EXPECT_EQ(out.calib.dark, &out.dark);
    EXPECT_EQ(out.calib.flat, &out.flat);
    EXPECT_EQ(out.calib.bias, nullptr);
    ASSERT_NE(out.calib.defects, nullptr);
    EXPECT_EQ(std::vector<size_t>(out.defects.at, out.defects.at + out.defects.count), hot_sites);
    double sum = 0;
    for (size_t i = 0; i < W * H; i++)
        sum += out.flat.v[i];
    // The flat is scaled to a mean of 1, so dividing by it keeps the overall brightness.
    EXPECT_NEAR(sum / (W * H), 1.0, 1e-3);
    EXPECT_TRUE(fs::exists(prefix + "-master-flat.fits"));
    EXPECT_FALSE(fs::exists(prefix + "-master-dark-1.fits")) << "a loaded master is not saved again";
    EXPECT_EQ(bin_files(dir.path()), 0u);
    stack_masters_free(&out);
    EXPECT_EQ(out.flat.v, nullptr);
}

TEST(StackMasters, SavedFlatGivenAsDarksIsRefused)
{
    Scratch dir;
    Master flat(W, H, 1.0f);
    const std::string saved = dir / "x-master-flat.fits";
    ASSERT_EQ(stack_master_save(&flat.m, STACK_KIND_FLAT, saved.c_str()), 0);
    Set set;
    set.lists[STACK_KIND_DARK] = {saved};
    set.lists[STACK_KIND_BIAS] = write_darks(dir, 2, 0.0);
    STACK_MASTERS out = {};
    // The wrong kind is caught before anything is saved: bias frames are supplied too, yet no bias
    // master is left in memory or on disk.
    EXPECT_EQ(stack_masters_build(set.get(), 0, (dir / "x").c_str(), dir.path().c_str(), nullptr, nullptr, &out), 9);
    EXPECT_EQ(out.bias.v, nullptr);
    EXPECT_FALSE(fs::exists(dir / "x-master-bias.fits"));

    // A saved flat with dark flats as frames: the dark flats are not read.
    Set flats;
    flats.lists[STACK_KIND_FLAT] = {saved};
    flats.lists[STACK_KIND_DARK_FLAT] = write_darks(dir, 3, 1.0);
    EXPECT_EQ(stack_masters_work(flats.get()), 0u);
    ASSERT_EQ(stack_masters_build(flats.get(), 0, nullptr, dir.path().c_str(), nullptr, nullptr, &out), 0);
    EXPECT_EQ(out.calib.flat, &out.flat);
    EXPECT_EQ(out.calib.defects, nullptr);
    stack_masters_free(&out);
}

// A source over darks that raises the stop flag while the flat is read.
struct StopAt {
    STACK_SOURCE *inner;
    int *cancel;
};

// Raises the flag on the second frame but still reads it and passes on the inner result, so the
// builder has to notice the flag itself rather than an error code.
RAW_IMAGE *stop_read_raw(STACK_SOURCE *source, size_t index, int *code)
{
    auto *s = (StopAt *)source->data;
    if (index == 1)
        *s->cancel = 1;
    RAW_IMAGE *raw = nullptr;
    *code = stack_source_read_raw(s->inner, index, &raw);
    return raw;
}

void stop_release(STACK_SOURCE *) {}

TEST(StackMasters, StopDuringTheFlatSavesNothing)
{
    Scratch dir;
    auto bias = write_darks(dir, 3, 0.0);
    auto darks = write_darks(dir, 3, 30.0);
    auto flats = write_flats(dir, 3, "flat");
    auto bias_src = files(bias), dark_src = files(darks), flat_files = files(flats);
    int cancel = 0;
    StopAt stop = {flat_files.get(), &cancel};
    static const STACK_SOURCE_OPS ops = {nullptr, stop_read_raw, stop_release};
    Source flat_src(stack_source_new(&ops, 3, &stop));
    ASSERT_TRUE(flat_src);
    STACK_SOURCE *sources[4] = {bias_src.get(), dark_src.get(), flat_src.get(), nullptr};
    STACK_MASTERS out = {};
    const std::string prefix = dir / "stopped";
    // Bias and dark come before the flat, so their masters could already be done when the flag
    // goes up; neither may reach the disk or stay in out.
    EXPECT_EQ(stack_masters_from(sources, nullptr, prefix.c_str(), dir.path().c_str(), &cancel, nullptr, &out), 6);
    EXPECT_EQ(out.bias.v, nullptr);
    EXPECT_EQ(out.dark.v, nullptr);
    for (const auto &e : fs::directory_iterator(dir.path())) {
        // The search covers the whole path, so the scratch folder's name must not contain the word
        // either.
        EXPECT_EQ(e.path().string().find("master"), std::string::npos) << e.path();
        EXPECT_NE(e.path().extension(), ".bin");
    }
    // The same without the stop builds and saves in order, the flat on the bias.
    cancel = 0;
    // The plain source replaces the stopping one, which would raise the flag again at frame 1.
    sources[2] = flat_files.get();
    ASSERT_EQ(stack_masters_from(sources, nullptr, prefix.c_str(), dir.path().c_str(), &cancel, nullptr, &out), 0);
    EXPECT_TRUE(fs::exists(prefix + "-master-bias.fits"));
    EXPECT_TRUE(fs::exists(prefix + "-master-dark.fits"));
    EXPECT_TRUE(fs::exists(prefix + "-master-flat.fits"));
    EXPECT_EQ(out.calib.bias, &out.bias);
    stack_masters_free(&out);
}

} // namespace
