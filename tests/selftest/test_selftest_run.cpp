// Which test a command line runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_cli.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"

namespace {

std::string chosen(std::vector<const char *> args)
{
    args.insert(args.begin(), "vantrel");
    APP_OPTIONS options;
    if (app_cli_parse((int)args.size(), (char **)args.data(), &options) != APP_CLI_GO_ON)
        return "refused";
    const SELFTEST_TEST *test = selftest_chosen(&options);
    return test ? test->name : "normal run";
}

} // namespace

TEST(SelftestChoice, FirstInTheFixedOrderRuns)
{
    const struct {
        std::vector<const char *> args;
        const char *name;
    } cases[] = {
        {{}, "normal run"},
        {{"--selftest-about"}, "normal run"},                   // a screen option alone
        {{"--selftest-zoomed", "--selftest-tasks"}, "normal run"},
        {{"--selftest-tree", "--selftest-parity=/tmp"}, "parity"},
        {{"--selftest-shot=x.png", "--selftest-tree"}, "tree"},
        {{"--selftest-help", "--selftest-shot=x.png"}, "selftest-shot"},
        {{"--selftest-held", "--selftest-async"}, "async"},
        {{"--selftest-notify", "--selftest-proof"}, "proof"},
        {{"--selftest-preview"}, "preview"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chosen(c.args), c.name) << (c.args.empty() ? "" : c.args[0]);
}

// Every test option of the command line has its row, and every row is reachable.
TEST(SelftestChoice, EveryTestOptionHasARow)
{
    const char *tests[] = {"tree", "selection", "keys", "buttons", "routing", "huekeep", "regions", "copies",
                           "copyall", "queue", "export-run", "levels", "straighten", "hsl", "search", "order",
                           "editor", "proof", "hdr", "notify", "stack", "backup", "paste", "clipping", "help",
                           "sliders", "plugins", "cursors", "async", "dialogs", "claims", "panes", "workspace",
                           "held", "preview"};
    for (const char *t : tests) {
        const std::string option = std::string("--selftest-") + t;
        EXPECT_EQ(chosen({option.c_str()}), t);
    }
}

TEST(SelftestChoice, DialogRowsNameTheirWindows)
{
    int n = 0;
    const SELFTEST_DIALOG *rows = selftest_dialogs(&n);
    ASSERT_GE(n, 3);
    for (int i = 0; i < n; i++) {
        EXPECT_TRUE(rows[i].open && rows[i].window && rows[i].is_open) << rows[i].title;
        EXPECT_TRUE(rows[i].close_label && rows[i].close_label[0]) << rows[i].title;
    }
}

// The sliders test reckons every wanted move with the step in force: the
// user's own, else the unit's default when the setting is missing or not
// above 0, so a user's slider_steps never fail a correct program.
TEST(SelftestSteps, TheUsersStepElseTheDefault)
{
    APP_STATE state{};
    const double stops = ui_adjust_unit_default_step(2), kelvin = ui_adjust_unit_default_step(0);
    ASSERT_GT(stops, 0);
    const struct {
        int unit;
        double setting, wanted;
    } cases[] = {{2, 0, stops}, {2, -1, stops}, {2, 0.5, 0.5}, {0, 0, kelvin}, {0, 100, 100}, {1, 2, 2}};
    for (const auto &c : cases) {
        state.settings.slider_steps[c.unit] = c.setting;
        EXPECT_DOUBLE_EQ(selftest_unit_step(&state, c.unit), c.wanted) << c.unit << " at " << c.setting;
    }
}
