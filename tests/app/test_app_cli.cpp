#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "app/app_cli.h"

namespace {

struct Parsed {
    int rc;
    APP_OPTIONS o;
};

Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "vantrel");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    Parsed p;
    // Refusals print on standard error; that text is checked through the program below.
    testing::internal::CaptureStderr();
    p.rc = app_cli_parse((int)argv.size(), argv.data(), &p.o);
    testing::internal::GetCapturedStderr();
    return p;
}

struct Outcome {
    int status;
    std::string out, err;
};

std::string capture(const std::string &command, int *status)
{
    std::string text;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return text;
}

// The built program with the given argument text (already quoted for the shell).
Outcome run(const std::string &args)
{
    const char *dir = getenv("VREL_BUILD_DIR");
    std::string program = std::string(dir ? dir : ".") + "/vantrel";
    Outcome r;
    r.out = capture("'" + program + "' " + args + " 2>/dev/null", &r.status);
    r.err = capture("'" + program + "' " + args + " 2>&1 >/dev/null", nullptr);
    return r;
}

} // namespace

TEST(AppCli, DefaultsAndArgumentVectors)
{
    APP_OPTIONS o;
    EXPECT_EQ(app_cli_parse(0, nullptr, &o), APP_CLI_GO_ON);
    EXPECT_EQ(o.theme, -1);
    EXPECT_EQ(o.verbosity, 5);
    EXPECT_EQ(o.accel, 0);
    EXPECT_EQ(o.open_path[0], '\0');
    EXPECT_EQ(app_cli_parse(1, nullptr, nullptr), APP_CLI_EXIT_FAIL);

    // A null element is skipped; a null program name is allowed.
    char a1[] = "--threads=0";
    char *argv[] = {nullptr, nullptr, a1};
    ASSERT_EQ(app_cli_parse(3, argv, &o), APP_CLI_GO_ON);
    EXPECT_EQ(o.threads, 0);
    EXPECT_EQ(o.threads_given, 1);

    EXPECT_STREQ(app_cli_accel_name(1), "cpu");
    EXPECT_STREQ(app_cli_accel_name(2), "opencl");
    EXPECT_STREQ(app_cli_accel_name(7), "auto");
    EXPECT_STREQ(app_cli_accel_name(-1), "auto");
}

TEST(AppCli, ValuesAndSwitches)
{
    Parsed p = parse({"--accel=opencl", "--no-opencl", "--threads=4096", "--log-level=7", "--theme=99",
                      "--selftest-export-run", "--selftest-about", "--selftest-timelapse", "--selftest-about",
                      "--selftest-shot=/tmp/a.png", "--selftest-parity=/tmp/dir", "-"});
    ASSERT_EQ(p.rc, APP_CLI_GO_ON);
    EXPECT_EQ(p.o.accel, 2);
    EXPECT_EQ(p.o.accel_given, 1);
    EXPECT_EQ(p.o.opencl_never, 1);
    EXPECT_EQ(p.o.threads, 4096);
    EXPECT_EQ(p.o.verbosity, 7);
    EXPECT_EQ(p.o.theme, 99);
    EXPECT_EQ(p.o.test_export_run, 1);
    EXPECT_EQ(p.o.test_export, 0);
    EXPECT_EQ(p.o.test_about, 1);
    EXPECT_EQ(p.o.test_timelapse, 1);
    EXPECT_EQ(p.o.any_selftest, 1);
    EXPECT_STREQ(p.o.shot_file, "/tmp/a.png");
    EXPECT_STREQ(p.o.parity_folder, "/tmp/dir");
    EXPECT_STREQ(p.o.open_path, "-");

    EXPECT_EQ(parse({"--theme=abc"}).o.theme, 0);
    EXPECT_EQ(parse({"--theme=99999999999999999999"}).o.theme, 2147483647);
    EXPECT_EQ(parse({"--accel=auto", "--accel=cpu"}).o.accel, 1);
    p = parse({"--selftest-shot=x.png"});
    EXPECT_EQ(p.o.any_selftest, 1);
    EXPECT_STREQ(p.o.shot_file, "x.png");
    // Refused as unknown, but seen as a self-test.
    p = parse({"--selftest-bogus"});
    EXPECT_EQ(p.rc, APP_CLI_EXIT_FAIL);
    EXPECT_EQ(p.o.any_selftest, 1);

    // Every flag a switch names is set by exactly that switch.
    const char *words[] = {"about", "shortcuts", "tree", "selection", "keys", "buttons", "routing", "paste",
                           "menu", "clipping", "export", "preview", "zoomed", "cropbar", "tasks", "panes",
                           "workspace", "regions", "copies", "copyall", "queue", "export-run", "levels",
                           "straighten", "hsl", "search", "order", "editor", "proof", "hdr", "notify", "stack",
                           "backup", "claims", "dialogs", "async", "sliders", "plugins", "cursors", "huekeep",
                           "settings", "help", "held", "sheet", "timelapse"};
    int n = 0;
    for (const char *w : words) {
        p = parse({std::string("--selftest-") + w});
        ASSERT_EQ(p.rc, APP_CLI_GO_ON) << w;
        const int32_t *flags = &p.o.test_about;
        int set = 0;
        for (int i = 0; i < 45; i++)
            set += flags[i];
        EXPECT_EQ(set, 1) << w;
        EXPECT_EQ(flags[n], 1) << w;
        n++;
    }
    EXPECT_EQ(n, 45);
}

