#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>

#include "log_capture.h"
#include "sidecar/sidecar.h"

namespace {

// A private folder with a photograph path in it; removed afterwards.
class SidecarFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-sidecar-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        photo_ = dir_ + "/IMG.CR3";
        side_ = photo_ + ".vrel";
        sidecar_set_watcher(&SidecarFiles::watch, this);
    }
    void TearDown() override
    {
        sidecar_set_watcher(nullptr, nullptr);
        remove_tree(dir_);
    }

    static void remove_tree(const std::string &path)
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }

    static void watch(const char *photo, void *user)
    {
        SidecarFiles *self = (SidecarFiles *)user;
        self->watched_.push_back(photo);
    }

    bool exists() const { return access(side_.c_str(), F_OK) == 0; }

    std::string contents() const
    {
        std::ifstream in(side_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    void put(const std::string &text) const
    {
        std::ofstream out(side_, std::ios::binary | std::ios::trunc);
        out << text;
    }

    static std::unique_ptr<EDIT_PARAMS> edit(float exposure = 0)
    {
        auto e = std::make_unique<EDIT_PARAMS>();
        edit_params_defaults(e.get());
        e->exposure = exposure;
        return e;
    }

    // The top-level keys of the sidecar in file order.
    std::vector<std::string> keys() const
    {
        std::vector<std::string> out;
        cJSON *root = cJSON_Parse(contents().c_str());
        for (cJSON *c = root ? root->child : nullptr; c; c = c->next)
            out.push_back(c->string);
        cJSON_Delete(root);
        return out;
    }

    std::string dir_, photo_, side_;
    std::vector<std::string> watched_;
};

} // namespace

