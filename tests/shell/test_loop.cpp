// One pass of the main loop at a time, fed through a user event source:
// motion merging, the close box and resize, job events, idle work only on an
// empty queue and the pacing of frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/vrel_jobs.h"
#include "ui/ui_loop.h"
#include "shell_env.h"

namespace {

// Puts hand-made events on a real Allegro queue, runs main_loop_pass on it and compares what the
// hooks recorded. An event goes from emit through the user event source to the queue; a pass takes
// it out and calls the hooks, which write types, x positions and counts into the shared seen. Time
// comes from fake_time, so pacing depends on the test and not on the machine. Both globals outlive
// a test, which is why SetUp resets them before the loop is made.
struct Seen {
    std::vector<ALLEGRO_EVENT_TYPE> types;
    std::vector<int> xs;
    int jobs = 0, idle = 0, frames = 0;
    int idle_wants = 0;
} seen;

double fake_time = 0;
double fake_clock(void) { return fake_time; }

void on_job(APP_STATE *, ALLEGRO_EVENT *) { seen.jobs++; }
void on_input(APP_STATE *, ALLEGRO_EVENT *e)
{
    seen.types.push_back(e->type);
    // The x is read for every event type, not just for the mouse: emit writes it through the same
    // union member, so it comes back as a tag that tells which emitted event arrived.
    seen.xs.push_back(e->mouse.x);
}
// The return value tells the loop whether idle work changed the screen. It stays 0 unless a test
// sets idle_wants, so idle passes ask for no frames by themselves.
int on_idle(APP_STATE *) { seen.idle++; return seen.idle_wants; }
void on_frame(APP_STATE *) { seen.frames++; }

const MAIN_LOOP_HOOKS HOOKS = {on_job, on_input, nullptr, {on_idle, nullptr, nullptr}, nullptr, on_frame};

class Loop : public UiEnv {
protected:
    ALLEGRO_EVENT_SOURCE source;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    MAIN_LOOP loop;