TEST(AppCli, TooLongValues)
{
    std::string big(4095, 'a');
    EXPECT_EQ(parse({big}).rc, APP_CLI_GO_ON);
    EXPECT_EQ(parse({big + "a"}).rc, APP_CLI_EXIT_FAIL);
    EXPECT_EQ(parse({"--selftest-shot=" + big + "a"}).rc, APP_CLI_EXIT_FAIL);
    EXPECT_EQ(parse({"--selftest-parity=" + big}).rc, APP_CLI_GO_ON);
}

// The built program: what a user sees and the exit status a script sees.
TEST(AppCliProgram, VersionAndHelp)
{
    Outcome r = run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Vantrel 0.23.9\n");
    r = run("-v --bogus");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Vantrel 0.23.9\n");

    r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    size_t at = 0, nl;
    while ((nl = r.out.find('\n', at)) != std::string::npos) {
        lines.push_back(r.out.substr(at, nl - at));
        at = nl + 1;
    }
    EXPECT_EQ(at, r.out.size());
    ASSERT_EQ(lines.size(), 95u);
    EXPECT_EQ(lines[0], "Vantrel 0.23.9 - non-destructive RAW photo editor");
    EXPECT_EQ(lines[2].rfind("Usage: ", 0), 0u);
    EXPECT_NE(lines[2].find("vantrel [options] [file or folder]"), std::string::npos);
    EXPECT_EQ(lines[70], "      --selftest-export-run  export the cursor's frame through the");
    EXPECT_EQ(lines[94], "in a sidecar or in the catalog.");
}

TEST(AppCliProgram, Refusals)
{
    struct Case {
        const char *args;
        const char *line;
    } cases[] = {
        {"--threads=4097", "Vantrel: --threads needs a count between 0 and 4096, got '4097'\n"},
        {"--threads=-1", "Vantrel: --threads needs a count between 0 and 4096, got '-1'\n"},
        {"--threads=3x", "Vantrel: --threads needs a count between 0 and 4096, got '3x'\n"},
        {"--threads=", "Vantrel: --threads needs a count between 0 and 4096, got ''\n"},
        {"--threads=99999999999999999999", "Vantrel: --threads needs a count between 0 and 4096, got '99999999999999999999'\n"},
        {"--log-level=8", "Vantrel: --log-level needs a level between 0 and 7, got '8'\n"},
        {"--accel=gpu", "Vantrel: unknown acceleration backend 'gpu', expected auto, cpu or opencl\n"},
        {"--accel=", "Vantrel: unknown acceleration backend '', expected auto, cpu or opencl\n"},
        {"--accel", "Vantrel: unknown option '--accel', try --help\n"},
        {"a b", "Vantrel: only one file or folder can be given, got 'b' after 'a'\n"},
        {"--selftest-bogus", "Vantrel: unknown option '--selftest-bogus', try --help\n"},
        {"--theme=", "Vantrel: --theme needs a number\n"},
        {"--selftest-parity=", "Vantrel: --selftest-parity needs a folder\n"},
        {"--selftest-shot=", "Vantrel: --selftest-shot needs a file name\n"},
        // Left to right: the first refusal ends it before the help.
        {"--bad --help", "Vantrel: unknown option '--bad', try --help\n"},
    };
    for (const Case &c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.line) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    Outcome r = run("'" + std::string(4096, 'p') + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Vantrel: value too long for the file or folder (4096 bytes, max 4095)\n");

    // A lone "-" is a file, not a refused option (the version ends the run
    // before any window opens).
    r = run("- --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}
