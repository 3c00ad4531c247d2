/*
 * Checks where the path helpers put the program's settings, data, cache and resource files, and
 * which folders they create on the way. The fixture points HOME and the XDG variables at a fresh
 * temporary folder before Allegro is started and given the program name, so the expected paths can
 * be built from that root. TearDown deletes the whole root, so a test that changes into it must
 * change back first.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/vrel_paths.h"
#include "log_capture.h"

namespace {

bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string strip_slash(std::string s)
{
    // The size test keeps a lone "/" from becoming empty; "/a//" becomes "/a".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Per-user folders under temporary XDG folders, named for the program.
class Paths : public ::testing::Test {
protected:
    std::string root, data_home, config_home;
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel_paths_XXXXXX";
        root = mkdtemp(tmpl);
        data_home = root + "/data";
        config_home = root + "/config";
        mkdir(data_home.c_str(), 0700);
        mkdir(config_home.c_str(), 0700);
        setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
        setenv("HOME", root.c_str(), 1);
        ASSERT_TRUE(al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel");
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
    std::string data_dir() const { return data_home + "/vantrel"; }
    std::string config_dir() const { return config_home + "/vantrel"; }
};

} // namespace

TEST_F(Paths, UserFoldersAreMadeUnderTheXdgFoldersOnDemand)
{
    char out[4096];
    struct Case {
        int (*fn)(char *, size_t, const char *);
        const char *name;
        std::string want, made;
    } cases[] = {
        {vrel_paths_config, "settings.json", config_dir() + "/settings.json", config_dir()},
        {vrel_paths_config, "presets/.", config_dir() + "/presets/.", config_dir() + "/presets"},
        {vrel_paths_config, nullptr, config_dir(), config_dir()},
        {vrel_paths_data, "catalog.db", data_dir() + "/catalog.db", data_dir()},
        {vrel_paths_data, nullptr, data_dir(), data_dir()},
        {vrel_paths_cache_dir, "thumbs", data_dir() + "/cache/thumbs", data_dir() + "/cache/thumbs"},
        {vrel_paths_cache_dir, "", data_dir() + "/cache", data_dir() + "/cache"},
        {vrel_paths_cache_dir, nullptr, data_dir() + "/cache", data_dir() + "/cache"},
        {vrel_paths_cache, "index.bin", data_dir() + "/cache/index.bin", data_dir() + "/cache"},
        {vrel_paths_cache, nullptr, data_dir() + "/cache", data_dir() + "/cache"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // The quotes end before the slash so that the shell expands the star. Both base folders
        // stay but are emptied, so each case has to create its own folder.
        std::system(("rm -rf '" + data_home + "'/* '" + config_home + "'/*").c_str());
        ASSERT_EQ(c.fn(out, sizeof out, c.name), 0);
        EXPECT_EQ(strip_slash(out), c.want);
        // A file name gets its parent folder made, as index.bin does with vrel_paths_cache, while
        // vrel_paths_cache_dir makes the named folder itself.
        EXPECT_TRUE(is_dir(c.made));
    }
}

TEST_F(Paths, ShortBuffersAndBadArguments)
{
    char out[10];
    LogCapture cap(3);
    EXPECT_EQ(vrel_paths_config(out, sizeof out, "settings.json"), -1);
    EXPECT_EQ(vrel_paths_data(out, sizeof out, "catalog.db"), -1);
    EXPECT_EQ(vrel_paths_cache_dir(out, sizeof out, "thumbs"), -1);
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string &l : lines)
        EXPECT_NE(l.find("path does not fit in 10 bytes: /tmp/vrel_paths_"), std::string::npos) << l;
    cap.clear();
    EXPECT_EQ(vrel_paths_resource(out, sizeof out, "fonts"), -1);
    // The stated size is larger than out, so this call depends on the null name being refused
    // before anything is written.
    EXPECT_EQ(vrel_paths_resource(out, 4096, nullptr), -1);
    EXPECT_EQ(vrel_paths_config(nullptr, 10, "x"), -1);
    EXPECT_EQ(vrel_paths_data(out, 0, "x"), -1);
    // The path has 22 + 20 + 4090 = 4132 characters and would fit the 5000 in the buffer, yet it
    // is refused, and without a log line.
    EXPECT_EQ(vrel_paths_cache_dir(std::string(5000, 'a').data(), 6000, std::string(4090, 'n').c_str()), -1);
    EXPECT_EQ(cap.text(), "");
}

TEST_F(Paths, ResourcesBesideTheProgramComeFirst)
{
    ALLEGRO_PATH *exe_dir = al_get_standard_path(ALLEGRO_RESOURCES_PATH);
    ASSERT_NE(exe_dir, nullptr);
    std::string beside = strip_slash(al_path_cstr(exe_dir, '/')) + "/data";
    al_destroy_path(exe_dir);
    // The folder beside the program is shared by separate runs, so the process id keeps their file
    // names apart.
    std::string unique = "vrel_paths_test_" + std::to_string(getpid());
    std::system(("mkdir -p '" + beside + "' && touch '" + beside + "/" + unique + "-both'").c_str());

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    // SetUp has already made root/data as the XDG data folder, so this call changes nothing and
    // the files below go into that folder.
    mkdir("data", 0755);
    std::system(("touch 'data/" + unique + "-both' 'data/" + unique + "-here'").c_str());

    char out[4096];
    EXPECT_EQ(vrel_paths_resource(out, sizeof out, (unique + "-both").c_str()), 0);
    EXPECT_EQ(std::string(out), beside + "/" + unique + "-both");
    EXPECT_EQ(vrel_paths_resource(out, sizeof out, (unique + "-here").c_str()), 0);
    EXPECT_EQ(std::string(out), "data/" + unique + "-here");
    EXPECT_EQ(vrel_paths_resource(out, sizeof out, (unique + "-none").c_str()), -1);
    EXPECT_EQ(vrel_paths_resource(out, 8, (unique + "-here").c_str()), -1);

    // Going back comes before TearDown, which removes the folder the process is standing in.
    EXPECT_EQ(chdir(cwd), 0);
    unlink((beside + "/" + unique + "-both").c_str());
}
