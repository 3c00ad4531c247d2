/*
 * Loads small fixture libraries through the plug-in host and checks the table it builds from them.
 * Each test copies fixtures into folders under a private root, loads those folders, then reads the
 * rows, the reasons for refusal and the log. The table is shared by the whole process: a load
 * replaces it, so indices, entries and switched-off states hold only until the next load or
 * unload. Later tests cover search order, the list of disabled ids and the filling in of missing
 * settings.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "plugin/plugin_host.h"
#include "plugin_env.h"
#include "shell_out.h"

using plugin_env::PluginTest;
namespace fs = std::filesystem;

namespace {

// An id that is not found gives index -1, for which the host returns a null entry, so a caller
// checks just the pointer.
const PLUGIN_ENTRY *by_id(const char *id) { return plugin_host_at(plugin_host_find(id)); }

} // namespace

// The fixtures link the C library alone and export only the describing
// function; one of them is built as C99, the probe as C11.
TEST(PluginHeader, FixturesNeedNoCxxRuntimeAndExportOneFunction)
{
    for (const char *name : {"probe", "v2", "guard", "bad_0"}) {
        const std::string path = plugin_env::fixture(name);
        ASSERT_TRUE(fs::exists(path)) << path;
        // Only the C library and libm may be needed (a fixture calling
        // neither needs nothing).
        const std::string needed = shell_output("readelf -d '" + path + "' | grep NEEDED");
        size_t at = 0;
        // Walks the output line by line, stepping over each newline. A last line without one is
        // still taken whole, because substr cuts an oversized length at the end, and the step then
        // ends the loop.
        for (std::string line; at < needed.size(); at += line.size() + 1) {
            line = needed.substr(at, needed.find('\n', at) - at);
            EXPECT_TRUE(line.find("[libc.so.6]") != std::string::npos || line.find("[libm.so.6]") != std::string::npos)
                << name << ": " << line;
        }
        const std::string exports = shell_output("nm -D --defined-only '" + path + "'");
        // The first and last places the name is found must be the same, so it cannot occur twice;
        // the line count below rules out other exports.
        EXPECT_EQ(exports.find("vrel_plugin_describe"), exports.rfind("vrel_plugin_describe")) << exports;
        size_t lines = 0;
        for (char c : exports)
            lines += c == '\n';
        EXPECT_EQ(lines, 1u) << name << ":\n" << exports;
    }
    // Plug-ins are built separately and share this struct with the host by field offset. A change
    // of size means a changed layout, which libraries already built would not know about.
    EXPECT_EQ(sizeof(VREL_PLUGIN), 168u);
    EXPECT_EQ(plugin_host_extension(), std::string(".so"));
}

// Every refusal with its exact reason: one library per case, each loaded
// alone. The sound descriptors of the same source load.
TEST_F(PluginTest, EveryCheckRefusesWithItsReason)
{
    // The reasons are compared word for word, so rewording a message in the host means changing it
    // here as well.
    struct Case {
        const char *fixture;
        const char *reason; // null: usable
    } cases[] = {
        {"bad_0", nullptr},
        {"bad_1", "asked for version 7, it answered for 6"},
        {"bad_2", "its identifier is missing or not usable as one"},
        {"bad_3", "it has no name"},
        {"bad_4", "it does nothing: there is no apply function"},
        {"bad_5", "it declares 17 parameters, the limit is 16"},
        {"bad_6", "it declares 4 texts, the limit is 3"},
        {"bad_7", "it declares 1 texts and does not describe them"},
        {"bad_8", "it declares 2 parameters and does not describe them"},
        {"bad_9", "its parameter 2 has no name"},
        {"bad_10", "its parameter Gain has no range"},
        {"bad_11", "its parameter Gain starts outside its own range"},
        {"bad_12", "it declares 7 colours, the limit is 6"},
        {"bad_13", "it declares 1 colours and does not describe them"},
        {"bad_14", "its colour 2 has no name"},
        {"bad_15", "its colour Tint starts outside 0 to 1"},
        {"bad_16", "it declares 5 packs, the limit is 4"},
        {"bad_17", "it declares 2 packs and does not describe them"},
        {"bad_18", "its pack 1 has no name"},
        {"bad_19", "its pack Look names a setting it does not declare"},
        {"bad_20", "its pack Second shares a setting with another pack"},
        {"bad_21", "its pack Look is empty"},
        {"bad_22", "its colour Tint names a parameter it does not declare"},
        {"bad_23", "its parameter Gain belongs to two colours"},
        {"bad_24", "it makes a box of a parameter it does not declare"},
        {"bad_25", "its box Gain does not go from 0 to 1"},
        {"bad_26", "it asks to run 5 times on a photograph, the limit is 4"},
        {"colours3_v5", "it declares 3 colours, the limit is 2"},
        {"colours3_v6", nullptr},
        {"guard", nullptr},
        {"nosym", "it has no vrel_plugin_describe, so it is not a plugin"},
        {"decline", "it declined this version of the program"},
    };
    for (const Case &c : cases) {
        // Each case gets a folder of its own, so the table holds exactly one row and the log
        // speaks of one library.
        const std::string dir = folder(std::string("case_") + c.fixture, {c.fixture});
        LogCapture log;
        // The load returns the number of usable plug-ins, while the count below includes refused
        // ones: a refused library gives 0 here and still has its row.
        EXPECT_EQ(load({dir}), c.reason ? 0 : 1) << c.fixture;
        ASSERT_EQ(plugin_host_count(), 1) << c.fixture;
        const PLUGIN_ENTRY *e = plugin_host_at(0);
        EXPECT_EQ(e->path, dir + "/" + c.fixture + ".so");
        if (!c.reason) {
            EXPECT_EQ(e->usable, 1) << c.fixture << ": " << e->reason;
            EXPECT_EQ(e->enabled, 1);
            EXPECT_STREQ(e->reason, "");
            EXPECT_NE(e->plugin, nullptr);
            EXPECT_NE(e->module, nullptr);
            continue;
        }
        EXPECT_EQ(e->usable, 0) << c.fixture;
        EXPECT_STREQ(e->reason, c.reason) << c.fixture;
        // A refused row keeps its path and reason for display but no pointer to a descriptor or
        // module, so code that walks the table has to look at usable first.
        EXPECT_EQ(e->plugin, nullptr);
        EXPECT_EQ(e->module, nullptr);
        const bool logged = log.contains(std::string("plugins: ") + e->path + " refused, " + c.reason);
        // Every refusal here is logged with its reason except "nosym": a library without the
        // describing function gets its reason in the table but not this line in the log.
        EXPECT_EQ(logged, strcmp(c.fixture, "nosym") != 0) << c.fixture << ": " << log.text();
    }

    // A file that is no library at all.
    const std::string dir = root + "/junk";
    fs::create_directories(dir);
    FILE *f = fopen((dir + "/junk.so").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not a library", f);
    fclose(f);
    LogCapture log;
    EXPECT_EQ(load({dir}), 0);
    ASSERT_EQ(plugin_host_count(), 1);
    // The table gives a general reason, while the log line checked below names the file.
    EXPECT_STREQ(plugin_host_at(0)->reason, "it could not be opened as a library");
    EXPECT_TRUE(log.contains("plugins: " + dir + "/junk.so could not be opened: cannot open")) << log.text();
}

// The version 2 descriptor ends where its page does: loading and running it
// must read nothing past its last field.
TEST_F(PluginTest, VersionFieldsAreCopiedOnlyFromTheVersionsThatHaveThem)
{
    ASSERT_EQ(load({folder("all", {"guard", "v2", "v3", "v4", "v5", "v6", "v7"})}), 7) << plugin_env::table_text();
    const PLUGIN_ENTRY *g = by_id("guarded");
    ASSERT_NE(g, nullptr);
    // The checks read the entry, not the descriptor. The host fills in what version 2 lacks: no
    // overlay, and one instance at most.
    EXPECT_EQ(g->abi, 2);
    EXPECT_EQ(g->overlay, nullptr);
    EXPECT_EQ(g->max_instances, 1);

    // Each row shows what a version adds: overlay and drag with 3, colours with 4, packs with 5,
    // colour parameters, optional colours and text flags with 6, toggles and the instance limit
    // with 7. Below 7 the limit has to read 1, not 0. The toggle value 2 is a mask with bit 1 set,
    // so it marks the second parameter.
    struct Expect {
        const char *id;
        int abi, overlay, colors, packs, color_params, optional, toggles, max_instances;
        int flags[3];
    } expect[] = {
        {"version-2", 2, 0, 0, 0, 0, 0, 0, 1, {0, 0, 0}},
        {"version-3", 3, 1, 0, 0, 0, 0, 0, 1, {0, 0, 0}},
        {"version-4", 4, 1, 2, 0, 0, 0, 0, 1, {0, 0, 0}},
        {"version-5", 5, 1, 2, 1, 0, 0, 0, 1, {0, 0, 0}},
        {"version-6", 6, 1, 2, 1, 1, 1, 0, 1, {0, 1, 0}},
        {"version-7", 7, 1, 2, 1, 1, 1, 2, 3, {0, 0, 6}},
    };
    for (const Expect &x : expect) {
        const PLUGIN_ENTRY *e = by_id(x.id);
        ASSERT_NE(e, nullptr) << x.id;
        EXPECT_EQ(e->abi, x.abi) << x.id;
        EXPECT_EQ(e->overlay != nullptr, x.overlay) << x.id;
        // The drag function shares the overlay column because both arrive with version 3.
        EXPECT_EQ(e->drag != nullptr, x.overlay) << x.id;
        EXPECT_EQ(e->color_count, x.colors) << x.id;
        EXPECT_EQ(e->colors != nullptr, x.colors > 0) << x.id;
        EXPECT_EQ(e->pack_count, x.packs) << x.id;
        EXPECT_EQ(e->color_params != nullptr, x.color_params) << x.id;
        EXPECT_EQ(e->colors_optional, x.optional) << x.id;
        EXPECT_EQ(e->toggle_params, (uint32_t)x.toggles) << x.id;
        EXPECT_EQ(e->max_instances, x.max_instances) << x.id;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(e->text_flags[i], x.flags[i]) << x.id << " text " << i;
    }
}

TEST_F(PluginTest, TableSortsUsableByNameThenRefusedByPathAndStopsAt32)
{
    LogCapture log;
    // "failing" sorts before "Probe" only when case is ignored.
    EXPECT_EQ(load({folder("a", {"v7", "bad_3", "probe", "bad_2", "fail"})}), 3);
    ASSERT_EQ(plugin_host_count(), 5);
    EXPECT_STREQ(plugin_host_at(0)->plugin->name, "failing");
    EXPECT_STREQ(plugin_host_at(1)->plugin->name, "Probe");
    EXPECT_STREQ(plugin_host_at(2)->plugin->name, "Version 7");
    EXPECT_EQ(plugin_host_at(3)->path, root + "/a/bad_2.so");
    EXPECT_EQ(plugin_host_at(4)->path, root + "/a/bad_3.so");
    // One past the end and -1 both give null, which lets the result of a failed search go straight
    // into plugin_host_at.
    EXPECT_EQ(plugin_host_at(5), nullptr);
    EXPECT_EQ(plugin_host_at(-1), nullptr);
    EXPECT_TRUE(log.contains("plugins: 5 found, 3 usable")) << log.text();
    EXPECT_TRUE(log.contains("plugins: Probe 1.0 by the tests"));
    // The two spaces are intended: nothing is printed where the version would stand.
    EXPECT_TRUE(log.contains("plugins: failing  by somebody"));

    // 33 copies of one plug-in: 32 rows, one message for the file left out.
    std::vector<std::string> names, as;
    for (int i = 0; i < 33; i++) {
        names.push_back("probe");
        // The copies need file names of their own, p100 to p132, although all of them carry the
        // same id. Shared ids do not keep a library out of the table.
        as.push_back("p" + std::to_string(100 + i));
    }
    const std::string many = folder("many", names, as);
    // Clears the messages of the first load, so the count below belongs to the second one.
    log.clear();
    EXPECT_EQ(load({many}), 32);
    EXPECT_EQ(plugin_host_count(), 32);
    size_t said = 0;
    for (const std::string &line : log.lines())
        said += line.find("plugins: more than 32 found, the rest are ignored") != std::string::npos;
    // The message must come once for the whole load, not once for each file left out.
    EXPECT_EQ(said, 1u);
}

// The same plug-in in both folders: two usable rows, the first found wins.
TEST_F(PluginTest, SamePluginInBothFoldersGivesTwoRowsAndFindTakesTheFirst)
{
    // The folder order decides which copy wins, as both have the same name and id. Program is
    // passed first, so its copy gets row 0 and is the one found.
    const std::string program = folder("program", {"probe"}), user = folder("user", {"probe"});
    EXPECT_EQ(load({program, user}), 2);
    ASSERT_EQ(plugin_host_count(), 2);
    EXPECT_EQ(plugin_host_find("probe"), 0);
    EXPECT_EQ(plugin_host_at(0)->path, program + "/probe.so");
    EXPECT_EQ(plugin_host_at(1)->usable, 1);
    // Ids are matched with their case, unlike the names used for sorting. An empty or null id
    // finds nothing.
    EXPECT_EQ(plugin_host_find("Probe"), -1);
    EXPECT_EQ(plugin_host_find(""), -1);
    EXPECT_EQ(plugin_host_find(nullptr), -1);
    // The same folder reached twice adds nothing.
    EXPECT_EQ(load({program, program}), 1);
    // A load closes the previous libraries first and opens them again.
    EXPECT_EQ(load({user}), 1);
    EXPECT_EQ(plugin_host_at(0)->path, user + "/probe.so");
    plugin_host_unload();
    EXPECT_EQ(plugin_host_count(), 0);
    EXPECT_EQ(plugin_host_find("probe"), -1);
}

// Starting in a folder that holds data/plugins must not run its code; the
// user's data folder is searched.
TEST_F(PluginTest, PluginsUnderTheWorkingDirectoryAreNeverOpened)
{
    folder("data/plugins", {"marker"});
    const std::string marker = root + "/opened";
    // The fixture learns from this variable where to leave its mark, so it must be set before the
    // load. The file's existence then shows that the library's code ran.
    setenv("VREL_TEST_MARKER", marker.c_str(), 1);
    // The result is not checked, because the default folders may hold other plug-ins; what matters
    // is that none came from the working directory, which is the test's root.
    plugin_host_load();
    EXPECT_FALSE(fs::exists(marker));
    for (int i = 0; i < plugin_host_count(); i++)
        EXPECT_EQ(std::string(plugin_host_at(i)->path).find(root + "/data/"), std::string::npos);

    // SetUp points XDG_DATA_HOME at root/share and names the application vantrel, which together
    // give this folder.
    folder("share/vantrel/plugins", {"marker", "probe"});
    LogCapture log;
    // One is usable, the probe; the marker library is opened but does not count.
    EXPECT_EQ(plugin_host_load(), 1);
    // This also proves that the marker works, without which its absence after the first load would
    // mean nothing.
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_TRUE(log.contains("plugins: looking in " + root + "/share/vantrel/plugins")) << log.text();
    // The environment outlives the test, so the variable is removed for the tests that follow in
    // this process.
    unsetenv("VREL_TEST_MARKER");
}

TEST_F(PluginTest, DisabledListSwitchesOffByIdAndWritesItBack)
{
    ASSERT_EQ(load({folder("a", {"probe", "v7", "fail", "bad_2"})}), 3);
    // Spaces, tabs and newlines around an id are dropped, and empty items and unknown ids are
    // passed over. The long item must not be cut down until it matches "version-7", which is why
    // that plug-in is checked to be still on.
    plugin_host_apply_disabled(" \tprobe \n, ghost,,version-7-but-longer-than-31-chars-x,");
    EXPECT_EQ(by_id("probe")->enabled, 0);
    EXPECT_EQ(by_id("version-7")->enabled, 1);
    EXPECT_EQ(by_id("fail")->enabled, 1);
    // A null list changes nothing: the probe is still in the list written next.
    plugin_host_apply_disabled(nullptr);

    char buffer[64];
    EXPECT_STREQ(plugin_host_disabled_list(buffer, sizeof buffer), "probe");
    plugin_host_set_enabled(plugin_host_find("fail"), 0);
    // An index beyond the table is ignored.
    plugin_host_set_enabled(99, 0);
    // The probe was switched off first and is still written second, so the list does not follow
    // the order of switching.
    EXPECT_STREQ(plugin_host_disabled_list(buffer, sizeof buffer), "fail,probe");
    // "fail" fits in 5 bytes, ",probe" does not: it is left out.
    EXPECT_STREQ(plugin_host_disabled_list(buffer, 9), "fail");
    // "fail" needs 5 bytes with its terminator, so 4 leave an empty string and not a cut id, which
    // could name another plug-in.
    EXPECT_STREQ(plugin_host_disabled_list(buffer, 4), "");
    EXPECT_EQ(plugin_host_disabled_list(nullptr, 4), nullptr);
    plugin_host_set_enabled(plugin_host_find("fail"), 1);
    EXPECT_EQ(by_id("fail")->enabled, 1);
    // A reload switches everything on again.
    load({root + "/a"});
    // The switch lives in the table row and is lost with it, so the saved list has to be applied
    // again after every load.
    EXPECT_EQ(by_id("probe")->enabled, 1);
}

TEST_F(PluginTest, FillCompletesWhatAnInstanceLacksAndKeepsWhatItHas)
{
    ASSERT_EQ(load({folder("a", {"probe"})}), 1);
    EDIT_PLUGIN p;
    // Zeroed counts mean that nothing has been set yet; filling goes by these counts, not by the
    // values.
    memset(&p, 0, sizeof p);
    strcpy(p.id, "probe");
    // The probe declares four parameters and three are given here, so just the fourth may take its
    // default, 4. The three differ from one another to show a shift or an overwrite.
    p.nb_values = 3;
    p.values[0] = 9;
    p.values[1] = 8;
    p.values[2] = 7;
    p.nb_colors = 1;
    p.colors[0][0] = 0.5f;
    plugin_host_fill_defaults(&p);
    EXPECT_EQ(p.nb_values, 4);
    EXPECT_FLOAT_EQ(p.values[0], 9);
    EXPECT_FLOAT_EQ(p.values[2], 7);
    EXPECT_FLOAT_EQ(p.values[3], 4);
    EXPECT_EQ(p.nb_texts, 2);
    EXPECT_STREQ(p.texts[0], "first");
    EXPECT_STREQ(p.texts[1], "");
    // One colour was given and two are declared: the first keeps its 0.5 and the second comes from
    // the descriptor.
    EXPECT_EQ(p.nb_colors, 2);
    EXPECT_FLOAT_EQ(p.colors[0][0], 0.5f);
    EXPECT_FLOAT_EQ(p.colors[1][3], 0.5f);

    EDIT_PLUGIN more = p;
    // An instance with more values than the plug-in declares keeps its count; filling adds and
    // does not cut.
    more.nb_values = 6;
    plugin_host_fill_entry(&more, plugin_host_at(0));
    EXPECT_EQ(more.nb_values, 6);
    // No plug-in has this id, so there are no defaults to take and the instance stays empty. The
    // null instance and null entry below must likewise be accepted without a crash.
    EDIT_PLUGIN ghost;
    memset(&ghost, 0, sizeof ghost);
    strcpy(ghost.id, "ghost");
    plugin_host_fill_defaults(&ghost);
    EXPECT_EQ(ghost.nb_values, 0);
    plugin_host_fill_defaults(nullptr);
    plugin_host_fill_entry(&ghost, nullptr);
}
