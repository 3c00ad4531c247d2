/*
 * Exercises an undo list of photo edits through its C interface. Edits are told apart by one
 * field, exposure, pushed with a kind number and read back by position, so the assertions show
 * which states survived. A push either merges into the current state or appends one and drops what
 * could be redone, while a serial number counts the changes. Numbers expected late in a scenario
 * depend on the steps before them, so those steps cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <memory>

#include "edit/edit_history.h"

namespace {

struct HistoryDeleter {
    // edit_history_free takes the address of a pointer, so the by-value parameter h supplies a
    // local one. unique_ptr does not call its deleter for a null pointer.
    void operator()(EDIT_HISTORY *h) const { edit_history_free(&h); }
};
using History = std::unique_ptr<EDIT_HISTORY, HistoryDeleter>;

History make(const EDIT_PARAMS *start = nullptr)
{
    return History(edit_history_new(start));
}

// An edit told apart by its exposure.
std::unique_ptr<EDIT_PARAMS> with_exposure(float ev)
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    e->exposure = ev;
    return e;
}

float exposure_at(const History &h, int i)
{
    return edit_history_state(h.get(), i)->exposure;
}

} // namespace

TEST(EditHistory, NewHistoryHoldsOneState)
{
    auto h = make();
    ASSERT_TRUE(h);
    EXPECT_EQ(edit_history_depth(h.get()), 1);
    EXPECT_EQ(edit_history_position(h.get()), 0);
    EXPECT_FALSE(edit_history_can_undo(h.get()));
    EXPECT_FALSE(edit_history_can_redo(h.get()));
    EXPECT_EQ(edit_history_serial(h.get()), 1);
    EXPECT_EQ(edit_params_is_default(edit_history_current(h.get())), 1);

    // The starting edit is stored clamped.
    auto start = with_exposure(9);
    auto g = make(start.get());
    EXPECT_EQ(edit_history_current(g.get())->exposure, 5);

    EXPECT_EQ(edit_history_depth(nullptr), 0);
    EXPECT_EQ(edit_history_position(nullptr), -1);
    EXPECT_EQ(edit_history_serial(nullptr), 0);
    EXPECT_EQ(edit_history_current(nullptr), nullptr);
    EXPECT_EQ(edit_history_state(h.get(), 1), nullptr);
    EXPECT_EQ(edit_history_state(h.get(), -1), nullptr);
    EDIT_HISTORY *none = nullptr;
    edit_history_free(&none);
    edit_history_free(nullptr);
}

TEST(EditHistory, PushMergesStepsOfOneKindUntilSealed)
{
    auto h = make();
    // Exposure 0 equals the neutral state already held, so the push reports 0 and the serial stays
    // at 1.
    auto same = with_exposure(0);
    EXPECT_EQ(edit_history_push(h.get(), same.get(), 3), 0);
    EXPECT_EQ(edit_history_serial(h.get()), 1);
    EXPECT_EQ(edit_history_push(h.get(), nullptr, 3), 0);

    // The first push appends state 1 with kind 3. Exposure 2 appends state 2 because kind 7
    // differs, then 3 and 4 overwrite it: depth 3 with exposures 0, 1, 4. The serial rises on
    // merged pushes too, 1 + 4 = 5.
    EXPECT_EQ(edit_history_push(h.get(), with_exposure(1).get(), 3), 1);
    for (float ev : {2.0f, 3.0f, 4.0f})
        EXPECT_EQ(edit_history_push(h.get(), with_exposure(ev).get(), 7), 1);
    EXPECT_EQ(edit_history_depth(h.get()), 3);
    EXPECT_EQ(exposure_at(h, 1), 1);
    EXPECT_EQ(exposure_at(h, 2), 4);
    EXPECT_EQ(edit_history_serial(h.get()), 5);

    // Without the seal the next push would merge, since the current state also has kind 7; with
    // it, depth goes from 3 to 4.
    edit_history_seal(h.get());
    EXPECT_EQ(edit_history_push(h.get(), with_exposure(-1).get(), 7), 1);
    EXPECT_EQ(edit_history_depth(h.get()), 4);

    // State 0 is never merged into, whatever its kind.
    auto g = make();
    edit_history_push(g.get(), with_exposure(1).get(), 0);
    EXPECT_EQ(edit_history_push(g.get(), with_exposure(2).get(), 0), 1);
    EXPECT_EQ(edit_history_depth(g.get()), 3); // kind 0 never merges
}

TEST(EditHistory, UndoRedoAndDroppingRedoStates)
{
    auto h = make();
    for (float ev : {1.0f, 2.0f, 3.0f}) {
        edit_history_push(h.get(), with_exposure(ev).get(), 5);
        edit_history_seal(h.get());
    }
    EDIT_PARAMS *out = new EDIT_PARAMS;
    int serial = edit_history_serial(h.get());
    EXPECT_EQ(edit_history_undo(h.get(), out), 1);
    EXPECT_EQ(out->exposure, 2);
    EXPECT_EQ(edit_history_serial(h.get()), serial + 1);
    EXPECT_TRUE(edit_history_can_redo(h.get()));
    EXPECT_EQ(edit_history_redo(h.get(), out), 1);
    EXPECT_EQ(out->exposure, 3);
    EXPECT_EQ(edit_history_redo(h.get(), out), 0);
    // Two undos go from position 3 to 1, leaving states 2 and 3 to redo. The next push takes
    // position 2 and drops both, so depth falls from 4 to 3.
    EXPECT_EQ(edit_history_undo(h.get(), out), 1);
    EXPECT_EQ(edit_history_undo(h.get(), out), 1);

    // Undo does not seal: the same kind would merge; a different kind appends
    // and the redo states go.
    EXPECT_EQ(edit_history_push(h.get(), with_exposure(-2).get(), 6), 1);
    EXPECT_EQ(edit_history_depth(h.get()), 3);
    EXPECT_EQ(edit_history_position(h.get()), 2);
    EXPECT_FALSE(edit_history_can_redo(h.get()));
    EXPECT_EQ(exposure_at(h, 2), -2);

    while (edit_history_undo(h.get(), out))
        ;
    EXPECT_EQ(out->exposure, 0);
    EXPECT_EQ(edit_history_undo(h.get(), out), 0);
    EXPECT_EQ(edit_history_undo(h.get(), nullptr), 0);
    delete out;
}

TEST(EditHistory, FullListDropsTheOldest)
{
    auto h = make();
    // State 0 and 64 pushes make 65 states, one above the 64 kept. Sixteenths are exact in a float
    // and end at 4, inside the exposure limit of 5, so exact comparison holds.
    for (int i = 1; i <= 64; i++)
        ASSERT_EQ(edit_history_push(h.get(), with_exposure(i / 16.0f).get(), 0), 1);
    EXPECT_EQ(edit_history_depth(h.get()), 64);
    EXPECT_EQ(edit_history_position(h.get()), 63);
    EXPECT_EQ(exposure_at(h, 0), 1 / 16.0f); // the former state 1
    EXPECT_EQ(exposure_at(h, 63), 4);

    // After the drop, state 0 may carry a kind; undoing to it and pushing that
    // kind still appends.
    // Alternating kinds never merge, so the state that becomes state 0 keeps kind 7.
    auto g = make();
    for (int i = 1; i <= 64; i++)
        edit_history_push(g.get(), with_exposure(i / 16.0f).get(), i % 2 ? 7 : 8);
    EXPECT_EQ(edit_history_depth(g.get()), 64);
    EDIT_PARAMS *out = new EDIT_PARAMS;
    while (edit_history_undo(g.get(), out))
        ;
    EXPECT_EQ(edit_history_position(g.get()), 0);
    EXPECT_EQ(edit_history_push(g.get(), with_exposure(-3).get(), 7), 1);
    EXPECT_EQ(edit_history_position(g.get()), 1);
    EXPECT_EQ(edit_history_depth(g.get()), 2);
    delete out;
}

TEST(EditHistory, GotoSealsAndResetRaisesSerial)
{
    auto h = make();
    // The cast gives the kinds 1 to 4, so neighbouring pushes do not merge and position i holds
    // exposure i.
    for (float ev : {1.0f, 2.0f, 3.0f, 4.0f})
        edit_history_push(h.get(), with_exposure(ev).get(), (int)ev);
    EDIT_PARAMS *out = new EDIT_PARAMS;
    EXPECT_EQ(edit_history_goto(h.get(), 4, out), 0); // already there
    EXPECT_EQ(edit_history_goto(h.get(), 5, out), 0);
    EXPECT_EQ(edit_history_goto(h.get(), -1, out), 0);
    EXPECT_EQ(edit_history_goto(h.get(), 2, out), 1);
    EXPECT_EQ(out->exposure, 2);
    EXPECT_EQ(edit_history_depth(h.get()), 5);
    // State 2 was made by kind 2; after the jump it is sealed.
    EXPECT_EQ(edit_history_push(h.get(), with_exposure(9).get(), 2), 1);
    EXPECT_EQ(edit_history_position(h.get()), 3);
    EXPECT_EQ(exposure_at(h, 2), 2);

    // A reset leaves one state, but the serial goes on upward instead of restarting at 1.
    int serial = edit_history_serial(h.get());
    auto start = with_exposure(1.5f);
    edit_history_reset(h.get(), start.get());
    EXPECT_EQ(edit_history_serial(h.get()), serial + 1);
    EXPECT_EQ(edit_history_depth(h.get()), 1);
    EXPECT_EQ(edit_history_current(h.get())->exposure, 1.5f);
    edit_history_reset(h.get(), nullptr);
    EXPECT_EQ(edit_history_serial(h.get()), serial + 2);
    EXPECT_EQ(edit_params_is_default(edit_history_current(h.get())), 1);
    delete out;
}