TEST_F(SidecarFiles, PathAndNeutralWrites)
{
    char buf[SIDECAR_PATH_SIZE];
    ASSERT_EQ(sidecar_path(photo_.c_str(), buf, sizeof(buf)), 0);
    EXPECT_EQ(std::string(buf), side_);
    EXPECT_EQ(sidecar_path(photo_.c_str(), buf, side_.size()), 1); // no room for the NUL
    EXPECT_EQ(sidecar_path(nullptr, buf, sizeof(buf)), 1);
    std::string long_photo(2100, 'a');
    EXPECT_EQ(sidecar_write(long_photo.c_str(), edit(1).get()), 1);
    EXPECT_EQ(sidecar_exists(long_photo.c_str()), 0);

    // Neutral edit, no metadata, no file: nothing is created.
    METADATA none;
    metadata_defaults(&none);
    EXPECT_EQ(sidecar_write_all(photo_.c_str(), edit().get(), &none), 0);
    EXPECT_FALSE(exists());
    EXPECT_TRUE(watched_.empty());

    // A real edit: the format version comes first, tabs indent.
    EXPECT_EQ(sidecar_write(photo_.c_str(), edit(1.5f).get()), 0);
    ASSERT_TRUE(exists());
    EXPECT_EQ(sidecar_exists(photo_.c_str()), 1);
    EXPECT_EQ(keys(), (std::vector<std::string>{"vrel_sidecar", "edit"}));
    EXPECT_EQ(contents().rfind("{\n\t\"vrel_sidecar\":\t1,\n\t\"edit\":\t{\n\t\t\"exposure\":\t1.5", 0), 0u) << contents();
    struct stat st;
    ASSERT_EQ(stat(side_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(watched_.size(), 1u);
    EXPECT_EQ(watched_[0], photo_);

    auto back = edit();
    EXPECT_EQ(sidecar_read(photo_.c_str(), back.get()), 0);
    EXPECT_EQ(back->exposure, 1.5f);

    // Writing the neutral edit over it removes the file, watched once.
    watched_.clear();
    EXPECT_EQ(sidecar_write(photo_.c_str(), edit().get()), 0);
    EXPECT_FALSE(exists());
    EXPECT_EQ(watched_.size(), 1u);
    EXPECT_EQ(sidecar_read(photo_.c_str(), back.get()), 2);
    EXPECT_EQ(sidecar_remove(photo_.c_str()), 2);
}

TEST_F(SidecarFiles, MetadataIsKept)
{
    METADATA m;
    metadata_defaults(&m);
    strcpy(m.title, "Harbour");
    strcpy(m.caption, "Line one\nline \"two\"");
    metadata_add_keyword(&m, "Places|France");
    metadata_add_keyword(&m, "Boats");
    metadata_set_capture_time(&m, 1000, 1714564800);
    ASSERT_EQ(sidecar_write_all(photo_.c_str(), edit().get(), &m), 0);
    EXPECT_EQ(keys(), (std::vector<std::string>{"vrel_sidecar", "edit", "metadata"}));
    EXPECT_NE(contents().find("\"captured\":\t\"2024-05-01T12:00:00Z\""), std::string::npos);

    // Writing only the edit keeps what the user typed.
    EXPECT_EQ(sidecar_write(photo_.c_str(), edit(0.5f).get()), 0);
    METADATA back;
    auto e = edit();
    EXPECT_EQ(sidecar_read_all(photo_.c_str(), e.get(), &back), 0);
    EXPECT_EQ(e->exposure, 0.5f);
    EXPECT_EQ(metadata_equal(&m, &back), 1);

    // Capture-time rules on reading.
    struct Case {
        const char *meta;
        int64_t captured, camera;
    };
    const Case cases[] = {
        {R"({"captured_camera": "2024-05-01T12:00:00Z"})", 0, 0},
        {R"({"captured": "yesterday", "captured_camera": "2024-05-01T12:00:00Z"})", 0, 0},
        {R"({"captured": "2024-05-01T12:00:00Z"})", 1714564800, 0},
        {R"({"captured": "2024-05-01T12:00:00Z", "captured_camera": 5})", 1714564800, 0},
        {R"({"title": 5, "keywords": ["a", 7, "A", " b "]})", 0, 0},
    };
    for (const Case &c : cases) {
        put(std::string("{\"vrel_sidecar\": 1, \"metadata\": ") + c.meta + "}");
        ASSERT_EQ(sidecar_read_all(photo_.c_str(), nullptr, &back), 0) << c.meta;
        EXPECT_EQ(back.captured, c.captured) << c.meta;
        EXPECT_EQ(back.captured_camera, c.camera) << c.meta;
    }
    EXPECT_EQ(back.title[0], 0);
    ASSERT_EQ(back.keyword_count, 2);
    EXPECT_STREQ(back.keywords[1], "b");
}

TEST_F(SidecarFiles, UnloadableSidecarsAreNeverReplaced)
{
    struct Case {
        const char *what;
        std::string text;
        int code;
    };
    std::string big = "{\"vrel_sidecar\": 1, \"edit\": {}, \"pad\": \"" + std::string(262144, 'x') + "\"}";
    const Case cases[] = {
        {"newer version", R"({"vrel_sidecar": 2, "edit": {"exposure": 1}, "versions": [{"id": 1}]})", 5},
        {"version as text", R"({"vrel_sidecar": "1", "edit": {"exposure": 1}})", 4},
        {"no version", R"({"edit": {"exposure": 1}})", 4},
        {"not JSON", "{\"vrel_sidecar\": 1, \"edit\": {", 4},
        {"oversized", big, 3},
    };
    LogCapture quiet(3);
    for (const Case &c : cases) {
        put(c.text);
        auto e = edit(2);
        METADATA m;
        EXPECT_EQ(sidecar_read_all(photo_.c_str(), e.get(), &m), c.code) << c.what;
        EXPECT_EQ(edit_params_is_default(e.get()), 1) << c.what;
        watched_.clear();
        EXPECT_EQ(sidecar_write(photo_.c_str(), edit(1).get()), c.code) << c.what;
        EXPECT_EQ(sidecar_write(photo_.c_str(), edit().get()), c.code) << c.what;
        metadata_defaults(&m);
        EXPECT_EQ(sidecar_write_all(photo_.c_str(), edit().get(), &m), c.code) << c.what;
        EXPECT_EQ(sidecar_write_version(photo_.c_str(), 1, edit(1).get()), c.code) << c.what;
        EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), -1) << c.what;
        EXPECT_EQ(sidecar_add_snapshot(photo_.c_str(), "s", edit(1).get()), -1) << c.what;
        EXPECT_EQ(sidecar_remove_copy(photo_.c_str(), 1), c.code) << c.what;
        EXPECT_EQ(sidecar_remove_snapshot(photo_.c_str(), 0), c.code) << c.what;
        EXPECT_EQ(contents(), c.text) << c.what << ": the file changed";
        EXPECT_TRUE(watched_.empty()) << c.what;
    }

    // A sidecar that cannot be read at all (here a folder in its place).
    unlink(side_.c_str());
    ASSERT_EQ(mkdir(side_.c_str(), 0755), 0);
    auto e = edit();
    EXPECT_EQ(sidecar_read(photo_.c_str(), e.get()), 3);
    EXPECT_EQ(sidecar_write(photo_.c_str(), edit(1).get()), 3);
    struct stat st;
    ASSERT_EQ(stat(side_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(SidecarFiles, VirtualCopies)
{
    // A copy of version 0 without a sidecar creates one with a neutral edit.
    EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), 1);
    EXPECT_EQ(keys(), (std::vector<std::string>{"vrel_sidecar", "edit", "versions"}));
    char name[SIDECAR_NAME_SIZE];
    auto e = edit(3);
    EXPECT_EQ(sidecar_read_version(photo_.c_str(), 1, e.get(), name, sizeof(name)), 0);
    EXPECT_STREQ(name, "Copy 1");
    EXPECT_EQ(edit_params_is_default(e.get()), 1);

    EXPECT_EQ(sidecar_write_version(photo_.c_str(), 1, edit(9).get()), 0);
    EXPECT_EQ(sidecar_read_version(photo_.c_str(), 1, e.get(), nullptr, 0), 0);
    EXPECT_EQ(e->exposure, 5); // stored clamped
    EXPECT_EQ(sidecar_read_version(photo_.c_str(), 3, e.get(), name, sizeof(name)), 2);
    EXPECT_EQ(edit_params_is_default(e.get()), 1);
    EXPECT_EQ(sidecar_write_version(photo_.c_str(), 3, edit(1).get()), 2);
    EXPECT_EQ(sidecar_read_version(photo_.c_str(), -1, e.get(), nullptr, 0), 1);

    std::string sixty(60, 'n');
    EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 1, sixty.c_str()), 2);
    EXPECT_EQ(sidecar_read_version(photo_.c_str(), 2, e.get(), name, sizeof(name)), 0);
    EXPECT_EQ(std::string(name), sixty.substr(0, 47));
    EXPECT_EQ(e->exposure, 5);
    EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 7, nullptr), -1); // no such source

    // Ids 1, 2, 5: the next is 6; after removing 5 instead it is 3.
    put(R"({"vrel_sidecar": 1, "edit": {}, "versions": [{"id": 5, "name": "Five"}, {"id": 1}, "junk", {"id": 0}, {"id": 2}]})");
    int ids[8];
    EXPECT_EQ(sidecar_copies(photo_.c_str(), ids, 8), 3);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 5);
    EXPECT_EQ(sidecar_copies(photo_.c_str(), nullptr, 0), 3);
    EXPECT_EQ(sidecar_copies(photo_.c_str(), ids, 2), 2);
    std::string saved = contents();
    EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), 6);
    EXPECT_EQ(sidecar_read_version(photo_.c_str(), 6, e.get(), name, sizeof(name)), 0);
    EXPECT_STREQ(name, "Copy 6");
    put(saved);
    EXPECT_EQ(sidecar_remove_copy(photo_.c_str(), 5), 0);
    EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), 3);
    EXPECT_EQ(sidecar_remove_copy(photo_.c_str(), 0), 1);
    EXPECT_EQ(sidecar_remove_copy(photo_.c_str(), 42), 2);

    // Writing version 0 keeps the copies, and a neutral version 0 stays as {}.
    EXPECT_EQ(sidecar_write(photo_.c_str(), edit().get()), 0);
    ASSERT_TRUE(exists());
    EXPECT_EQ(sidecar_copies(photo_.c_str(), nullptr, 0), 3);
    EXPECT_NE(contents().find("\"edit\":\t{\n\t}"), std::string::npos) << contents();
}

