// The import window's rules worked out without a window: the same-folder
// rule, the order of the refusals, what a running import still needs, the
// outcome messages and the file numbers.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "import_env.h"
#include "ui/ui_import_private.h"

namespace fs = std::filesystem;

namespace {

// Builds the settings block that the rule tests pass around. A backup left out becomes an empty
// string, which the conflict test uses to mean that there is none.
IMPORT_SETTINGS request(const std::string &source, const std::string &base, const std::string &backup = "")
{
    IMPORT_SETTINGS r;
    // Zeroed first, so a rule that reads a field not filled in below finds zero there and not
    // whatever was on the stack.
    memset(&r, 0, sizeof r);
    snprintf(r.import_source, sizeof r.import_source, "%s", source.c_str());
    snprintf(r.import_base, sizeof r.import_base, "%s", base.c_str());
    snprintf(r.import_backup, sizeof r.import_backup, "%s", backup.c_str());
    return r;
}

TEST(ImportRules, SameFolder)
{
    // Separators at the end are ignored, forward or backward; letter case and any further text
    // count. The root is the edge: "/" and "//" must match, so dropping trailing slashes must not
    // leave them empty, because two empty paths are expected not to match.
    struct Case {
        const char *a, *b;
        int same;
    } cases[] = {
        {"/media/card", "/media/card", 1},   {"/media/card", "/media/card/", 1}, {"/media/card//", "/media/card", 1},
        {"D:\\card\\", "D:\\card", 1},       {"/", "//", 1},                     {"/", "/", 1},
        {"/media/card", "/media/card2", 0},  {"/media/card", "/media/Card", 0},  {"", "", 0},
        {"/media/card", "/media", 0},        {"/x/.", "/x", 0}, // text only: the refusal adds the inode test
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(ui_import_same_folder(c.a, c.b), c.same);
        // Asked the other way round too, since the answer must not depend on which path comes
        // first.
        EXPECT_EQ(ui_import_same_folder(c.b, c.a), c.same);
    }
}

// Works on real folders and links, because a refusal depends on what exists on the disk and on
// where a link leads, not on the text alone.
TEST(ImportRules, RefusalsInTheirOrder)
{
    // The process id in the name keeps two runs at the same time out of each other's folders.
    const std::string root = fs::temp_directory_path() / ("vrel_import_rules_" + std::to_string(getpid()));
    const std::string card = root + "/card", lib = root + "/lib", other = root + "/other";
    fs::create_directories(card);
    fs::create_directories(lib);
    fs::create_directories(other);
    fs::create_symlink(lib, root + "/link");
    // Links to folders that do not exist yet, and one to the parent of them all.
    fs::create_symlink(root + "/n6", root + "/to-n6");
    // A relative target is resolved from the folder that holds the link, so this leads to n7 under
    // root and not under the working directory.
    fs::create_symlink("n7", root + "/rel-n7");
    // The link points at its own parent, so to-root/n8 and n8 are one place though neither exists
    // yet.
    fs::create_symlink(root, root + "/to-root");
    fs::create_symlink(root + "/n9", root + "/to-n9");
    // Leads to a folder that is not the destination of its case: being a link is no ground for a
    // refusal, only where it ends up.
    fs::create_symlink(root + "/n13", root + "/to-n13");
    const char *no_source = "Choose the card, or the folder, to import from.";
    const char *no_base = "Choose where the photographs go.";
    const char *no_backup = "Choose the backup folder, or untick Backup.";
    const char *same = "The backup has to be another folder, ideally another disk.";
    // The first rows each mend one fault and leave the later ones in, which fixes the order of the
    // checks: with source, destination and backup all missing, only the source is named. The tick
    // is passed apart from the path, as an empty backup is refused only when ticked. A null
    // refusal means that the import may start.
    struct Case {
        const char *what;
        IMPORT_SETTINGS r;
        int ticked;
        const char *refusal;
    } cases[] = {
        {"nothing at all", request("", "", ""), 1, no_source},
        {"a source that does not exist comes first", request(root + "/gone", "", ""), 1, no_source},
        {"then the destination", request(card, "", ""), 1, no_base},
        {"then a ticked backup without a folder", request(card, lib, ""), 1, no_backup},
        {"an unticked backup is not asked for", request(card, lib, ""), 0, nullptr},
        {"the backup as the destination", request(card, lib, lib), 1, same},
        {"with a trailing slash", request(card, lib, lib + "/"), 1, same},
        {"through a link to it", request(card, lib, root + "/link"), 1, same},
        {"as its own dot entry", request(card, lib, lib + "/."), 1, same},
        {"another folder", request(card, lib, other), 1, nullptr},
        {"a backup folder yet to be made", request(card, lib, root + "/new"), 1, nullptr},
        {"a folder inside the destination", request(card, lib, lib + "/second"), 1, same},
        {"the destination inside the backup", request(card, lib + "/day", lib), 1, same},
        {"a name that only begins like the destination", request(card, lib, lib + "2"), 1, nullptr},
        // Neither folder made yet: compared as they will be.
        {"new: its own dot entry", request(card, root + "/n1", root + "/n1/."), 1, same},
        {"new: a folder inside it", request(card, root + "/n2", root + "/n2/a/b"), 1, same},
        {"new: the destination inside the backup", request(card, root + "/n3/a", root + "/n3"), 1, same},
        {"new: through \"..\"", request(card, root + "/n4", root + "/n5/../n4"), 1, same},
        {"new: a link to it", request(card, root + "/n6", root + "/to-n6"), 1, same},
        {"new: a relative link to it", request(card, root + "/n7", root + "/rel-n7/"), 1, same},
        {"new: below a link to its parent", request(card, root + "/n8", root + "/to-root/n8"), 1, same},
        {"new: a link inside it", request(card, root + "/n9/x", root + "/to-n9"), 1, same},
        {"new: two folders apart", request(card, root + "/n10", root + "/n11"), 1, nullptr},
        {"new: a link to another", request(card, root + "/n12", root + "/to-n13"), 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const char *got = ui_import_refusal(&c.r, c.ticked);
        // A null on either side is turned into "(none)", so a failure prints readable text for a
        // request that was let through.
        EXPECT_STREQ(got ? got : "(none)", c.refusal ? c.refusal : "(none)");
    }
    // Asking makes no folder.
    for (const char *name : {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "n10", "n11", "n12", "n13"})
        EXPECT_FALSE(fs::exists(root + "/" + name)) << name;
    // Removes the links themselves and does not follow them, so to-root cannot lead it round in a
    // circle.
    fs::remove_all(root);
}

TEST(ImportRules, WhatARunningImportStillNeeds)
{
    // The import taken as running; each case below is a new request held against it.
    const IMPORT_SETTINGS running = request("/media/card", "/photos", "/backup");
    // Destination and backup are compared crosswise: a new destination may not be the running
    // backup, nor a new backup the running destination. Sources are compared with sources, and a
    // slash at the end makes no difference.
    struct Case {
        const char *what;
        IMPORT_SETTINGS r;
        const char *needs;
    } cases[] = {
        {"the same card", request("/media/card", "/elsewhere"), "this card"},
        {"the same card, typed with a slash", request("/media/card/", "/elsewhere"), "this card"},
        {"its destination as destination", request("/media/other", "/photos/"), "the folder it imports into"},
        {"its backup as destination", request("/media/other", "/backup"), "the folder it imports into"},
        {"its destination as backup", request("/media/other", "/new", "/photos"), "the folder it imports into"},
        {"its backup as backup", request("/media/other", "/new", "/backup"), "the folder it imports into"},
        {"nothing shared", request("/media/other", "/new", "/backup2"), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The new request goes first and the running one second; the text returned names what the
        // running import still needs.
        const char *got = ui_import_conflict(&c.r, &running);
        EXPECT_STREQ(got ? got : "(none)", c.needs ? c.needs : "(none)");
    }
    // Without a backup on either side, the empty backups do not meet.
    const IMPORT_SETTINGS plain = request("/media/card", "/photos");
    // Both backups are empty here. Equal as text, they must still not count as a shared folder, or
    // no two imports without a backup could run side by side.
    const IMPORT_SETTINGS other = request("/media/other", "/new");
    EXPECT_EQ(ui_import_conflict(&other, &plain), nullptr);
}

TEST(ImportRules, RunningMeansNotEnded)
{
    // A stopped task with an item still in flight counts as running, since a job is still at work
    // for it. It has ended only once that item is back.
    struct Case {
        int state, in_flight, running;
    } cases[] = {
        {TASK_QUEUED, 0, 1}, {TASK_RUNNING, 0, 1},  {TASK_PAUSED, 0, 1},
        {TASK_FINISHED, 0, 0}, {TASK_STOPPED, 0, 0}, {TASK_STOPPED, 1, 1},
    };
    for (const Case &c : cases) {
        TASK_INFO info;
        memset(&info, 0, sizeof info);
        info.state = c.state;
        info.in_flight = c.in_flight;
        EXPECT_EQ(ui_import_task_running(&info), c.running) << c.state << " " << c.in_flight;
    }
}

TEST(ImportRules, OutcomeMessages)
{
    // The leading number is a sum: 4 copied and 3 already there give "Imported 7 of 10", while a
    // stop also counts the failed ones. In the last row 6 + 0 + 0 falls short of 10, so it reads
    // as stopped although the flag is 0.
    struct Case {
        uint64_t found, copied, already, failed;
        int stopped;
        const char *text;
    } cases[] = {
        {0, 0, 0, 0, 0, "No photographs found in /media/card"},
        {0, 0, 0, 0, 1, "Import stopped before it found anything"},
        {10, 3, 1, 0, 1, "Stopped after 4 of 10: 3 copied, 1 already there, 0 failed"},
        {10, 4, 3, 3, 0, "Imported 7 of 10: 4 copied, 3 already there, 3 failed (see the log)"},
        {10, 10, 0, 0, 0, "Imported 10: 10 copied, 0 already there"},
        {10, 0, 10, 0, 0, "Imported 10: 0 copied, 10 already there"},
        // A task taken from the list counts as finished with the slot's counts.
        {10, 6, 0, 0, 0, "Stopped after 6 of 10: 6 copied, 0 already there, 0 failed"},
    };
    for (const Case &c : cases) {
        UI_IMPORT_SLOT slot = {};
        snprintf(slot.request.import_source, sizeof slot.request.import_source, "/media/card");
        slot.found = c.found, slot.copied = c.copied, slot.already = c.already, slot.failed = c.failed;
        char out[256];
        ui_import_outcome(&slot, c.stopped, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
    // A long source is cut, and no message passes 127 characters.
    UI_IMPORT_SLOT slot = {};
    // The slot starts zeroed, so the byte after the 300 letters still ends the string. The field
    // has to be longer than 300 bytes for that.
    memset(slot.request.import_source, 'x', 300);
    char out[256];
    ui_import_outcome(&slot, 0, out, sizeof out);
    // The fixed words take 24 characters and the source is cut to 80, which makes 104. Uncut it
    // would be 324, more than the buffer holds.
    EXPECT_EQ(strlen(out), strlen("No photographs found in ") + 80);
    // The largest 64-bit count, with a third of it in each of the others, so their sum equals
    // found exactly and does not wrap. Written in full, the message with failures would be 158
    // characters long, so it has to be cut to keep within 127 even though the buffer has room.
    slot.found = 18446744073709551615ull, slot.copied = slot.already = slot.failed = 6148914691236517205ull;
    ui_import_outcome(&slot, 0, out, sizeof out);
    EXPECT_LE(strlen(out), 127u);
}

TEST(ImportRules, FileNumbersStartAtOne)
{
    // The source is item 1, so the first photograph is item 2 and number 1.
    EXPECT_EQ(ui_import_file_number(2), 1);
    EXPECT_EQ(ui_import_file_number(11), 10);
    // Item 1 is the source itself and item 0 comes before it; subtracting one would give 0 or
    // less, so both are held at 1.
    EXPECT_EQ(ui_import_file_number(1), 1);
    EXPECT_EQ(ui_import_file_number(0), 1);
}

} // namespace
