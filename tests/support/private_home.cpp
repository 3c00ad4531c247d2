// Linked into every test program: the process gets a home and XDG folders of
// its own, removed when it ends, so a case that sets up no home writes
// nowhere a user keeps files. Whatever a case or suite sets of these
// variables is put back when it ends: a later case in the same process would
// otherwise write into a folder the earlier one removed, bringing it back.
// Compiled OpenCL kernels go to one cache in the build tree, shared by the
// programs, as a user's own cache would be.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace {

constexpr std::array<const char *, 6> KEPT = {"HOME",          "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                              "XDG_CACHE_HOME", "XDG_DATA_DIRS",   "TMPDIR"};

using Snapshot = std::array<std::optional<std::string>, KEPT.size()>;

Snapshot take()
{
    Snapshot s;
    for (size_t i = 0; i < KEPT.size(); i++)
        if (const char *v = getenv(KEPT[i]))
            s[i] = v;
    return s;
}

void put_back(const Snapshot &s)
{
    for (size_t i = 0; i < KEPT.size(); i++) {
        if (s[i])
            setenv(KEPT[i], s[i]->c_str(), 1);
        else
            unsetenv(KEPT[i]);
    }
}

class PutBack : public ::testing::EmptyTestEventListener {
    Snapshot suite_, test_;
    // A suite's own set-up runs after its start and its tear-down before its
    // end, so what it sets lasts for its cases.
    void OnTestSuiteStart(const ::testing::TestSuite &) override { suite_ = take(); }
    void OnTestSuiteEnd(const ::testing::TestSuite &) override { put_back(suite_); }
    void OnTestStart(const ::testing::TestInfo &) override { test_ = take(); }
    void OnTestEnd(const ::testing::TestInfo &) override { put_back(test_); }
};

std::string home;
pid_t owner = 0;

void remove_home()
{
    // A forked child that exits must not take its parent's home with it.
    if (getpid() != owner || home.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

const bool made = [] {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrel-test-home-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        perror("cannot make the tests' private home");
        exit(1);
    }
    home = tmpl;
    owner = getpid();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("POCL_CACHE_DIR", VREL_TEST_POCL_CACHE, 0);
    atexit(remove_home);
    ::testing::UnitTest::GetInstance()->listeners().Append(new PutBack);
    return true;
}();

} // namespace
