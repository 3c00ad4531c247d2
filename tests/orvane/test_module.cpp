/*
 * Loads, queries and closes shared libraries through orv_module, and checks the error text that
 * goes with each outcome. The text belongs to the calling thread: a failure sets it and a
 * successful open clears it. The tests copy it into a std::string before making further calls.
 * They use the system's math library as the one that loads, and paths under /nonexistent as those
 * that do not.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "orv_module.h"

TEST(Module, MissingLibraryErrorStaysOnItsThread)
{
    const std::string path = "/nonexistent/vrel-no-such" + std::string(orv_module_extension());
    std::string other_before, other_after;
    std::thread other([&] {
        // A thread with its own earlier failure keeps it.
        EXPECT_EQ(orv_module_open("/nonexistent/first.so"), nullptr);
        other_before = orv_module_error();
    });
    other.join();

    EXPECT_EQ(orv_module_open(path.c_str()), nullptr);
    std::string err = orv_module_error();
    // rfind with position 0 can match at the start only, so this is a prefix test. The loader's
    // wording after the prefix is left open.
    EXPECT_EQ(err.rfind("cannot open " + path + ": ", 0), 0u) << err;
    EXPECT_GT(err.size(), ("cannot open " + path + ": ").size()) << "the loader's own text follows";

    // This thread starts after the failure above, so a text shared by the whole process would show
    // up here.
    std::thread fresh([&] { other_after = orv_module_error(); });
    fresh.join();
    EXPECT_EQ(other_after, "") << "a new thread sees no error";
    EXPECT_EQ(other_before.rfind("cannot open /nonexistent/first.so: ", 0), 0u) << other_before;
    EXPECT_EQ(std::string(orv_module_error()), err) << "unchanged by the other threads";

    // A success clears the text.
    ORV_MODULE *m = orv_module_open("libm.so.6");
    ASSERT_NE(m, nullptr) << orv_module_error();
    EXPECT_STREQ(orv_module_error(), "");
    EXPECT_EQ(orv_module_close(&m), 1);
    EXPECT_EQ(m, nullptr);
}

TEST(Module, SymbolLookup)
{
    ORV_MODULE *m = orv_module_open("libm.so.6");
    ASSERT_NE(m, nullptr);
    auto cosine = reinterpret_cast<double (*)(double)>(orv_module_symbol(m, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_STREQ(orv_module_error(), "");

    EXPECT_EQ(orv_module_symbol(m, "vrel_no_such_symbol"), nullptr);
    std::string err = orv_module_error();
    EXPECT_EQ(err.rfind("no symbol vrel_no_such_symbol: ", 0), 0u) << err;
    EXPECT_GT(err.size(), std::string("no symbol vrel_no_such_symbol: ").size());

    EXPECT_EQ(orv_module_symbol(m, nullptr), nullptr);
    EXPECT_EQ(orv_module_symbol(nullptr, "cos"), nullptr);
    EXPECT_EQ(orv_module_open(nullptr), nullptr);
    EXPECT_EQ(orv_module_close(&m), 1);
}

TEST(Module, LongErrorIsCut)
{
    // The path has 13 + 700 + 3 = 716 characters. With "cannot open " in front that makes 728, so
    // the cut at 511 falls inside the path, before any loader text.
    std::string path = "/nonexistent/" + std::string(700, 'x') + ".so";
    EXPECT_EQ(orv_module_open(path.c_str()), nullptr);
    std::string err = orv_module_error();
    EXPECT_EQ(err.size(), 511u);
    EXPECT_EQ(err, ("cannot open " + path).substr(0, 511));
}

TEST(Module, CloseNothing)
{
    ORV_MODULE *none = nullptr;
    // Closing is a success both for a null handle and for a null pointer to the handle.
    EXPECT_EQ(orv_module_close(&none), 1);
    EXPECT_EQ(orv_module_close(nullptr), 1);
    EXPECT_STREQ(orv_module_extension(), ".so");
}
