#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <allegro5/allegro.h>

#include "platform/vrel_download.h"
#include "camera/camera_fetch.h"
#include "log_capture.h"

namespace fs = std::filesystem;

namespace {

const char *good_profile = R"({"vrel_camera": 1, "make": "Canon", "model": "EOS 30D",
  "xyz_cam": [0.6461,-0.0907,-0.0882,-0.43,1.2184,0.2378,-0.0819,0.1944,0.5931]})";

// A private settings, data and cache tree for each test; a source folder
// served through file:// addresses; the downloader back at "curl" afterwards.
class CameraFetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-fetch-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char *old = getenv(var);
            saved_.emplace_back(var, old ? old : "", old != nullptr);
        }
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel-test");
        source_ = dir_ + "/source";
        fs::create_directories(source_);
        vrel_download_configure("curl", 0, nullptr);
    }
    void TearDown() override
    {
        vrel_download_configure("curl", 0, nullptr);
        for (auto &[var, value, had] : saved_) {
            if (had)
                setenv(var.c_str(), value.c_str(), 1);
            else
                unsetenv(var.c_str());
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void put(const std::string &name, const std::string &text) { std::ofstream(source_ + "/" + name) << text; }
    std::string address() const { return "file://" + source_; }
    std::vector<std::string> imported() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dir_ + "/config/vantrel/cameras", ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string fetch_folder() const
    {
        for (const auto &e : fs::recursive_directory_iterator(dir_ + "/data"))
            if (e.path().filename() == "profiles-fetch")
                return e.path().string();
        return "";
    }
    // A stand-in for the download program: records its arguments and its
    // standard input, copies file:// addresses, and hangs on "slow" ones.
    std::string fake_downloader()
    {
        std::string path = dir_ + "/fake-curl";
        std::ofstream(path) << "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" > '"
                            << dir_ << "/args.txt'\n"
                                       "out=''; url=''\n"
                                       "while [ $# -gt 0 ]; do\n"
                                       "  case \"$1\" in\n"
                                       "    --output) out=$2; shift;;\n"
                                       "    --url) url=$2; shift;;\n"
                                       "    --config) cat > '"
                            << dir_ << "/stdin.txt'; shift;;\n"
                                       "  esac\n"
                                       "  shift\n"
                                       "done\n"
                                       "case \"$url\" in *slow*) exec sleep 20;; esac\n"
                                       "exec cp \"${url#file://}\" \"$out\"\n";
        fs::permissions(path, fs::perms::owner_all);
        vrel_download_configure(path.c_str(), 0, nullptr);
        return path;
    }
    std::string file(const std::string &name) const
    {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir_, source_;
    std::vector<std::tuple<std::string, std::string, bool>> saved_;
};

struct Outcome {
    int code, imported, refused;
    std::string message;
};

Outcome fetch(const std::string &address, const int *cancel = nullptr)
{
    Outcome o{-1, -1, -1, ""};
    char message[512] = "junk";
    o.code = camera_fetch(address.c_str(), cancel, &o.imported, &o.refused, message, sizeof message);
    o.message = message;
    return o;
}

} // namespace

TEST(CameraFetchNames, Rules)
{
    struct Case {
        std::string name;
        int ok;
    } cases[] = {
        {"Canon_EOS-30D.vrel-camera", 1},
        {"x.vrel-camera", 1}, // 13 characters
        {".vrel-camera", 0},
        {".hidden.vrel-camera", 0},
        {"a/b.vrel-camera", 0},
        {"../b.vrel-camera", 0},
        {"a b.vrel-camera", 0},
        {"-o.vrel-camera", 1}, // an argument of its own after -o and --url, never an option
        {"camera.json", 0},
        {"camera.vrel-camera.txt", 0},
        {std::string(115, 'a') + ".vrel-camera", 1}, // 127 characters
        {std::string(116, 'a') + ".vrel-camera", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(camera_fetch_name_ok(c.name.c_str()), c.ok) << c.name;
    EXPECT_EQ(camera_fetch_name_ok(nullptr), 0);
}

TEST(CameraFetchResolve, AddressForms)
{
    const std::string raw = "https://raw.githubusercontent.com/";
    const char *owner_msg = "a GitHub address names an owner and a repository: https://github.com/owner/repo";
    const char *folder_msg = "a GitHub address is the repository's, or a folder in it (.../tree/branch/folder)";
    struct Case {
        std::string address, base, message;
    } cases[] = {
        {"https://github.com/someone/profiles", raw + "someone/profiles/HEAD/data/cameras", ""},
        {"  \thttps://github.com/someone/profiles.git//  ", raw + "someone/profiles/HEAD/data/cameras", ""},
        {"https://github.com/someone/.git", raw + "someone/.git/HEAD/data/cameras", ""}, // too short to cut
        {"https://github.com/someone/profiles/tree/main/extra/cams", raw + "someone/profiles/main/extra/cams", ""},
        {"https://github.com/someone/profiles/blob/dev", raw + "someone/profiles/dev", ""},
        {"https://github.com/someone/profiles/tree/", "", "that GitHub address names no branch"},
        {"https://github.com/someone/profiles/issues", "", folder_msg},
        {"https://github.com/someone", "", owner_msg},
        {"https://github.com/", "", owner_msg},
        {"https://github.com/" + std::string(256, 'o') + "/repo", "", owner_msg},
        {"https://example.org/cams/", "https://example.org/cams", ""},
        {"file:///srv/cams", "file:///srv/cams", ""},
        {"http://example.org/cams", "", "profiles are fetched over https only; use the https:// address"},
        {"ftp://example.org/cams", "", "the address must start with https:// (or file:// for a folder of your own)"},
        {"-o/etc/passwd", "", "the address must start with https:// (or file:// for a folder of your own)"},
        {"  / ", "", "no address: type where to fetch from, such as https://github.com/owner/repo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        char base[512] = "junk", message[256] = "junk";
        EXPECT_EQ(camera_fetch_resolve(c.address.c_str(), base, sizeof base, message, sizeof message),
                  c.base.empty() ? 0 : 1);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(message, c.message);
    }
    char base[24], message[128];
    EXPECT_EQ(camera_fetch_resolve(nullptr, base, sizeof base, message, sizeof message), 0);
    EXPECT_STRNE(message, "");
    // A base that does not fit gives 0 without a message.
    EXPECT_EQ(camera_fetch_resolve("https://example.org/a/long/folder", base, sizeof base, message, sizeof message), 0);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(camera_fetch_resolve("https://example.org/x", nullptr, 0, message, sizeof message), 0);
    EXPECT_EQ(camera_fetch_resolve("https://example.org/x", base, sizeof base, nullptr, 0), 1);
}

TEST_F(CameraFetch, ImportsGoodProfilesAndCountsTheRest)
{
    put("index.txt", "# camera profiles\n"
                     "\n"
                     "   Canon_EOS_30D.vrel-camera  \t\r\n"
                     "\tCanon_EOS_40D.vrel-camera\n"
                     "sub/evil.vrel-camera\n"
                     "Missing_Body.vrel-camera\n"
                     "Not_A_Profile.vrel-camera\n");
    put("Canon_EOS_30D.vrel-camera", good_profile);
    put("Canon_EOS_40D.vrel-camera", good_profile);
    put("Not_A_Profile.vrel-camera", "{\"vrel_camera\": 1}");
    LogCapture log;
    Outcome o = fetch(address() + "/");
    EXPECT_EQ(o.code, CAMERA_FETCH_OK) << o.message;
    EXPECT_EQ(o.message, "");
    EXPECT_EQ(o.imported, 2);
    EXPECT_EQ(o.refused, 3); // the bad name, the missing file, the unusable profile
    EXPECT_EQ(imported(), (std::vector<std::string>{"Canon_EOS_30D.vrel-camera", "Canon_EOS_40D.vrel-camera"}));
    EXPECT_TRUE(log.contains("camera profiles: fetching " + address() + "/index.txt"));
    EXPECT_TRUE(log.contains("camera profiles: the list names sub/evil.vrel-camera, which is not a profile's file name"));
    EXPECT_TRUE(log.contains("camera profiles: " + address() + "/Missing_Body.vrel-camera could not be downloaded"));
    EXPECT_TRUE(log.contains("camera profiles: 2 imported, 3 refused, from " + address()));
    // The fetch folder is emptied of what the fetch brought.
    std::string folder = fetch_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(CameraFetch, ListRules)
{
    // Comments and blank lines only: nothing to do, and that is no failure.
    put("index.txt", "# nothing yet\n\n   \n");
    Outcome o = fetch(address());
    EXPECT_EQ(o.code, CAMERA_FETCH_OK);
    EXPECT_EQ(o.imported + o.refused, 0);

    // 256 names are processed (bad names cost no download); 257 refuse the list.
    struct Case {
        int names, code, refused;
    } cases[] = {{256, CAMERA_FETCH_OK, 256}, {257, CAMERA_FETCH_TOO_MANY, 0}};
    LogCapture log; // the refused names
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names);
        std::string list;
        for (int i = 0; i < c.names; i++)
            list += "bad name " + std::to_string(i) + "\n";
        put("index.txt", list);
        o = fetch(address());
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.refused, c.refused);
        EXPECT_EQ(o.imported, 0);
    }
    EXPECT_EQ(o.message, "the list names more than 256 files; it is not a list of profiles");
    EXPECT_TRUE(fs::is_empty(fetch_folder()));
}

TEST_F(CameraFetch, Failures)
{
    // Only https and file addresses are fetched from.
    Outcome o = fetch("http://example.org/cams");
    EXPECT_EQ(o.code, CAMERA_FETCH_BAD_ADDRESS);
    EXPECT_EQ(o.message, "profiles are fetched over https only; use the https:// address");
    EXPECT_EQ(o.imported, 0);
    EXPECT_EQ(o.refused, 0);

    // No list in the folder.
    o = fetch(address());
    EXPECT_EQ(o.code, CAMERA_FETCH_FAILED);
    EXPECT_EQ(o.message.rfind("the list at " + address() + "/index.txt could not be downloaded (curl said ", 0), 0u)
        << o.message;

    // No download program.
    put("index.txt", "x.vrel-camera\n");
    vrel_download_configure((dir_ + "/no-such-program").c_str(), 0, nullptr);
    o = fetch(address());
    EXPECT_EQ(o.code, CAMERA_FETCH_NO_PROGRAM);
    EXPECT_EQ(o.message, "curl is not installed, and it is what downloads them");

    // Files in the fetch folder that a fetch did not bring are left alone.
    std::string folder = fetch_folder();
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder + "/keep.txt") << "mine";
    vrel_download_configure("curl", 0, nullptr);
    o = fetch(address());
    EXPECT_EQ(o.code, CAMERA_FETCH_OK);
    EXPECT_TRUE(fs::exists(folder + "/keep.txt"));
}

TEST_F(CameraFetch, DownloadCommandLine)
{
    fake_downloader();
    put("index.txt", "# none\n");
    ASSERT_EQ(fetch(address()).code, CAMERA_FETCH_OK);
    std::string dest = fetch_folder() + "/index.txt";
    std::string fixed = "-fsL\n--proto\n=https,file\n--proto-redir\n=https\n--max-filesize\n4194304\n--max-time\n30\n";
    EXPECT_EQ(file("args.txt"), fixed + "--output\n" + dest + "\n--url\n" + address() + "/index.txt\n");

    // The downloader's own time limit is not used; a plain proxy goes on the line.
    vrel_download_configure((dir_ + "/fake-curl").c_str(), 300, "http://proxy.example:3128");
    ASSERT_EQ(fetch(address()).code, CAMERA_FETCH_OK);
    EXPECT_EQ(file("args.txt"), fixed + "--proxy\nhttp://proxy.example:3128\n--output\n" + dest + "\n--url\n" + address() +
                                    "/index.txt\n");

    // A proxy with a password never goes on the command line: the program
    // reads it from its standard input.
    vrel_download_configure((dir_ + "/fake-curl").c_str(), 0, "http://user:secret@proxy.example:3128");
    ASSERT_EQ(fetch(address()).code, CAMERA_FETCH_OK);
    std::string args = file("args.txt");
    EXPECT_EQ(args.find("secret"), std::string::npos);
    EXPECT_EQ(args, fixed + "--config\n-\n--output\n" + dest + "\n--url\n" + address() + "/index.txt\n");
    EXPECT_EQ(file("stdin.txt"), "proxy = \"http://user:secret@proxy.example:3128\"\n");

    // So does a user and password in the folder's address, which no log line shows either.
    vrel_download_configure((dir_ + "/fake-curl").c_str(), 0, nullptr);
    LogCapture log;
    Outcome o = fetch("file://someone:pa%2455@" + source_);
    ASSERT_EQ(o.code, CAMERA_FETCH_OK) << o.message;
    EXPECT_EQ(file("args.txt"), fixed + "--config\n-\n--output\n" + dest + "\n--url\n" + address() + "/index.txt\n");
    EXPECT_EQ(file("stdin.txt"), "user = \"someone:pa$55\"\n");
    EXPECT_TRUE(log.contains("camera profiles: fetching " + address() + "/index.txt"));
    EXPECT_FALSE(log.contains("pa%24"));
}

TEST_F(CameraFetch, CancelStopsTheFetch)
{
    fake_downloader();
    put("index.txt", "Canon_EOS_30D.vrel-camera\nslow.vrel-camera\n");
    put("Canon_EOS_30D.vrel-camera", good_profile);
    fs::create_directories(dir_ + "/slowlist");
    struct Case {
        std::string address, message;
    } cases[] = {
        {address(), "stopped; nothing was imported"},    // during a profile's download
        {"file://" + dir_ + "/slowlist", "stopped"},      // during the list's download
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        int cancel = 0;
        std::thread stopper([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
        });
        auto start = std::chrono::steady_clock::now();
        Outcome o = fetch(c.address, &cancel);
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(o.code, CAMERA_FETCH_FAILED);
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(o.imported, 0);
        EXPECT_TRUE(imported().empty());
        EXPECT_TRUE(fs::is_empty(fetch_folder()));
    }
}