    void SetUp() override
    {
        UiEnv::SetUp();
        seen = Seen{};
        fake_time = 10;
        queue = al_create_event_queue();
        al_init_user_event_source(&source);
        al_register_event_source(queue, &source);
        main_loop_init(&loop, state, queue);
        loop.hooks = &HOOKS;
        loop.clock = fake_clock;
        // Starts with no frame wanted, so that a frame counted later comes from what the test
        // itself did.
        loop.redraw = 0;
    }
    void TearDown() override
    {
        al_destroy_event_queue(queue);
        al_destroy_user_event_source(&source);
        UiEnv::TearDown();
    }
    void emit(ALLEGRO_EVENT_TYPE type, int x = 0, int dz = 0)
    {
        ALLEGRO_EVENT e{};
        e.type = type;
        e.mouse.x = x;
        e.mouse.dz = dz;
        ASSERT_TRUE(al_emit_user_event(&source, &e, nullptr));
    }
    // Passes until the queue is empty.
    void drain()
    {
        // One pass can swallow several queued events when motion is merged, so the loop watches
        // the queue and does not count passes.
        while (!al_is_event_queue_empty(queue))
            ASSERT_EQ(main_loop_pass(&loop), 1);
    }
};

// Events are numbered by x in the order they are emitted, and the last of a merged run survives.
// In the first case motion 0, tick 1, motion 2 and motion 3 come out as one motion with x 3, and
// the tick between them is dropped. A motion event with dz set merges neither with the one before
// nor with the one after, so 0, 1 and 2 all arrive. A tick that comes ahead of the motion is
// delivered by itself.
TEST_F(Loop, MotionIsMergedButNeverWithTheWheel)
{
    struct Case {
        const char *what;
        std::vector<std::pair<ALLEGRO_EVENT_TYPE, int>> in; // type, dz
        std::vector<ALLEGRO_EVENT_TYPE> want;
        std::vector<int> want_x;
    } cases[] = {
        {"a burst of motion with ticks between is one pass",
         {{ALLEGRO_EVENT_MOUSE_AXES, 0}, {ALLEGRO_EVENT_TIMER, 0}, {ALLEGRO_EVENT_MOUSE_AXES, 0},
          {ALLEGRO_EVENT_MOUSE_AXES, 0}},
         {ALLEGRO_EVENT_MOUSE_AXES},
         {3}},
        {"a wheel turn during a drag goes on its own",
         {{ALLEGRO_EVENT_MOUSE_AXES, 0}, {ALLEGRO_EVENT_MOUSE_AXES, 1}, {ALLEGRO_EVENT_MOUSE_AXES, 0}},
         {ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_AXES},
         {0, 1, 2}},
        {"a press stops the merging",
         {{ALLEGRO_EVENT_MOUSE_AXES, 0}, {ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 0}, {ALLEGRO_EVENT_MOUSE_AXES, 0}},
         {ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_AXES},
         {0, 1, 2}},
        {"a tick after motion with nothing more stays",
         {{ALLEGRO_EVENT_TIMER, 0}, {ALLEGRO_EVENT_MOUSE_AXES, 0}},
         {ALLEGRO_EVENT_TIMER, ALLEGRO_EVENT_MOUSE_AXES},
         {0, 1}},
    };
    for (const Case &c : cases) {
        seen = Seen{};
        int x = 0;
        for (auto [type, dz] : c.in)
            emit(type, x++, dz);
        drain();
        EXPECT_EQ(seen.types, c.want) << c.what;
        EXPECT_EQ(seen.xs, c.want_x) << c.what;
    }
}

// The pass that handles the close still returns 1 and hands the event on; only the following pass
// returns 0. A caller that loops until 0 therefore gives the shell one chance to react.
TEST_F(Loop, TheCloseBoxQuitsAndStillReachesTheShell)
{
    emit(ALLEGRO_EVENT_DISPLAY_CLOSE);
    ASSERT_EQ(main_loop_pass(&loop), 1);
    EXPECT_EQ(state->running, 0);
    EXPECT_EQ(seen.types, std::vector<ALLEGRO_EVENT_TYPE>{ALLEGRO_EVENT_DISPLAY_CLOSE});
    EXPECT_EQ(main_loop_pass(&loop), 0) << "the next pass leaves";
}

TEST_F(Loop, AResizeRelaysOutAndDraws)
{
    // Cleared first, so that the 1 expected below can only come from the resize.
    state->relayout = 0;
    emit(ALLEGRO_EVENT_DISPLAY_RESIZE);
    drain();
    EXPECT_EQ(state->relayout, 1);
    EXPECT_EQ(seen.frames, 1);
    EXPECT_EQ(seen.types.size(), 1u);
}

// Idle work asks for nothing here, so the one frame is due to the job event itself. The event goes
// to the job hook and not to the input hook.
TEST_F(Loop, AFinishedJobAlwaysLeadsToAFrame)
{
    emit(JOB_RESULT_EVENT_TYPE);
    drain();
    EXPECT_EQ(seen.jobs, 1);
    EXPECT_TRUE(seen.types.empty()) << "job events do not reach the shell";
    EXPECT_EQ(seen.frames, 1);
}

// Three key events take three passes, and only the third leaves the queue empty, so idle runs
// once. In the second half the single key event empties the queue at once and idle returns 1,
// which is enough for a frame although no event asked for one.
TEST_F(Loop, IdleWorkWaitsForAnEmptyQueue)
{
    emit(ALLEGRO_EVENT_KEY_DOWN);
    emit(ALLEGRO_EVENT_KEY_UP);
    emit(ALLEGRO_EVENT_KEY_CHAR);
    drain();
    EXPECT_EQ(seen.idle, 1) << "only the last pass found the queue empty";
    EXPECT_EQ(seen.frames, 0) << "nothing wanted a frame";
    seen.idle_wants = 1;
    emit(ALLEGRO_EVENT_KEY_DOWN);
    drain();
    EXPECT_EQ(seen.frames, 1) << "idle work that changed the screen draws";
}

TEST_F(Loop, FramesArePacedWhileEventsWait)
{
    loop.redraw = 1;
    loop.last_frame = fake_time;
    for (int i = 0; i < 3; i++)
        emit(ALLEGRO_EVENT_KEY_DOWN);
    fake_time += 0.01;
    ASSERT_EQ(main_loop_pass(&loop), 1);
    EXPECT_EQ(seen.frames, 0) << "events wait and the last frame is recent";
    EXPECT_EQ(loop.redraw, 1) << "the wish is kept";
    fake_time += 0.05;
    ASSERT_EQ(main_loop_pass(&loop), 1);
    EXPECT_EQ(seen.frames, 1) << "a thirtieth of a second has passed";
    ASSERT_EQ(main_loop_pass(&loop), 1);
    EXPECT_EQ(seen.frames, 1) << "nothing more was wanted";
    loop.redraw = 1;
    emit(ALLEGRO_EVENT_KEY_UP);
    ASSERT_EQ(main_loop_pass(&loop), 1);
    EXPECT_EQ(seen.frames, 2) << "with the queue empty a wanted frame is drawn at once";
}

} // namespace

// The model services close after the workers stop, each once, in the order
// the shut-down promises (seen through wrapped entry points).
std::string closed;
// Relies on the linker's --wrap option: calls to the shutdown function land in the __wrap_
// version, and __real_ reaches the wrapped function. The name is noted before the real shutdown
// runs, so closed holds the order of the calls. The names must have C linkage, or they would not
// match the symbols the linker looks for.
#define RECORDED_SHUTDOWN(name)                                                                                 \
    void __real_model_##name##_shutdown(void);                                                                 \
    void __wrap_model_##name##_shutdown(void)                                                                  \
    {                                                                                                          \
        closed += #name " ";                                                                                   \
        __real_model_##name##_shutdown();                                                                      \
    }
extern "C" {
RECORDED_SHUTDOWN(mask)
RECORDED_SHUTDOWN(denoise)
RECORDED_SHUTDOWN(seplut)
RECORDED_SHUTDOWN(eyes)
}

using ShutDown = UiEnv;

// The child has its own copy of closed, so the order can only reach the parent as text on stderr,
// which EXPECT_EXIT matches as a regular expression. Each name is followed by a blank, hence the
// blank before the full stop. _exit skips the exit handlers, which would otherwise run in the
// child on top of the shut-down.
TEST_F(ShutDown, ClosesEveryModelServiceInOrder)
{
    // In a child: the shut-down ends this process's services for good.
    EXPECT_EXIT(
        {
            closed.clear();
            app_shutdown(&state, nullptr, 0);
            fprintf(stderr, "closed: %s.\n", closed.c_str());
            fflush(stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "closed: mask denoise seplut eyes \\.");
}

