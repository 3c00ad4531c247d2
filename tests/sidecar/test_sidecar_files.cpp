/*
 * Runs the sidecar functions against real files in a temporary folder. The fixture gives each test
 * its own folder, the path of a photograph that is never created, the sidecar path beside it, and
 * a watcher that records reported changes. Tests call the library and look at its return codes,
 * the raw text and the watcher's list, or put hand-made text in place first and see how readers
 * and writers treat it. Refused writes are mostly checked for leaving the bytes on disk unchanged.
 * Builders further down make the largest edit and metadata for the size limit test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>

#include "log_capture.h"
#include "orv_str.h"
#include "sidecar/sidecar.h"

namespace {

// A private folder with a photograph path in it; removed afterwards.
class SidecarFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vrel-sidecar-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        photo_ = dir_ + "/IMG.CR3";
        side_ = photo_ + ".vrel";
        // The library now holds a raw pointer to this fixture, which TearDown has to take back.
        sidecar_set_watcher(&SidecarFiles::watch, this);
    }
    void TearDown() override
    {
        // Unregister first: after the test this object is gone, and a later change would call into
        // freed memory.
        sidecar_set_watcher(nullptr, nullptr);
        remove_tree(dir_);
    }

    // The error_code form does not throw, so trouble while clearing up cannot end the test run
    // with an exception.
    static void remove_tree(const std::string &path)
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }

    // Static because the library takes a plain function pointer; user carries the fixture back in.
    // The path is copied into a string, so the list does not depend on the pointer after the call
    // returns.
    static void watch(const char *photo, void *user)
    {
        SidecarFiles *self = (SidecarFiles *)user;
        self->watched_.push_back(photo);
    }

    // Asks the file system directly, so that sidecar_exists is not used to check itself.
    bool exists() const { return access(side_.c_str(), F_OK) == 0; }

    // Gives an empty string when the file cannot be opened.
    std::string contents() const
    {
        std::ifstream in(side_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Replaces the whole file. The stream is flushed and closed when it goes out of scope, so the
    // library sees the complete text as soon as this returns.
    void put(const std::string &text) const
    {
        std::ofstream out(side_, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // With no argument this is the neutral edit, as 0 is the default exposure. When edit(1).get()
    // is passed straight to a call, the temporary lives until that statement ends, so the pointer
    // is good for the call only.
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
        // Text that does not parse gives an empty list. Walking the child chain keeps file order,
        // and a repeated key would appear twice.
        for (cJSON *c = root ? root->child : nullptr; c; c = c->next)
            out.push_back(c->string);
        cJSON_Delete(root);
        return out;
    }

    // side_ is photo_ with ".vrel" added, the same rule sidecar_path has to follow.
    std::string dir_, photo_, side_;
    // One entry per reported change, holding the photograph's path and not the sidecar's.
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
    // Too long for a path once the suffix is added. The write reports a bad argument, while the
    // existence check simply answers no.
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
    // Only the start is compared. The version must be the first key and each level is indented by
    // one tab.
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
    // A neutral edit with nothing else to keep is stored as no file at all. The removal counts as
    // one change, and afterwards both reading and removing give 2, the code for no sidecar.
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
    // The last argument is the time that ends up under "captured": 1714564800 seconds is
    // 2024-05-01 12:00:00 UTC, the text looked for below.
    metadata_set_capture_time(&m, 1000, 1714564800);
    // The edit is neutral, but metadata alone is reason enough for a file. "edit" is then still
    // present as an empty object.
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
    // "captured_camera" counts only beside a readable "captured": alone, or next to "yesterday",
    // both times read as 0. In the other direction a bad camera time does not spoil a good
    // "captured".
    const Case cases[] = {
        {R"({"captured_camera": "2024-05-01T12:00:00Z"})", 0, 0},
        {R"({"captured": "yesterday", "captured_camera": "2024-05-01T12:00:00Z"})", 0, 0},
        {R"({"captured": "2024-05-01T12:00:00Z"})", 1714564800, 0},
        {R"({"captured": "2024-05-01T12:00:00Z", "captured_camera": 5})", 1714564800, 0},
        {R"({"title": 5, "keywords": ["a", 7, "A", " b "]})", 0, 0},
    };
    for (const Case &c : cases) {
        put(std::string("{\"vrel_sidecar\": 1, \"metadata\": ") + c.meta + "}");
        // The edit may be null when only the metadata is wanted.
        ASSERT_EQ(sidecar_read_all(photo_.c_str(), nullptr, &back), 0) << c.meta;
        EXPECT_EQ(back.captured, c.captured) << c.meta;
        EXPECT_EQ(back.captured_camera, c.camera) << c.meta;
    }
    // These look at the last case, which is still in back. A title that is a number reads as
    // empty. Of the four keywords, 7 is not text, "A" repeats "a" apart from case, and " b " is
    // trimmed, so "a" and "b" remain.
    EXPECT_EQ(back.title[0], 0);
    ASSERT_EQ(back.keyword_count, 2);
    EXPECT_STREQ(back.keywords[1], "b");
}

// Texts that are not UTF-8 (pasted Latin-1, a UTF-16 byte-order mark, an
// encoded surrogate, an overlong) are written as U+FFFD, so that any JSON
// reader takes the file: through the whole write, a copy's and a snapshot's.
TEST_F(SidecarFiles, EveryWriteIsUtf8WhateverTheTextsHold)
{
    const std::string r = "\xef\xbf\xbd";
    // shown is the text expected back. A byte that cannot begin or continue a character is
    // replaced by itself, so the encoded surrogate ED A0 80 gives three marks. A sound sequence
    // that is merely cut off, E2 82, gives one. The literal with the surrogate is split in two
    // because "\x80b" would be read as one longer hex escape.
    const struct {
        const char *bytes;
        std::string shown;
    } cases[] = {
        {"Caf\xe9", "Caf" + r},
        {"\xff\xfe", r + r},
        {"a\xed\xa0\x80" "b", "a" + r + r + r + "b"},
        {"\xc0\xaf/", r + r + "/"},
        {"Z\xc3\xa9 \xe2\x82", "Z\xc3\xa9 " + r},
    };
    // Both checks are needed: cJSON takes strings with broken UTF-8 without complaint, so a
    // successful parse says nothing about the bytes.
    auto valid = [&] {
        const std::string text = contents();
        cJSON *root = cJSON_Parse(text.c_str());
        const bool ok = orv_str_utf8_valid(text.data(), text.size()) && root;
        cJSON_Delete(root);
        return ok;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        METADATA m;
        metadata_defaults(&m);
        strcpy(m.title, c.bytes);
        strcpy(m.caption, c.bytes);
        metadata_add_keyword(&m, c.bytes);
        ASSERT_EQ(sidecar_write_all(photo_.c_str(), edit(1).get(), &m), 0);
        EXPECT_TRUE(valid()) << contents();
        METADATA back;
        ASSERT_EQ(sidecar_read_all(photo_.c_str(), nullptr, &back), 0);
        EXPECT_EQ(std::string(back.title), c.shown);
        EXPECT_EQ(std::string(back.caption), c.shown);
        ASSERT_EQ(back.keyword_count, 1);
        EXPECT_EQ(std::string(back.keywords[0]), c.shown);

        // The name goes through a different path from the metadata: the file is read, extended and
        // written again. The id is 1 because each round starts without a sidecar.
        ASSERT_EQ(sidecar_add_copy(photo_.c_str(), 0, c.bytes), 1);
        EXPECT_TRUE(valid()) << contents();
        ASSERT_EQ(sidecar_add_snapshot(photo_.c_str(), c.bytes, edit(2).get()), 0);
        EXPECT_TRUE(valid()) << contents();
        char names[4][SIDECAR_NAME_SIZE];
        ASSERT_EQ(sidecar_snapshots(photo_.c_str(), names, 4), 1);
        EXPECT_EQ(std::string(names[0]), c.shown);
        // Removes the file so that the next round again gets copy id 1 and snapshot index 0.
        ASSERT_EQ(sidecar_remove(photo_.c_str()), 0);
    }
    char *text = sidecar_to_json(edit(1).get());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(orv_str_utf8_valid(text, strlen(text)));
    free(text);
}

TEST_F(SidecarFiles, UnloadableSidecarsAreNeverReplaced)
{
    // code is what the readers return and also what the writers return, since a writer first has
    // to load the file it would change.
    struct Case {
        const char *what;
        std::string text;
        int code;
    };
    // Over the limit: a file that long is made sparse, and only its start is
    // compared afterwards.
    const std::string big = "{\"vrel_sidecar\": 1, \"edit\": {}, \"pad\": \"";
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
        // Picks out the oversized case by address, so it has to stay at index 4. truncate extends
        // the file to one byte over the limit with a hole of zero bytes, which takes hardly any
        // disk space.
        if (&c.text == &cases[4].text) {
            ASSERT_EQ(truncate(side_.c_str(), (off_t)SIDECAR_MAX_BYTES + 1), 0);
        }
        // Starts from a non-default edit to show that a failed read resets it instead of leaving
        // the old values.
        auto e = edit(2);
        METADATA m;
        EXPECT_EQ(sidecar_read_all(photo_.c_str(), e.get(), &m), c.code) << c.what;
        EXPECT_EQ(edit_params_is_default(e.get()), 1) << c.what;
        watched_.clear();
        EXPECT_EQ(sidecar_write(photo_.c_str(), edit(1).get()), c.code) << c.what;
        // A neutral edit would normally delete the sidecar. Here it must not, or a file from a
        // newer version would be lost.
        EXPECT_EQ(sidecar_write(photo_.c_str(), edit().get()), c.code) << c.what;
        metadata_defaults(&m);
        EXPECT_EQ(sidecar_write_all(photo_.c_str(), edit().get(), &m), c.code) << c.what;
        EXPECT_EQ(sidecar_write_version(photo_.c_str(), 1, edit(1).get()), c.code) << c.what;
        // The two add functions return an id or an index, so they report failure as -1 and not
        // with the code.
        EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), -1) << c.what;
        EXPECT_EQ(sidecar_add_snapshot(photo_.c_str(), "s", edit(1).get()), -1) << c.what;
        EXPECT_EQ(sidecar_remove_copy(photo_.c_str(), 1), c.code) << c.what;
        EXPECT_EQ(sidecar_remove_snapshot(photo_.c_str(), 0), c.code) << c.what;
        EXPECT_EQ(contents().substr(0, c.text.size()), c.text) << c.what << ": the file changed";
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

    // The reader clamps as well, so 9 would come back as 5 either way.
    EXPECT_EQ(sidecar_write_version(photo_.c_str(), 1, edit(9).get()), 0);
    EXPECT_EQ(sidecar_read_version(photo_.c_str(), 1, e.get(), nullptr, 0), 0);
    EXPECT_EQ(e->exposure, 5); // stored clamped
    // Asking for an unknown copy gives 2 and a default edit, so the values from the previous read
    // do not linger.
    EXPECT_EQ(sidecar_read_version(photo_.c_str(), 3, e.get(), name, sizeof(name)), 2);
    EXPECT_EQ(edit_params_is_default(e.get()), 1);
    EXPECT_EQ(sidecar_write_version(photo_.c_str(), 3, edit(1).get()), 2);
    EXPECT_EQ(sidecar_read_version(photo_.c_str(), -1, e.get(), nullptr, 0), 1);

    std::string sixty(60, 'n');
    // The source here is copy 1, so the new copy starts with its exposure of 5. The 60-character
    // name is cut to the 47 that fit before the NUL.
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
    // With no array the call only counts. With room for two it returns 2, the number stored, so a
    // full array does not tell whether there were more.
    EXPECT_EQ(sidecar_copies(photo_.c_str(), nullptr, 0), 3);
    EXPECT_EQ(sidecar_copies(photo_.c_str(), ids, 2), 2);
    std::string saved = contents();
    // A new id is the highest in use plus one: 5 + 1 = 6. Gaps such as 3 and 4 are not filled.
    EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), 6);
    EXPECT_EQ(sidecar_read_version(photo_.c_str(), 6, e.get(), name, sizeof(name)), 0);
    EXPECT_STREQ(name, "Copy 6");
    // Goes back to ids 1, 2 and 5 for the second half. With 5 removed the highest is 2, so the
    // next copy gets 3.
    put(saved);
    EXPECT_EQ(sidecar_remove_copy(photo_.c_str(), 5), 0);
    EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), 3);
    // Version 0 is the photograph's own edit and not a copy, so it cannot be removed here. That is
    // a bad argument, 1, whereas an unknown id gives 2.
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
    // 32 copies is the most a sidecar takes.
    for (int i = 1; i <= 32; i++)
        ASSERT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), i);
    std::string before = contents();
    watched_.clear();
    // The refusal must come before any write: same bytes, and no call to the watcher.
    EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), -1);
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(watched_.empty());
    // Removes 1 to 31 and leaves copy 32, which alone must still hold the file.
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
    // Snapshots are addressed by position from 0, unlike copies, whose ids start at 1. Without a
    // name the first one is called "Snapshot 1".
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

    // Neutral edits are stored too: a snapshot records a state, even the default one. Indexes 2 to
    // 31 bring the list to its limit of 32.
    for (int i = 2; i < 32; i++)
        ASSERT_EQ(sidecar_add_snapshot(photo_.c_str(), "x", edit().get()), i);
    std::string before = contents();
    EXPECT_EQ(sidecar_add_snapshot(photo_.c_str(), "x", edit().get()), -1);
    EXPECT_EQ(contents(), before);
    // Goes from the end, so removing one does not move those still to be removed.
    for (int i = 31; i >= 1; i--)
        ASSERT_EQ(sidecar_remove_snapshot(photo_.c_str(), i), 0);
    // Only index 0 is left, so 5 is past the end and gives 2, while a negative index is a bad
    // argument and gives 1.
    EXPECT_EQ(sidecar_remove_snapshot(photo_.c_str(), 5), 2);
    EXPECT_EQ(sidecar_remove_snapshot(photo_.c_str(), -1), 1);
    // The file held a neutral version 0 and this one snapshot, so it goes along with it.
    EXPECT_EQ(sidecar_remove_snapshot(photo_.c_str(), 0), 0);
    EXPECT_FALSE(exists());

    // A nameless element lists as "Snapshot"; other top-level keys survive.
    put(R"({"vrel_sidecar": 1, "edit": {}, "other": true, "snapshots": [{"edit": {}}, {"name": 3}]})");
    EXPECT_EQ(sidecar_snapshots(photo_.c_str(), names, 4), 2);
    EXPECT_STREQ(names[0], "Snapshot");
    EXPECT_STREQ(names[1], "Snapshot");
    EXPECT_EQ(sidecar_read_snapshot(photo_.c_str(), 1, e.get()), 2); // no "edit" object
    // The two incomplete elements still count as positions, so the new snapshot lands at index 2.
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
    // With neither an edit nor metadata to fill there is nothing to read for, which counts as a
    // bad argument.
    EXPECT_EQ(sidecar_from_json_all(text, nullptr, nullptr), 1);
    EXPECT_EQ(sidecar_from_json_all(nullptr, back.get(), nullptr), 1);
    free(text);
    // Without metadata the key is left out altogether and not written as an empty object.
    text = sidecar_to_json_all(e.get(), nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).find("metadata"), std::string::npos);
    free(text);
    EXPECT_STREQ(sidecar_strerror(2), "there is no sidecar for this file");
}

namespace {

// Shortest-form numbers with nine significant digits and an exponent where
// the field's range allows: the longest text a float can print as.
struct Filler {
    // The fixed seed gives the same numbers on each run, so a failure can be repeated. Each new
    // Filler starts the same sequence again.
    std::mt19937 rng{7};
    float next()
    {
        // Gives numbers such as -3.1234567e-05, with a random sign. They are small enough to lie
        // inside most ranges, so the clamp leaves them long.
        float m = std::uniform_real_distribution<float>(1.0f, 9.9f)(rng);
        return (rng() & 1 ? -m : m) * 1e-5f;
    }
    void fill(float *v, int n)
    {
        for (int i = 0; i < n; i++)
            v[i] = next();
    }
    // The array size is deduced from the argument, so the text fills the field up to its last
    // byte, which holds the NUL.
    template <size_t N> void text(char (&s)[N], char c = '\x01')
    {
        memset(s, c, N - 1); // control characters print as six bytes each
        s[N - 1] = 0;
    }
};

// Every count at its maximum, every number and text as long as it prints.
std::unique_ptr<EDIT_PARAMS> largest_edit()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    Filler f;
    // The record's head up to the first text is floats and ints; the ints
    // get legal small values below.
    f.fill(&e->temperature, (int)((offsetof(EDIT_PARAMS, denoise_model)) / sizeof(float)));
    // The fill above writes past temperature by offset, so it relies on that being the first
    // member and on everything before denoise_model being four bytes wide. It also put float bits
    // into the integer fields, which get proper values here.
    e->highlight_mode = 1;
    e->tone_mapper = 1;
    e->auto_mode = 3;
    e->auto_pending = 1;
    // With 16 points, x runs from about 0.0077 to 0.945 and y falls from about 0.984 to 0.515. All
    // are inside 0 to 1 and rising in x, so the clamp neither sorts nor drops a point.
    for (EDIT_CURVE &c : e->curves) {
        c.count = EDIT_CURVE_POINTS;
        for (int i = 0; i < EDIT_CURVE_POINTS; i++) {
            c.x[i] = (i + 0.123456791f) / EDIT_CURVE_POINTS;
            c.y[i] = 0.987654321f - c.x[i] / 2;
        }
    }
    f.text(e->denoise_model, 'm');
    f.fill(&e->denoise_keep, 1);
    // Again a run measured by offsets, from noise_chroma up to lens_auto. A member of another type
    // placed between them would be filled with float bits.
    f.fill(&e->noise_chroma, (int)((offsetof(EDIT_PARAMS, lens_auto) - offsetof(EDIT_PARAMS, noise_chroma)) / sizeof(float)));
    e->lens_auto = 1;
    f.fill(e->lens.distortion, 5);
    f.fill(e->lens.tca, 6);
    f.fill(e->lens.vignetting, 3);
    f.text(e->lens_profile_name);
    f.text(e->dcp_profile);
    e->dcp_no_look = e->dcp_tone_curve = 1;
    e->rotation = 270;
    e->flip_horizontal = e->flip_vertical = 1;
    // Takes straighten and the two floats stored after it.
    f.fill(&e->straighten, 3);
    // Long numbers that still fit the picture: x + w is about 0.925 and y + h about 0.947, so the
    // clamp has no reason to shorten them.
    e->crop = {0.0123456791f, 0.0234567891f, 0.912345671f, 0.923456781f};
    e->nb_plugins = EDIT_MAX_PLUGINS;
    // Switched off because "enabled" is printed only then, and quotes in the id because each takes
    // two bytes once escaped.
    for (EDIT_PLUGIN &p : e->plugins) {
        f.text(p.id, '"');
        p.enabled = 0;
        p.nb_values = EDIT_PLUGIN_VALUES;
        f.fill(p.values, EDIT_PLUGIN_VALUES);
        p.nb_texts = EDIT_PLUGIN_TEXTS;
        for (auto &t : p.texts)
            f.text(t);
        p.nb_colors = EDIT_PLUGIN_COLORS;
        // The colours are filled as one flat run, four floats to a colour.
        f.fill(&p.colors[0][0], EDIT_PLUGIN_COLORS * 4);
    }
    e->nb_layers = EDIT_MAX_LAYERS;
    for (EDIT_LAYER &l : e->layers) {
        edit_layer_defaults(&l, EDIT_LAYER_CLONE);
        l.enabled = 0;
        // Seven consecutive floats starting at x. Those that end up outside their range are pulled
        // in by the clamp at the end.
        f.fill(&l.x, 7);
    }
    e->nb_regions = EDIT_MAX_REGIONS;
    for (EDIT_REGION &r : e->regions) {
        edit_region_defaults(&r, EDIT_REGION_BRUSH);
        r.enabled = 0;
        r.invert = 1;
        // A brush region keeps no outline: its feather and adjustments only.
        f.fill(&r.feather, (int)((offsetof(EDIT_REGION, hsl) - offsetof(EDIT_REGION, feather)) / sizeof(float)));
        // 24 is three adjustments for eight colours, filled in one run from the first hue.
        f.fill(&r.hsl.hue[0], 24);
        // Set by hand because the low end has to stay below the high end, which random values
        // would not ensure.
        r.range_low = 0.0123456791f;
        r.range_high = 0.912345671f;
        r.range_smooth = 0.0234567891f;
        r.has_colour_range = 1;
        f.fill(r.colour_range, 3);
        f.fill(&r.colour_amount, 1);
        r.nb_dabs = EDIT_MAX_DABS;
        // Four floats to a dab, for the full list.
        f.fill(&r.dabs[0].x, 4 * EDIT_MAX_DABS);
    }
    // The reader clamps what it reads, so the byte comparison in the size test can only hold if
    // this edit is already clamped.
    edit_params_clamp(e.get());
    return e;
}

void largest_metadata(METADATA *m)
{
    metadata_defaults(m);
    Filler f;
    f.text(m->title);
    f.text(m->caption);
    f.text(m->artist);
    f.text(m->copyright);
    f.text(m->location);
    f.text(m->city);
    f.text(m->state);
    f.text(m->country);
    for (int i = 0; i < METADATA_MAX_KEYWORDS; i++) {
        // A quote prints as two bytes. The first character is changed because a keyword already in
        // the list is not added again, and the count would then stay below the limit.
        std::string k(METADATA_KEYWORD_SIZE - 1, '"');
        k[0] = (char)('A' + i); // distinct
        EXPECT_EQ(metadata_add_keyword(m, k.c_str()), 1) << i;
    }
    // Both times are set, since the camera's time is read only together with the other one.
    m->captured = 1700000000;
    m->captured_camera = 1600000000;
}

// Where two edits first differ, as a byte offset (-1 when they do not).
long first_difference(const EDIT_PARAMS *a, const EDIT_PARAMS *b)
{
    // edit_params_equal only says yes or no. The offset tells which field was lost, by comparing
    // it with the record's layout.
    const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
    for (size_t i = 0; i < sizeof(EDIT_PARAMS); i++)
        if (x[i] != y[i])
            return (long)i;
    return -1;
}

} // namespace

// Slow for a unit test (a file of about 25 MiB is read and written a few
// times): it is the only proof that the limit holds what the writer makes.
TEST_F(SidecarFiles, LargestLegalSidecarIsWrittenReadAndWrittenAgain)
{
    auto big = largest_edit();
    // The clamp may lower counts. These checks stop the test if the edit is no longer the largest
    // one, as the size measured below would then prove nothing.
    ASSERT_EQ(big->nb_regions, EDIT_MAX_REGIONS);
    ASSERT_EQ(big->regions[7].nb_dabs, EDIT_MAX_DABS);
    ASSERT_EQ(big->nb_layers, EDIT_MAX_LAYERS);
    METADATA meta;
    largest_metadata(&meta);

    // Version 0 with everything, then every copy and snapshot there may be,
    // each holding the largest edit: built the way the adds build them.
    char *text = sidecar_to_json_all(big.get(), &meta);
    ASSERT_NE(text, nullptr);
    cJSON *root = cJSON_Parse(text);
    free(text);
    // Printed a second time without metadata, as the source of the "edit" object that goes into
    // each copy and snapshot.
    char *one = sidecar_to_json(big.get());
    cJSON *edit_only = cJSON_Parse(one);
    free(one);
    ASSERT_TRUE(root && edit_only);
    cJSON *versions = cJSON_AddArrayToObject(root, "versions");
    cJSON *snapshots = cJSON_AddArrayToObject(root, "snapshots");
    // Each control character prints as six bytes, so a 47-character name takes 282.
    const std::string name(SIDECAR_NAME_SIZE - 1, '\x01');
    // The ids have ten digits, as many as an int can have, and end at 2147483631, still below the
    // largest int. cJSON_Duplicate is needed because an item can belong to only one parent, which
    // later deletes it.
    for (int i = 0; i < SIDECAR_MAX_COPIES; i++) {
        cJSON *v = cJSON_CreateObject();
        cJSON_AddNumberToObject(v, "id", 2147483600 + i);
        cJSON_AddStringToObject(v, "name", name.c_str());
        cJSON_AddItemToObject(v, "edit", cJSON_Duplicate(cJSON_GetObjectItem(edit_only, "edit"), 1));
        cJSON_AddItemToArray(versions, v);
    }
    for (int i = 0; i < SIDECAR_MAX_SNAPSHOTS; i++) {
        cJSON *v = cJSON_CreateObject();
        cJSON_AddStringToObject(v, "name", name.c_str());
        cJSON_AddItemToObject(v, "edit", cJSON_Duplicate(cJSON_GetObjectItem(edit_only, "edit"), 1));
        cJSON_AddItemToArray(snapshots, v);
    }
    cJSON_Delete(edit_only);
    char *whole = cJSON_Print(root);
    cJSON_Delete(root);
    ASSERT_NE(whole, nullptr);
    const size_t size = strlen(whole);
    // The limit holds the largest legal file with room to spare.
    EXPECT_LT(size, (size_t)SIDECAR_MAX_BYTES / 4 * 3) << size;
    put(whole);
    free(whole);

    auto back = edit();
    METADATA mback;
    ASSERT_EQ(sidecar_read_all(photo_.c_str(), back.get(), &mback), 0);
    EXPECT_EQ(edit_params_equal(back.get(), big.get()), 1);
    // Stricter than the equality above: each byte must match, including parts of the record that
    // the comparison might pass over.
    EXPECT_EQ(first_difference(back.get(), big.get()), -1);
    EXPECT_EQ(metadata_equal(&mback, &meta), 1);
    // The last copy, 2147483600 + 31, shows that reading reached the end of the list.
    ASSERT_EQ(sidecar_read_version(photo_.c_str(), 2147483600 + 31, back.get(), nullptr, 0), 0);
    EXPECT_EQ(first_difference(back.get(), big.get()), -1);

    // Every save after it still works, and what it wrote reads back.
    big->exposure = 0.3f;
    // Both writes load the whole file, replace one edit and carry the rest along, so the copies
    // and snapshots must survive them.
    ASSERT_EQ(sidecar_write(photo_.c_str(), big.get()), 0);
    ASSERT_EQ(sidecar_write_version(photo_.c_str(), 2147483600, big.get()), 0);
    ASSERT_EQ(sidecar_read_version(photo_.c_str(), 2147483600, back.get(), nullptr, 0), 0);
    EXPECT_EQ(first_difference(back.get(), big.get()), -1);
    EXPECT_EQ(sidecar_snapshots(photo_.c_str(), nullptr, 0), SIDECAR_MAX_SNAPSHOTS);
}

TEST_F(SidecarFiles, NumbersArePrintedShortAndReadBackExactly)
{
    std::mt19937 rng(3);
    // One brush region with a full dab list is a simple way to put about two thousand floats
    // through the file.
    auto e = edit();
    e->nb_regions = 1;
    edit_region_defaults(&e->regions[0], EDIT_REGION_BRUSH);
    e->regions[0].nb_dabs = EDIT_MAX_DABS;
    for (int i = 0; i < EDIT_MAX_DABS; i++) {
        // Every kind of float the ranges hold: tiny, subnormal, round, random.
        float pick[] = {std::uniform_real_distribution<float>(-1, 2)(rng), 0.3f, 1e-40f, -1e-7f, 1.0f / 3,
                        std::nextafter(1.0f, 0.0f)};
        // Neighbouring picks go into x and y, so every kind appears in both. Dab 1 takes indexes 1
        // and 2 and should print as [0.3, 1e-40, 0.1, -0.7], the text looked for below.
        e->regions[0].dabs[i] = {pick[i % 6], pick[(i + 1) % 6], 0.1f, -0.7f};
    }
    edit_params_clamp(e.get());
    ASSERT_EQ(sidecar_write(photo_.c_str(), e.get()), 0);
    std::string text = contents();
    EXPECT_NE(text.find("[0.3, 1e-40, 0.1, -0.7]"), std::string::npos) << text.substr(0, 400);
    // 0.3f widened to a double is 0.30000001192..., so printing it as a double would give this
    // text. The writer has to find the shortest form that reads back as the same float.
    EXPECT_EQ(text.find("0.30000001"), std::string::npos);
    auto back = edit();
    ASSERT_EQ(sidecar_read(photo_.c_str(), back.get()), 0);
    EXPECT_EQ(first_difference(back.get(), e.get()), -1);
}

TEST_F(SidecarFiles, WriteOverTheLimitIsRefusedBeforeAnythingIsTouched)
{
    // Hand-made keys survive changes to the lists: pad the file up to just
    // under the limit, so the next snapshot would carry it over.
    auto e = edit(1);
    ASSERT_EQ(sidecar_write(photo_.c_str(), e.get()), 0);
    cJSON *root = cJSON_Parse(contents().c_str());
    // Measured before the padding is added. The 40 bytes left over make room for the new key, its
    // quotes and the line it stands on.
    size_t base = contents().size();
    cJSON_AddStringToObject(root, "pad", std::string(SIDECAR_MAX_BYTES - base - 40, 'x').c_str());
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    put(text);
    free(text);
    const std::string before = contents();
    // Makes sure that the padded file is itself legal. Otherwise the add below would fail at
    // loading and the size check on writing would never be reached.
    ASSERT_LE(before.size(), (size_t)SIDECAR_MAX_BYTES);
    watched_.clear();
    LogCapture log(3);
    // The snapshot needs more than the few bytes left, so the finished text is over the limit.
    EXPECT_EQ(sidecar_add_snapshot(photo_.c_str(), "one", e.get()), -1);
    EXPECT_TRUE(log.contains("-byte limit; not written")) << log.text();
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(watched_.empty());
    std::vector<std::string> names;
    // The sidecar must be the only entry: a refused write may not leave a temporary file behind.
    for (auto &entry : std::filesystem::directory_iterator(dir_))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"IMG.CR3.vrel"});
    auto back = edit();
    EXPECT_EQ(sidecar_read(photo_.c_str(), back.get()), 0);
    EXPECT_EQ(back->exposure, 1.0f);
}

TEST_F(SidecarFiles, CopyNumberAtTheTopOfTheRangeIsRefused)
{
    // 2147483647 is the largest int, so the highest id plus one does not fit. cJSON caps the
    // integer value of 1e300 at the same number, so both texts end in the same refusal.
    for (const char *id : {"2147483647", "1e300"}) {
        SCOPED_TRACE(id);
        const std::string text = std::string("{\"vrel_sidecar\": 1, \"edit\": {\"exposure\": 1}, \"versions\": "
                                             "[{\"id\": ") + id + ", \"name\": \"Last\"}]}";
        put(text);
        watched_.clear();
        LogCapture log(3);
        EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), -1);
        // The same refusal when the top copy is itself the source, this time with a name given.
        EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 2147483647, "again"), -1);
        EXPECT_EQ(contents(), text);
        EXPECT_TRUE(watched_.empty());
    }
}

TEST_F(SidecarFiles, OverlongPathsAreRefusedByEveryOperation)
{
    // 2043 + ".vrel" is 2048 characters, one over the limit.
    for (size_t len : {(size_t)2043, (size_t)3000}) {
        // Pads the name so that the whole path has exactly len characters: with a folder path of
        // 24 characters and len 2043, that is 2018 letters.
        const std::string photo = dir_ + "/" + std::string(len - dir_.size() - 1, 'p');
        SCOPED_TRACE(len);
        const char *p = photo.c_str();
        auto e = edit(1);
        METADATA m;
        metadata_defaults(&m);
        char name[SIDECAR_NAME_SIZE];
        int ids[4];
        char names[4][SIDECAR_NAME_SIZE];
        // Functions that return a code give 1. The adds give -1, and the calls that count or test
        // for a sidecar give 0, as if there were none.
        EXPECT_EQ(sidecar_read_all(p, e.get(), &m), 1);
        EXPECT_EQ(sidecar_read(p, e.get()), 1);
        EXPECT_EQ(sidecar_write_all(p, e.get(), &m), 1);
        EXPECT_EQ(sidecar_write(p, e.get()), 1);
        EXPECT_EQ(sidecar_remove(p), 1);
        EXPECT_EQ(sidecar_read_version(p, 0, e.get(), name, sizeof name), 1);
        EXPECT_EQ(sidecar_read_version(p, 1, e.get(), name, sizeof name), 1);
        EXPECT_EQ(sidecar_write_version(p, 0, e.get()), 1);
        EXPECT_EQ(sidecar_write_version(p, 1, e.get()), 1);
        EXPECT_EQ(sidecar_copies(p, ids, 4), 0);
        EXPECT_EQ(sidecar_add_copy(p, 0, "x"), -1);
        EXPECT_EQ(sidecar_remove_copy(p, 1), 1);
        EXPECT_EQ(sidecar_snapshots(p, names, 4), 0);
        EXPECT_EQ(sidecar_add_snapshot(p, "s", e.get()), -1);
        EXPECT_EQ(sidecar_read_snapshot(p, 0, e.get()), 1);
        EXPECT_EQ(sidecar_remove_snapshot(p, 0), 1);
        EXPECT_EQ(sidecar_exists(p), 0);
    }
}

TEST_F(SidecarFiles, LongestFileNameStillGetsItsTemporaryFile)
{
    // A sidecar name of 255 bytes, the most a folder entry holds: its
    // temporary name must be cut from the name, not refused.
    const std::string photo = dir_ + "/" + std::string(255 - 5, 'n');
    // The name has 250 letters, and ".vrel" brings it to 255. Anything added to that for a
    // temporary file would be more than the file system accepts.
    auto e = edit(1);
    ASSERT_EQ(sidecar_write(photo.c_str(), e.get()), 0);
    // A second write, this time over an existing sidecar, has to get its temporary name in the
    // same way.
    ASSERT_EQ(sidecar_add_snapshot(photo.c_str(), "s", e.get()), 0);
    auto back = edit();
    ASSERT_EQ(sidecar_read(photo.c_str(), back.get()), 0);
    EXPECT_EQ(back->exposure, 1.0f);
    size_t entries = 0;
    for (auto &entry : std::filesystem::directory_iterator(dir_)) {
        (void)entry;
        entries++;
    }
    EXPECT_EQ(entries, 1u); // no temporary file left
}

TEST_F(SidecarFiles, SpecialFileAtTheNameIsRefusedAtOnce)
{
    // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
    // here, so a plain open would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(side_.c_str(), 0600), 0);
    LogCapture log(3);
    auto e = edit(1);
    METADATA m;
    EXPECT_EQ(sidecar_read_all(photo_.c_str(), e.get(), &m), 3);
    EXPECT_EQ(sidecar_read(photo_.c_str(), e.get()), 3);
    // Writers load the old file first and so stop with the same code.
    EXPECT_EQ(sidecar_write(photo_.c_str(), edit(2).get()), 3);
    EXPECT_EQ(sidecar_read_version(photo_.c_str(), 1, e.get(), nullptr, 0), 3);
    EXPECT_EQ(sidecar_add_copy(photo_.c_str(), 0, nullptr), -1);
    EXPECT_EQ(sidecar_add_snapshot(photo_.c_str(), "s", e.get()), -1);
    // A count has no room for an error code, so an unreadable sidecar counts as having no copies.
    EXPECT_EQ(sidecar_copies(photo_.c_str(), nullptr, 0), 0);
    EXPECT_TRUE(log.contains(side_ + " is not a regular file, not read")) << log.text();
    struct stat st;
    // lstat looks at the entry itself, so the check holds for what is really at that name.
    ASSERT_EQ(lstat(side_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)); // never replaced
}
