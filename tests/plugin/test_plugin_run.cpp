/*
 * Checks how the plug-in host runs an edit's plug-ins on an image: order, settings handed over,
 * failures, stages, switches and reloading under load. A test loads fixture libraries, builds an
 * edit with neutral() and add(), and runs it over a black image from zeros(). The probe fixture
 * writes what it was given into the pixels, so the assertions read the host's behaviour from
 * img->rgb. Loading has to come first, because the runs and plugin_host_find work on the loaded
 * table. The last test takes the same path through pipe_develop_edit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_image.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_run.h"
#include "plugin_env.h"
#include "raw_synth.h"

using plugin_env::PluginTest;

namespace {

// pipe_image_free takes the address of a pointer, so the deleter passes the address of its own
// parameter; the unique_ptr's copy is not altered by the call.
struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

// The pixels are cleared because the probe builds on what is already in rgb[0]: with anything but
// 0 there, the expected chain values would not hold.
Image zeros(uint32_t w = 8, uint32_t h = 4)
{
    Image img(pipe_image_new(w, h));
    memset(img->rgb, 0, sizeof(float) * w * h * 3);
    return img;
}

std::unique_ptr<EDIT_PARAMS> neutral()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    return e;
}

// Appends an instance and returns a pointer into the edit's own array, valid as long as the edit
// lives. The slot is zeroed first, so texts and colours count as not stored until a test sets
// nb_texts or nb_colors. Neither the slot index nor the number of values is checked against the
// arrays.
EDIT_PLUGIN *add(EDIT_PARAMS *e, const char *id, std::vector<float> values = {}, int enabled = 1)
{
    EDIT_PLUGIN *p = &e->plugins[e->nb_plugins++];
    memset(p, 0, sizeof *p);
    snprintf(p->id, sizeof p->id, "%s", id);
    p->enabled = enabled;
    p->nb_values = (int)values.size();
    for (size_t i = 0; i < values.size(); i++)
        p->values[i] = values[i];
    return p;
}

} // namespace

// What the probe writes: [0] chain, [1] count, [2] text count, [3] texts
// present, [4..6] their lengths, [7] colour count, [8..15] colours.
TEST_F(PluginTest, InstancesRunInEditOrderWithTheirOwnSettings)
{
    ASSERT_EQ(load({folder("a", {"probe", "v7"})}), 2);
    auto edit = neutral();
    add(edit.get(), "probe", {2});
    EDIT_PLUGIN *second = add(edit.get(), "probe", {3, 5, 6});
    // Only the first colour is stored; the second one expected below, 1, 1, 1, 0.5, is the
    // plug-in's declared default.
    second->nb_colors = 1;
    const float ink[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    memcpy(second->colors[0], ink, sizeof ink);
    add(edit.get(), "probe", {9}, 0); // switched off in the edit

    Image img = zeros();
    EXPECT_EQ(plugin_host_apply(img.get(), edit.get()), 0);
    const float *o = img->rgb;
    EXPECT_FLOAT_EQ(o[0], 23); // (0 * 10 + 2) * 10 + 3
    EXPECT_FLOAT_EQ(o[1], 3);  // the smaller of 4 declared and 3 held
    EXPECT_FLOAT_EQ(o[2], 0);
    EXPECT_FLOAT_EQ(o[3], 1); // three texts, none null
    EXPECT_FLOAT_EQ(o[4] + o[5] + o[6], 0);
    EXPECT_FLOAT_EQ(o[7], 2); // one stored, one declared
    const float colors[8] = {0.1f, 0.2f, 0.3f, 0.4f, 1.0f, 1.0f, 1.0f, 0.5f};
    for (int i = 0; i < 8; i++)
        EXPECT_FLOAT_EQ(o[8 + i], colors[i]) << i;

    // Stored texts are handed over up to the declared count.
    auto texts = neutral();
    EDIT_PLUGIN *t = add(texts.get(), "probe", {});
    // One more text than the probe declares, so the third must be held back: the probe reports a
    // count of 2, and a length of 0 in the third place.
    t->nb_texts = 3;
    strcpy(t->texts[0], "ab");
    strcpy(t->texts[1], "cde");
    strcpy(t->texts[2], "not declared");
    Image other = zeros();
    EXPECT_EQ(plugin_host_run(other.get(), texts.get(), VREL_PLUGIN_STAGE_DEVELOP), 0);
    EXPECT_FLOAT_EQ(other->rgb[0], 1); // count 0: the declared initial
    EXPECT_FLOAT_EQ(other->rgb[1], 0);
    EXPECT_FLOAT_EQ(other->rgb[2], 2);
    EXPECT_FLOAT_EQ(other->rgb[4], 2);
    EXPECT_FLOAT_EQ(other->rgb[5], 3);
    EXPECT_FLOAT_EQ(other->rgb[6], 0);

    EXPECT_EQ(plugin_host_run(nullptr, edit.get(), 0), -1);
    EXPECT_EQ(plugin_host_run(img.get(), nullptr, 0), -1);
    // A valid size with no pixel buffer must be refused as well, not only a null image.
    PIPE_IMAGE empty = {8, 4, nullptr, {1, 1, 1}};
    EXPECT_EQ(plugin_host_run(&empty, edit.get(), 0), -1);
}

TEST_F(PluginTest, FailingPluginIsLoggedAndTheRestStillRun)
{
    ASSERT_EQ(load({folder("a", {"probe", "fail"})}), 2);
    auto edit = neutral();
    add(edit.get(), "ghost");
    add(edit.get(), "fail");
    add(edit.get(), "probe", {4});
    Image img = zeros();
    LogCapture log;
    // One failure makes the whole run return -1, yet the loop over the instances goes on to the
    // probe behind it.
    EXPECT_EQ(plugin_host_apply(img.get(), edit.get()), -1);
    EXPECT_TRUE(log.contains("plugins: fail failed on this image")) << log.text();
    EXPECT_TRUE(log.contains("plugins: ghost is not installed here, skipping it")) << log.text();
    // The probe multiplies rgb[0] by ten and adds its value: the failing plug-in left 1000 there,
    // so 1000 * 10 + 4 = 10004.
    EXPECT_FLOAT_EQ(img->rgb[0], 10004); // the failing plug-in's change is kept
}

TEST_F(PluginTest, StagesIdentityAndWhatCannotRun)
{
    ASSERT_EQ(load({folder("a", {"probe", "probe_output", "probe_stage2"})}), 3);
    auto edit = neutral();
    EXPECT_EQ(plugin_host_is_identity(edit.get()), 1);
    EXPECT_EQ(plugin_host_is_identity(nullptr), 1);
    EXPECT_EQ(plugin_host_has_output(nullptr), 0);

    // A plug-in of an unknown stage counts for identity but never runs.
    add(edit.get(), "probe-2", {5});
    EXPECT_EQ(plugin_host_is_identity(edit.get()), 0);
    EXPECT_EQ(plugin_host_has_output(edit.get()), 0);
    // The same image serves all the runs up to the output stage, so a 0 in rgb[0] shows that
    // nothing has written to it so far. The final 6 is 0 * 10 + 6, one single run of probe-out.
    Image img = zeros();
    EXPECT_EQ(plugin_host_apply(img.get(), edit.get()), 0);
    EXPECT_EQ(plugin_host_apply_output(img.get(), edit.get()), 0);
    EXPECT_FLOAT_EQ(img->rgb[0], 0);

    // The output-stage plug-in runs only on the way out.
    add(edit.get(), "probe-out", {6});
    EXPECT_EQ(plugin_host_has_output(edit.get()), 1);
    EXPECT_EQ(plugin_host_apply(img.get(), edit.get()), 0);
    EXPECT_FLOAT_EQ(img->rgb[0], 0);
    EXPECT_EQ(plugin_host_apply_output(img.get(), edit.get()), 0);
    EXPECT_FLOAT_EQ(img->rgb[0], 6);

    // Switched off for the program: nothing runs and it is described by name.
    auto off = neutral();
    add(off.get(), "probe", {1});
    add(off.get(), "ghost");
    add(off.get(), "", {}, 1);
    add(off.get(), "missing-too", {}, 0);
    plugin_host_set_enabled(plugin_host_find("probe"), 0);
    // Unlike the unknown stage above, a plug-in that is switched off for the program or not
    // installed leaves the edit an identity.
    EXPECT_EQ(plugin_host_is_identity(off.get()), 1);
    char buffer[128] = "old";
    // The return value counts over the whole edit, while the text describes just the first
    // instance concerned: probe here, ghost once probe is switched on again.
    EXPECT_EQ(plugin_host_unavailable(off.get(), buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "Probe is switched off in View > Plugins");
    // When space is short the name is cut, not the explanation: in 41 bytes one letter of the name
    // remains, and the 34 characters after it stay whole.
    char small[41];
    EXPECT_EQ(plugin_host_unavailable(off.get(), small, sizeof small), 3);
    EXPECT_STREQ(small, "P is switched off in View > Plugins");
    EXPECT_EQ(plugin_host_unavailable(off.get(), nullptr, 0), 3);
    // The switch belongs to the program and not to the edit, so the same edit gives a count of 2
    // as soon as it is turned back.
    plugin_host_set_enabled(plugin_host_find("probe"), 1);
    EXPECT_EQ(plugin_host_unavailable(off.get(), buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "ghost is not installed here");
    // A null edit still clears the buffer, so a caller never shows the text of an earlier call.
    EXPECT_EQ(plugin_host_unavailable(nullptr, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(PluginTest, DiffersOnlyInOutputComparesAllButOutputSettings)
{
    ASSERT_EQ(load({folder("a", {"probe", "probe_output"})}), 2);
    auto a = neutral();
    add(a.get(), "probe", {1});
    add(a.get(), "probe-out", {1});
    // A full copy, so the first comparison is between equal edits: no difference at all also
    // answers 1.
    auto b = std::make_unique<EDIT_PARAMS>(*a);
    EXPECT_EQ(plugin_host_differs_only_in_output(a.get(), b.get()), 1);
    b->plugins[1].values[0] = 7;
    b->plugins[1].enabled = 0;
    EXPECT_EQ(plugin_host_differs_only_in_output(a.get(), b.get()), 1);
    b->plugins[0].values[0] = 7;
    EXPECT_EQ(plugin_host_differs_only_in_output(a.get(), b.get()), 0);
    // The probe's settings are put back before the exposure changes, so that each answer of 0
    // comes from one difference alone.
    b->plugins[0] = a->plugins[0];
    b->exposure = 1;
    EXPECT_EQ(plugin_host_differs_only_in_output(a.get(), b.get()), 0);
    b->exposure = 0;
    // A zero in place of the letter o: the two edits now name different plug-ins in the same slot,
    // which is more than a changed output setting.
    strcpy(b->plugins[1].id, "probe-0ut");
    EXPECT_EQ(plugin_host_differs_only_in_output(a.get(), b.get()), 0);
    b->nb_plugins = 1;
    EXPECT_EQ(plugin_host_differs_only_in_output(a.get(), b.get()), 0);
    EXPECT_EQ(plugin_host_differs_only_in_output(a.get(), nullptr), 0);
}

TEST_F(PluginTest, OlderVersionsRunWithTheirOwnServiceTable)
{
    ASSERT_EQ(load({folder("a", {"guard", "v4"})}), 2);
    auto edit = neutral();
    add(edit.get(), "guarded");
    Image img = zeros();
    // Both runs work on the same image, so the second starts from the 2 that the first one left.
    EXPECT_EQ(plugin_host_apply(img.get(), edit.get()), 0);
    EXPECT_FLOAT_EQ(img->rgb[0], 2);
    add(edit.get(), "version-4");
    EXPECT_EQ(plugin_host_apply(img.get(), edit.get()), 0);
    EXPECT_FLOAT_EQ(img->rgb[0], 4);
}

// Runs on eight threads while the GUI thread reloads the table: a reload
// waits for running effects, so no library is closed under one.
TEST_F(PluginTest, ReloadsWaitForRunningEffects)
{
    const std::string dir = folder("a", {"slow", "probe"});
    ASSERT_EQ(load({dir}), 2);
    auto edit = neutral();
    add(edit.get(), "slow");
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0}, failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; t++)
        workers.emplace_back([&] {
            Image img = zeros(64, 16);
            while (!stop.load()) {
                if (plugin_host_apply(img.get(), edit.get()) != 0)
                    failures++;
                plugin_host_is_identity(edit.get());
                runs++;
            }
        });
    int reloads = 0;
    for (; reloads < 50; reloads++) {
        // EXPECT and not ASSERT: an early return here would destroy threads that are still
        // joinable, which ends the whole program.
        EXPECT_EQ(load({dir}), 2);
        // Off at reloads 0, 3, 6 and so on, otherwise on. Workers may meet either state, and
        // plugin_host_apply has to return 0 in both.
        plugin_host_set_enabled(plugin_host_find("slow"), reloads % 3 != 0);
    }
    stop = true;
    // The workers hold references to locals of this test, so they must be joined before it
    // returns.
    for (std::thread &w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(runs.load(), 0);
}

// The develop runs its plug-ins last and keeps the image even when one fails.
TEST_F(PluginTest, DevelopRunsPluginsLastAndKeepsItsImage)
{
    ASSERT_EQ(load({folder("a", {"probe", "fail"})}), 2);
    RawPtr raw = raw_synth(16, 8);
    // Puts 1 on the diagonal of the camera matrix.
    for (int r = 0; r < 3; r++)
        raw->rgb_cam[r][r] = 1.0f;
    Image base = zeros(16, 8);
    auto edit = neutral();
    add(edit.get(), "fail");
    add(edit.get(), "probe", {7});
    // A value the call is not expected to give, so the 0 below must have been written by
    // pipe_develop_edit.
    int status = -5;
    LogCapture log;
    Image out(pipe_develop_edit(raw.get(), base.get(), edit.get(), &status));
    ASSERT_NE(out, nullptr) << log.text();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(log.contains("plugins: fail failed on this image"));
    EXPECT_FLOAT_EQ(out->rgb[1], 1); // the probe's value count, written last
    // No colour is stored in this edit, so both of the probe's colours are declared ones.
    EXPECT_FLOAT_EQ(out->rgb[7], 2);
    EXPECT_FLOAT_EQ(base->rgb[1], 0); // the base is never touched
}
