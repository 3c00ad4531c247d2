#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/vrel_refused.h"
#include "log_capture.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// The kept copy is named for the caller, reused when identical, and never
// takes the place of another file.
TEST(KeepRefused, CopiesOnceUnderAFreeName)
{
    char tmpl[] = "/tmp/vrel_refused_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string path = dir + "/settings.json";
    std::ofstream(path) << "{ not json";
    std::ofstream(path + ".bad") << "something else";
    std::ofstream(path + ".bad-2") << "something else again";

    LogCapture log;
    char kept[512];
    ASSERT_EQ(vrel_keep_refused("settings", path.c_str(), kept, sizeof kept), 1);
    EXPECT_EQ(std::string(kept), path + ".bad-3");
    EXPECT_EQ(slurp(path + ".bad-3"), "{ not json");
    EXPECT_EQ(slurp(path + ".bad"), "something else");
    EXPECT_TRUE(log.contains("settings: " + path + " cannot be used; its bytes are kept as " + path + ".bad-3"));

    ASSERT_EQ(vrel_keep_refused("settings", path.c_str(), kept, sizeof kept), 1);
    EXPECT_EQ(std::string(kept), path + ".bad-3");
    EXPECT_NE(access((path + ".bad-4").c_str(), F_OK), 0);

    // Nothing to copy: no kept name, a failure.
    std::string missing = dir + "/missing.json";
    EXPECT_EQ(vrel_keep_refused("settings", missing.c_str(), kept, sizeof kept), 0);
    EXPECT_STREQ(kept, "");
    EXPECT_NE(access((missing + ".bad").c_str(), F_OK), 0);
    EXPECT_EQ(vrel_keep_refused("settings", nullptr, nullptr, 0), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
}