TEST_F(SidecarFiles, CopyLimitAndLastCopyRemoval)
{
    for (int i = 1; i <= 32; i++)
        ASSERT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), i);
    std::string before = contents();
    watched_.clear();
    EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), -1);
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(watched_.empty());
    for (int i = 1; i < 32; i++)
        ASSERT_EQ(sidecar_remove_copy(photo_.c_str(), i), 0);
    ASSERT_TRUE(exists());
    // The last copy of a neutral photograph without metadata: the sidecar goes.
    EXPECT_EQ(sidecar_remove_copy(photo_.c_str(), 32), 0);
    EXPECT_FALSE(exists());

    // With a real edit in version 0 the file stays, without "versions".
    ASSERT_EQ(sidecar_write(photo_.c_str(), edit(1).get()), 0);
    ASSERT_EQ(sidecar_add_copy(photo_.c_str(), 0, "Mine"), 1);
    EXPECT_EQ(sidecar_remove_copy(photo_.c_str(), 1), 0);
    EXPECT_EQ(keys(), (std::vector<std::string>{"vrel_sidecar", "edit"}));
}

TEST_F(SidecarFiles, Snapshots)
{
    EXPECT_EQ(sidecar_add_snapshot(photo_.c_str(), nullptr, edit(1).get()), 0);
    EXPECT_EQ(sidecar_add_snapshot(photo_.c_str(), std::string(60, 's').c_str(), edit(2).get()), 1);
    char names[4][SIDECAR_NAME_SIZE];
    EXPECT_EQ(sidecar_snapshots(photo_.c_str(), names, 4), 2);
    EXPECT_STREQ(names[0], "Snapshot 1");
    EXPECT_EQ(strlen(names[1]), 47u);
    auto e = edit();
    EXPECT_EQ(sidecar_read_snapshot(photo_.c_str(), 1, e.get()), 0);
    EXPECT_EQ(e->exposure, 2);
    EXPECT_EQ(sidecar_read_snapshot(photo_.c_str(), 2, e.get()), 2);
    EXPECT_EQ(edit_params_is_default(e.get()), 1);

    for (int i = 2; i < 32; i++)
        ASSERT_EQ(sidecar_add_snapshot(photo_.c_str(), "x", edit().get()), i);
    std::string before = contents();
    EXPECT_EQ(sidecar_add_snapshot(photo_.c_str(), "x", edit().get()), -1);
    EXPECT_EQ(contents(), before);
    for (int i = 31; i >= 1; i--)
        ASSERT_EQ(sidecar_remove_snapshot(photo_.c_str(), i), 0);
    EXPECT_EQ(sidecar_remove_snapshot(photo_.c_str(), 5), 2);
    EXPECT_EQ(sidecar_remove_snapshot(photo_.c_str(), -1), 1);
    EXPECT_EQ(sidecar_remove_snapshot(photo_.c_str(), 0), 0);
    EXPECT_FALSE(exists());

    // A nameless element lists as "Snapshot"; other top-level keys survive.
    put(R"({"vrel_sidecar": 1, "edit": {}, "other": true, "snapshots": [{"edit": {}}, {"name": 3}]})");
    EXPECT_EQ(sidecar_snapshots(photo_.c_str(), names, 4), 2);
    EXPECT_STREQ(names[0], "Snapshot");
    EXPECT_STREQ(names[1], "Snapshot");
    EXPECT_EQ(sidecar_read_snapshot(photo_.c_str(), 1, e.get()), 2); // no "edit" object
    EXPECT_EQ(sidecar_add_snapshot(photo_.c_str(), nullptr, edit().get()), 2);
    EXPECT_EQ(keys(), (std::vector<std::string>{"vrel_sidecar", "edit", "other", "snapshots"}));
    // A full write of version 0 drops unknown keys and keeps the snapshots.
    EXPECT_EQ(sidecar_write(photo_.c_str(), edit(1).get()), 0);
    EXPECT_EQ(keys(), (std::vector<std::string>{"vrel_sidecar", "edit", "snapshots"}));
    EXPECT_EQ(sidecar_snapshots(photo_.c_str(), nullptr, 0), 3);
}

TEST_F(SidecarFiles, TextCoders)
{
    METADATA m;
    metadata_defaults(&m);
    strcpy(m.city, "Lyon");
    auto e = edit(1);
    char *text = sidecar_to_json_all(e.get(), &m);
    ASSERT_NE(text, nullptr);
    auto back = edit();
    METADATA mb;
    EXPECT_EQ(sidecar_from_json_all(text, back.get(), &mb), 0);
    EXPECT_EQ(back->exposure, 1);
    EXPECT_STREQ(mb.city, "Lyon");
    EXPECT_EQ(sidecar_from_json_all(text, nullptr, nullptr), 1);
    EXPECT_EQ(sidecar_from_json_all(nullptr, back.get(), nullptr), 1);
    free(text);
    text = sidecar_to_json_all(e.get(), nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).find("metadata"), std::string::npos);
    free(text);
    EXPECT_STREQ(sidecar_strerror(2), "there is no sidecar for this file");
}
