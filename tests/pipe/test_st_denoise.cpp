#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "edit/edit_params.h"
#include "log_capture.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/st_denoise.h"
#include "raw_synth.h"

namespace {

struct Seen {
    // The values below start at -1 where 0 is a legitimate argument, so a field that was never
    // filled in cannot pass for one.
    int calls = 0;
    std::string model;
    int live = -1;
    float keep = -1;
    void *user = nullptr;
    int answer = 0;
};

int hook(PIPE_IMAGE *, const char *model, int live, float keep, void *user)
{
    Seen *seen = (Seen *)user;
    seen->calls++;
    seen->model = model;
    seen->live = live;
    seen->keep = keep;
    seen->user = user;
    return seen->answer;
}

// Clears the hook when a test ends, also when an ASSERT returns early. Otherwise the hook would
// stay installed with a pointer to a Seen that no longer exists.
struct Unhook {
    ~Unhook() { st_denoise_set_model(nullptr, nullptr); }
};

} // namespace

TEST(StDenoise, HookSeesTheEditsModelLiveFlagAndKeep)
{
    Unhook unhook;
    PIPE_IMAGE *img = pipe_image_new(4, 4);
    auto edit = std::make_unique<EDIT_PARAMS>();
    struct Case {
        bool installed;
        const char *model;
        float keep;
        int live;
        int answer;
        int calls;
        int result;
        float want_keep;
    } cases[] = {
        {true, "", 50, 0, 0, 0, 0, 0},           // no model named: never reaches the hook
        {false, "nind", 50, 0, 0, 0, 0, 0},      // no hook installed: nothing happens
        {true, "nind", 100, 1, 0, 1, 0, 1.0f},   // keep 100 arrives as 1
        {true, "nind", 0, 0, 0, 1, 0, 0.0f},     // keep 0 arrives as 0
        {true, "nind", 25, 0, 3, 1, 3, 0.25f},   // a failure comes back unchanged
    };
    for (const Case &c : cases) {
        // A fresh record for each case, so calls counts from 0.
        Seen seen;
        seen.answer = c.answer;
        st_denoise_set_model(c.installed ? hook : nullptr, &seen);
        edit_params_defaults(edit.get());
        strcpy(edit->denoise_model, c.model);
        edit->denoise_keep = c.keep;
        edit->denoise_preview = c.live;
        EXPECT_EQ(st_denoise_model_apply(img, edit.get()), c.result) << c.model << c.keep;
        EXPECT_EQ(seen.calls, c.calls) << c.model << c.keep;
        if (c.calls) {
            EXPECT_EQ(seen.model, c.model);
            EXPECT_EQ(seen.live, c.live);
            EXPECT_FLOAT_EQ(seen.keep, c.want_keep);
            EXPECT_EQ(seen.user, &seen);
        }
    }
    // The hook would write through this null user pointer, so both calls must return before
    // reaching it.
    st_denoise_set_model(hook, nullptr);
    EXPECT_EQ(st_denoise_model_apply(nullptr, edit.get()), 0);
    EXPECT_EQ(st_denoise_model_apply(img, nullptr), 0);
    pipe_image_free(&img);
}

TEST(StDenoise, FailingModelIsLoggedAndTheDevelopGoesOn)
{
    Unhook unhook;
    RawPtr raw = raw_synth(40, 40);
    for (int r = 0; r < 3; r++)
        raw->rgb_cam[r][r] = 1.0f;
    PIPE_IMAGE *base = pipe_image_new(40, 40);
    auto edit = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(edit.get());
    strcpy(edit->denoise_model, "nind");
    Seen seen;
    seen.answer = -1;
    st_denoise_set_model(hook, &seen);
    LogCapture log;
    // Starting from -1 makes the 0 expected below proof that the develop reported success.
    int status = -1;
    PIPE_IMAGE *out = pipe_develop_edit(raw.get(), base, edit.get(), &status);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(log.contains("the denoise model failed, the photograph is shown without it"));
    pipe_image_free(&out);
    pipe_image_free(&base);
}
