#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vrel_download.h"

namespace {

std::vector<std::string> args_of(const DOWNLOAD_CONFIG &c, int used, int capacity, int *result)
{
    const char *argv[32] = {nullptr};
    for (int i = 0; i < used; i++)
        argv[i] = "x";
    *result = vrel_download_args(&c, argv, used, capacity);
    std::vector<std::string> out;
    for (int i = used; i < *result; i++)
        out.push_back(argv[i]);
    return out;
}

} // namespace

// One process: the settings are process-wide, so the steps run in order.
TEST(Download, ConfigureGetAndArguments)
{
    // As the program starts, whichever case of the process configured it before.
    vrel_download_configure(nullptr, 0, nullptr);
    DOWNLOAD_CONFIG c;
    vrel_download_get(&c);
    EXPECT_STREQ(c.program, "curl");
    EXPECT_STREQ(c.max_time, "");
    EXPECT_STREQ(c.proxy, "");
    int r;
    EXPECT_TRUE(args_of(c, 3, 16, &r).empty());
    EXPECT_EQ(r, 3);
    vrel_download_get(nullptr);

    vrel_download_configure("/opt/bin/curl", 120, "http://proxy.lan:3128");
    vrel_download_get(&c);
    EXPECT_STREQ(c.program, "/opt/bin/curl");
    EXPECT_STREQ(c.max_time, "120");
    EXPECT_STREQ(c.proxy, "http://proxy.lan:3128");
    EXPECT_STREQ(c.proxy_secret, "");

    struct Case {
        int used, capacity, want;
        std::vector<std::string> added;
    } cases[] = {
        {10, 16, 14, {"--max-time", "120", "--proxy", "http://proxy.lan:3128"}},
        {10, 13, 12, {"--max-time", "120"}},
        {10, 12, 10, {}},
        {10, 11, 10, {}},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(args_of(c, k.used, k.capacity, &r), k.added) << "capacity " << k.capacity;
        EXPECT_EQ(r, k.want);
    }
    EXPECT_EQ(vrel_download_args(nullptr, nullptr, 4, 16), 4);

    vrel_download_configure("", 0, nullptr);
    vrel_download_get(&c);
    EXPECT_STREQ(c.program, "curl");
    EXPECT_TRUE(args_of(c, 0, 16, &r).empty());
    vrel_download_configure(nullptr, -5, "");
    vrel_download_get(&c);
    EXPECT_STREQ(c.program, "curl");
    EXPECT_STREQ(c.max_time, "");
    // Only the proxy: it fits whenever a pair does.
    vrel_download_configure(nullptr, 0, "socks5h://10.0.0.1:1080");
    vrel_download_get(&c);
    EXPECT_EQ(args_of(c, 10, 13, &r), (std::vector<std::string>{"--proxy", "socks5h://10.0.0.1:1080"}));

    std::string long_program(2000, 'p');
    vrel_download_configure(long_program.c_str(), 5, nullptr);
    vrel_download_get(&c);
    EXPECT_EQ(std::string(c.program), std::string(1023, 'p'));
}

TEST(Download, AProxyPasswordNeverReachesTheCommandLine)
{
    struct Case {
        const char *proxy, *shown;
        bool secret;
    } cases[] = {
        {"http://ann:s3cret@proxy.lan:3128", "http://proxy.lan:3128", true},
        {"ann:pw@proxy.lan:8080", "proxy.lan:8080", true},
        {"http://a%40b:p@ss@host:1/", "http://host:1/", true},
        {"http://host:3128/path@x", "http://host:3128/path@x", false},
        {"http://host:3128", "http://host:3128", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.proxy);
        vrel_download_configure("curl", 30, k.proxy);
        DOWNLOAD_CONFIG c;
        vrel_download_get(&c);
        EXPECT_STREQ(c.proxy, k.shown);
        EXPECT_STREQ(c.proxy_secret, k.secret ? k.proxy : "");
        int r;
        auto added = args_of(c, 2, 16, &r);
        for (const std::string &a : added)
            EXPECT_EQ(a.find('@') == std::string::npos || !k.secret, true) << a;
        char text[2048];
        int len = vrel_download_stdin(&c, text, sizeof text);
        if (k.secret) {
            EXPECT_EQ(added, (std::vector<std::string>{"--max-time", "30", "--config", "-"}));
            EXPECT_EQ(std::string(text), std::string("proxy = \"") + k.proxy + "\"\n");
            EXPECT_EQ(len, (int)strlen(text));
            EXPECT_EQ(vrel_download_stdin(&c, text, 10), -1);
        } else {
            EXPECT_EQ(added, (std::vector<std::string>{"--max-time", "30", "--proxy", k.shown}));
            EXPECT_EQ(len, 0);
        }
    }
    // Quotes and backslashes are escaped in the text the program reads.
    vrel_download_configure("curl", 0, "http://u:a\"b\\c@h:1");
    DOWNLOAD_CONFIG c;
    vrel_download_get(&c);
    char text[256];
    ASSERT_GT(vrel_download_stdin(&c, text, sizeof text), 0);
    EXPECT_STREQ(text, "proxy = \"http://u:a\\\"b\\\\c@h:1\"\n");
}
