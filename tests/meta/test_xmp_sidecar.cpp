/*
 * Exercises the sidecar writer and the packet reader from two sides: through in-memory packets,
 * and through real files that exiftool and xmllint then read back. The file tests share a fixture
 * that gives each one its own temporary folder, a photo path, the sidecar path beside it and a
 * metadata record. A test fills the record, writes it and compares what an outside program or the
 * raw bytes say. Tests that need an outside program skip themselves when it is missing. The merge
 * tests depend on the order of writes, because a value this program wrote earlier may be cleared
 * while another program's value must stay.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "meta/xmp_sidecar.h"

extern char **environ;

namespace {

// Runs a program with an argument vector (no shell); its exit status and output.
std::pair<int, std::string> run(std::vector<std::string> args)
{
    // A failed pipe, a failed start and a child killed by a signal all come back as -1, so a
    // caller that compares the status with 0 covers every case at once.
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, ""};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Both output streams go into the one pipe, so error messages land in the returned text and
    // can be printed by a failing assertion.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    // The pointers lead into the strings of args, which was taken by value, so they stay valid and
    // writable until the function returns. The closing null is how the child finds the end of the
    // list.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its own write end before reading. While any write end is open, read
    // waits for more instead of reporting the end, and the loop below would hang.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Output is drained before waiting for the child. The other way round, a child that fills the
    // pipe would block on writing while the parent blocks on its exit.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)n);
    close(fds[0]);
    // When the start failed there is no child and pid holds nothing usable, so this return has to
    // come before waitpid.
    if (rc != 0)
        return {-1, out};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool have(const char *program)
{
    // The lookup is built into the shell and is no program of its own, hence the sh around it.
    // Status 0 means the name was found.
    return run({"sh", "-c", std::string("command -v ") + program}).first == 0;
}

// Fixture for the tests that touch the disk. The photo itself is not created: its path serves to
// derive the sidecar's name, and the tests put files, folders or pipes at that name as they need.
class XmpFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X letters in place, so the template has to be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/vrel-xmp-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        photo_ = dir_ + "/IMG_0001.CR3";
        // The suffix is added to the whole file name, extension included, giving IMG_0001.CR3.xmp.
        // This must agree with the name xmp_sidecar_write derives from photo_, or the helpers
        // would look at another file.
        xmp_ = photo_ + ".xmp";
        metadata_defaults(&m_);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The overload with an error code does not throw, so a failed cleanup cannot end the test
        // program.
        std::filesystem::remove_all(dir_, ec);
    }
    std::string contents() const
    {
        // Binary mode keeps the bytes exact, which the comparisons with foreign files rely on. A
        // file that cannot be opened gives an empty string.
        std::ifstream in(xmp_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void put(const std::string &text) const
    {
        std::ofstream out(xmp_, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // exiftool's value of one tag (-s3: value only).
    std::string exif(const char *tag) const
    {
        auto [rc, out] = run({"exiftool", "-s3", std::string("-") + tag, xmp_});
        // exiftool ends its value with a newline, which is cut so that results compare with plain
        // literals. A tag that is absent prints nothing and therefore reads as an empty string.
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    int write(int rating = 0, int label = 0, bool with_meta = true)
    {
        // The record is passed by pointer, so each write sees m_ as the test has left it,
        // including what was set for an earlier write in the same test.
        XMP_SIDECAR_FIELDS f = {with_meta ? &m_ : nullptr, rating, label};
        return xmp_sidecar_write(photo_.c_str(), &f);
    }

    std::string dir_, photo_, xmp_;
    METADATA m_;
};

const char *packet_with(const char *inner)
{
    // The text lives in one static string so that a plain pointer can be returned. The next call
    // overwrites it, so a test must finish with one packet before it builds another.
    static std::string s;
    s = std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
                    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                    "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" "
                    "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">") +
        inner + "</rdf:RDF></x:xmpmeta>";
    return s.c_str();
}

} // namespace

TEST(XmpSidecar, PathAndTexts)
{
    // "a.CR3.xmp" has nine characters and needs ten bytes with its terminator: 16 are plenty,
    // while the array of 9 below has no room for the terminator and must give -1.
    char buf[16];
    EXPECT_EQ(xmp_sidecar_path("a.CR3", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "a.CR3.xmp");
    char shorter[9]; // one byte too short
    EXPECT_EQ(xmp_sidecar_path("a.CR3", shorter, sizeof(shorter)), -1);
    EXPECT_EQ(xmp_sidecar_path(nullptr, buf, sizeof(buf)), -1);
    EXPECT_EQ(xmp_sidecar_available(), 1);
    EXPECT_STREQ(xmp_sidecar_strerror(3), "the file there is not XMP, left alone");
    EXPECT_STREQ(xmp_sidecar_strerror(9), "unknown error");
    XMP_SIDECAR_FIELDS f = {nullptr, 0, 0};
    EXPECT_EQ(xmp_sidecar_write(nullptr, &f), 1);
    // A path of 5000 characters is refused with the same status 1 as a null path.
    EXPECT_EQ(xmp_sidecar_write(std::string(5000, 'a').c_str(), &f), 1);
    EXPECT_EQ(xmp_sidecar_merge(nullptr, 0, &f, nullptr, nullptr), 1);
}

TEST(XmpSidecar, NewPacketForATitle)
{
    METADATA m;
    metadata_defaults(&m);
    // The title carries an ampersand and angle brackets to prove that text is escaped on its way
    // into the packet.
    strcpy(m.title, "Sea & <sky>");
    XMP_SIDECAR_FIELDS f = {&m, 0, 0};
    char *text = nullptr;
    size_t len = 0;
    // A null packet of length 0 asks for a new document. The result is allocated for the caller
    // and has a separate length, so it is copied into a string and freed before the checks.
    ASSERT_EQ(xmp_sidecar_merge(nullptr, 0, &f, &text, &len), 0);
    std::string s(text, len);
    free(text);
    // Searching backwards from position 0 can match at the start alone, so this tests that the
    // packet begins with the declaration.
    EXPECT_EQ(s.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << s;
    EXPECT_NE(s.find("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Vantrel "), std::string::npos) << s;
    EXPECT_NE(s.find("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "), std::string::npos) << s;
    EXPECT_NE(s.find(" rdf:about=\"\">"), std::string::npos) << s;
    EXPECT_NE(s.find("<rdf:li xml:lang=\"x-default\">Sea &amp; &lt;sky&gt;</rdf:li>"), std::string::npos) << s;
    // A rating of 0 means none, and a new packet leaves the property out altogether.
    EXPECT_EQ(s.find("xmp:Rating"), std::string::npos);
}

// A description nested in a property value that the merge replaces goes
// with that value (under the sanitizers: no touch of freed nodes).
TEST(XmpSidecar, ADescriptionInsideAReplacedPropertyGoesWithIt)
{
    // The inner description holds dc:creator and dc:title, the same names that the artist and
    // title set below replace in the outer one. Replacing the outer creator removes the inner
    // description with it, so neither "inner" nor "kept?" may survive.
    const char *packet = packet_with("<rdf:Description rdf:about=\"\"><dc:creator><rdf:Seq><rdf:li "
                                     "rdf:parseType=\"Resource\"><rdf:Description><dc:creator>inner</dc:creator>"
                                     "<dc:title>kept?</dc:title></rdf:Description></rdf:li></rdf:Seq></dc:creator>"
                                     "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt>"
                                     "</dc:title></rdf:Description>");
    METADATA m;
    metadata_defaults(&m);
    strcpy(m.artist, "Ann");
    strcpy(m.title, "New");
    XMP_SIDECAR_FIELDS f = {&m, 0, 0};
    char *text = nullptr;
    size_t len = 0;
    ASSERT_EQ(xmp_sidecar_merge(packet, strlen(packet), &f, &text, &len), 0);
    const std::string s(text, len);
    free(text);
    EXPECT_EQ(s.find("inner"), std::string::npos) << s;
    EXPECT_EQ(s.find("kept?"), std::string::npos) << s;
    EXPECT_EQ(s.find("Old"), std::string::npos) << s;
    EXPECT_NE(s.find(">Ann<"), std::string::npos) << s;
    EXPECT_NE(s.find(">New<"), std::string::npos) << s;
}

TEST_F(XmpFiles, ExternalToolsReadWhatIsWritten)
{
    if (!have("xmllint") || !have("exiftool"))
        GTEST_SKIP() << "xmllint or exiftool missing";
    strcpy(m_.title, "Harbour at dawn");
    strcpy(m_.caption, "Boats");
    strcpy(m_.artist, "A. Photographer");
    strcpy(m_.copyright, "(c) 2024");
    strcpy(m_.city, "Marseille");
    // A path keyword feeds two properties: its parts Places and France go into the flat subject
    // list, and the whole path goes into the hierarchical one. Beach, which has no parent, appears
    // in both as it is.
    metadata_add_keyword(&m_, "Places|France");
    metadata_add_keyword(&m_, "Beach");
    metadata_set_capture_time(&m_, 0, 1714564980);
    // The rating of 7 lies above the scale and reads back as 5; label 3 reads back as Green.
    ASSERT_EQ(write(7, 3), 0);
    auto [rc, out] = run({"xmllint", "--noout", xmp_});
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(exif("Title"), "Harbour at dawn");
    EXPECT_EQ(exif("Description"), "Boats");
    EXPECT_EQ(exif("Creator"), "A. Photographer");
    EXPECT_EQ(exif("Rights"), "(c) 2024");
    EXPECT_EQ(exif("City"), "Marseille");
    EXPECT_EQ(exif("Subject"), "Places, France, Beach");
    EXPECT_EQ(exif("HierarchicalSubject"), "Places|France, Beach");
    EXPECT_EQ(exif("Rating"), "5");
    EXPECT_EQ(exif("Label"), "Green");

    // Flat keywords alone give no hierarchical subject.
    METADATA flat;
    // The second write goes over the first one's file with a fresh record, so it also shows that
    // the keywords and title written before do not linger.
    metadata_defaults(&flat);
    metadata_add_keyword(&flat, "Beach");
    XMP_SIDECAR_FIELDS f = {&flat, 0, 0};
    ASSERT_EQ(xmp_sidecar_write(photo_.c_str(), &f), 0);
    EXPECT_EQ(exif("Subject"), "Beach");
    EXPECT_EQ(exif("HierarchicalSubject"), "");
    EXPECT_EQ(exif("Title"), ""); // ours before, cleared now: gone
}

TEST_F(XmpFiles, MergeKeepsForeignProperties)
{
    if (!have("exiftool"))
        GTEST_SKIP() << "exiftool missing";
    // A sidecar made by exiftool with properties this program never writes.
    auto [rc, out] = run({"exiftool", "-q", "-o", xmp_, "-XMP-dc:Title=Old title", "-XMP-xmp:Rating=2",
                          "-XMP-photoshop:Headline=Kept headline", "-XMP-dc:Format=image/x-canon-cr3",
                          "-XMP-iptcCore:CountryCode=FR"});
    ASSERT_EQ(rc, 0) << out;
    ASSERT_EQ(exif("Headline"), "Kept headline");
    strcpy(m_.caption, "New caption");
    // The earlier rating of 2 came from exiftool, yet a rating set here replaces it. An empty
    // field does not do the same, which is why the old title stays.
    ASSERT_EQ(write(4, 0), 0);
    EXPECT_EQ(exif("Headline"), "Kept headline");
    EXPECT_EQ(exif("Format"), "image/x-canon-cr3");
    EXPECT_EQ(exif("CountryCode"), "FR");
    EXPECT_EQ(exif("Title"), "Old title"); // our title is empty: theirs stays
    EXPECT_EQ(exif("Description"), "New caption");
    EXPECT_EQ(exif("Rating"), "4");
    std::string s = contents();
    // Looks for the old rating in its attribute form, since a leftover beside the new value would
    // give the file two ratings.
    EXPECT_EQ(s.find("xmp:Rating=\"2\""), std::string::npos) << s;
}

// Each field set here, written, cleared here and written again is gone from
// the file (a rating as 0), while what another program wrote stays.
TEST_F(XmpFiles, WhatIsClearedHereIsClearedInTheFile)
{
    if (!have("exiftool"))
        GTEST_SKIP() << "exiftool missing";
    struct Case {
        // The value is compared as a prefix, so a tag with more detail than the table gives still
        // matches: the capture time is checked by its date, 2024:05:01, without the clock time.
        // The cleared text is compared whole.
        const char *tag, *value, *cleared;
        void (*set)(METADATA *, int *rating, int *label);
    };
    const Case cases[] = {
        {"Title", "A title", "", [](METADATA *m, int *, int *) { strcpy(m->title, "A title"); }},
        {"Description", "A caption", "", [](METADATA *m, int *, int *) { strcpy(m->caption, "A caption"); }},
        {"Creator", "Ann", "", [](METADATA *m, int *, int *) { strcpy(m->artist, "Ann"); }},
        {"Rights", "(c) Ann", "", [](METADATA *m, int *, int *) { strcpy(m->copyright, "(c) Ann"); }},
        {"Marked", "True", "", [](METADATA *m, int *, int *) { strcpy(m->copyright, "(c) Ann"); }},
        {"Location", "Old port", "", [](METADATA *m, int *, int *) { strcpy(m->location, "Old port"); }},
        {"City", "Nice", "", [](METADATA *m, int *, int *) { strcpy(m->city, "Nice"); }},
        {"State", "PACA", "", [](METADATA *m, int *, int *) { strcpy(m->state, "PACA"); }},
        {"Country", "France", "", [](METADATA *m, int *, int *) { strcpy(m->country, "France"); }},
        {"HierarchicalSubject", "Places|France", "",
         [](METADATA *m, int *, int *) { metadata_add_keyword(m, "Places|France"); }},
        {"DateTimeOriginal", "2024:05:01", "",
         [](METADATA *m, int *, int *) { metadata_set_capture_time(m, 0, 1714564980); }},
        {"Rating", "3", "0", [](METADATA *, int *rating, int *) { *rating = 3; }},
        {"Label", "Green", "", [](METADATA *, int *, int *label) { *label = 3; }},
    };
    // Every tag of the table and the other program's one, as exiftool reads them.
    const auto read_all = [&] {
        // With -S exiftool prints one "Tag: value" line per tag it finds. Each line is split at
        // the first colon and space, so a date such as 2024:05:01 stays whole. Missing tags get no
        // entry, and indexing the map then yields the empty text that the table expects for a
        // cleared field.
        std::vector<std::string> args = {"exiftool", "-S", "-Headline"};
        for (const Case &c : cases)
            args.push_back(std::string("-") + c.tag);
        args.push_back(xmp_);
        std::map<std::string, std::string> tags;
        std::istringstream lines(run(args).second);
        for (std::string line; std::getline(lines, line);)
            if (size_t colon = line.find(": "); colon != std::string::npos)
                tags[line.substr(0, colon)] = line.substr(colon + 2);
        return tags;
    };
    auto [rc, out] = run({"exiftool", "-q", "-o", xmp_, "-XMP-photoshop:Headline=Kept headline"});
    ASSERT_EQ(rc, 0) << out;
    int rating = 0, label = 0;
    for (const Case &c : cases)
        c.set(&m_, &rating, &label);
    ASSERT_EQ(write(rating, label), 0);
    auto tags = read_all();
    for (const Case &c : cases)
        EXPECT_EQ(tags[c.tag].substr(0, strlen(c.value)), c.value) << c.tag;

    // Resetting the whole record clears each field of the table at once; the next write must carry
    // that into the file without touching the foreign headline.
    metadata_defaults(&m_);
    ASSERT_EQ(write(0, 0), 0);
    tags = read_all();
    for (const Case &c : cases)
        EXPECT_EQ(tags[c.tag], c.cleared) << c.tag << "\n" << contents();
    EXPECT_EQ(tags["Headline"], "Kept headline");

    // Cleared once, a field is no longer ours: another program's later value stays.
    std::vector<std::string> theirs = {"exiftool", "-q", "-overwrite_original"};
    for (const Case &c : cases)
        theirs.push_back(std::string("-XMP:") + c.tag + "=" + c.value);
    theirs.push_back(xmp_);
    std::tie(rc, out) = run(theirs);
    ASSERT_EQ(rc, 0) << out;
    // The record is still empty here. This write follows one that already cleared the fields, so
    // it must not take the newly added values for its own.
    ASSERT_EQ(write(0, 0), 0);
    tags = read_all();
    for (const Case &c : cases)
        EXPECT_EQ(tags[c.tag].substr(0, strlen(c.value)), c.value) << c.tag << "\n" << contents();

    // Fields only another program set are kept through a set and a clear of ours.
    std::filesystem::remove(xmp_);
    std::tie(rc, out) = run({"exiftool", "-q", "-o", xmp_, "-XMP-dc:Title=Theirs", "-XMP-xmp:Rating=2",
                             "-XMP-xmp:Label=Blue", "-XMP-photoshop:City=Lyon"});
    ASSERT_EQ(rc, 0) << out;
    // Setting and then clearing just the caption takes the file through both kinds of write, while
    // title, rating, label and city belong to exiftool throughout.
    strcpy(m_.caption, "Mine");
    ASSERT_EQ(write(0, 0), 0);
    m_.caption[0] = 0;
    ASSERT_EQ(write(0, 0), 0);
    tags = read_all();
    EXPECT_EQ(tags["Description"], "");
    EXPECT_EQ(tags["Title"], "Theirs");
    EXPECT_EQ(tags["Rating"], "2");
    EXPECT_EQ(tags["Label"], "Blue");
    EXPECT_EQ(tags["City"], "Lyon");
}

TEST_F(XmpFiles, RatingAttributeIsReplacedAndLabelsKept)
{
    // The rating is given as an attribute here, whereas the writer uses an element. The old
    // attribute has to go when the new element is added.
    put(packet_with("<rdf:Description rdf:about=\"\" xmp:Rating=\"2\" xmp:Label=\"Blue\">"
                    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Theirs</rdf:li></rdf:Alt></dc:title>"
                    "</rdf:Description>"));
    ASSERT_EQ(write(4, 6), 0);
    std::string s = contents();
    EXPECT_EQ(s.find("xmp:Rating=\"2\""), std::string::npos) << s;
    EXPECT_NE(s.find("<xmp:Rating>4</xmp:Rating>"), std::string::npos) << s;
    EXPECT_NE(s.find("xmp:Label=\"Blue\""), std::string::npos) << s; // label 6 writes nothing
    EXPECT_NE(s.find("Theirs"), std::string::npos) << s;
}

TEST_F(XmpFiles, ForeignFilesAreLeftAlone)
{
    LogCapture quiet(3);
    struct Case {
        const char *what;
        // A std::string with an explicit length is needed because the JPEG bytes contain zeros;
        // built from a plain literal, it would end after the first four bytes.
        std::string bytes;
        int code;
    };
    // In the entity row each level repeats the one below ten times, starting from ten characters,
    // so expanding h would give 100 million characters. Each row must end in status 3 with the
    // file byte for byte as it was.
    const Case cases[] = {
        {"a JPEG", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\0", 11) + std::string(100, '\x7f'), 3},
        {"XML without description", "<?xml version=\"1.0\"?><notes><note>keep me</note></notes>", 3},
        {"entity bomb",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
         "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
         "<r>&h;</r>",
         3},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>", 3},
    };
    strcpy(m_.title, "Mine");
    for (const Case &c : cases) {
        put(c.bytes);
        EXPECT_EQ(write(3, 1), c.code) << c.what;
        EXPECT_EQ(contents(), c.bytes) << c.what;
    }
    // Something there that cannot be read whole is not replaced either.
    std::filesystem::remove(xmp_);
    // A folder at the sidecar's name gives status 4, distinct from the 3 for readable content that
    // is not XMP.
    ASSERT_TRUE(std::filesystem::create_directory(xmp_));
    EXPECT_EQ(write(3, 1), 4);
    EXPECT_TRUE(std::filesystem::is_directory(xmp_));
    // A pipe or a device at the name: refused at once, never written through.
    std::filesystem::remove(xmp_);
    // Opening a pipe for reading normally waits for a writer, and there is none here, so a
    // careless open would hang the test rather than fail it.
    ASSERT_EQ(mkfifo(xmp_.c_str(), 0600), 0);
    EXPECT_EQ(write(3, 1), 4);
    EXPECT_TRUE(std::filesystem::is_fifo(xmp_));
    // An empty file counts as none.
    std::filesystem::remove(xmp_);
    put("");
    EXPECT_EQ(write(3, 1), 0);
    EXPECT_NE(contents().find("<xmp:Rating>3</xmp:Rating>"), std::string::npos);
}

TEST(XmpParse, EmbeddedPackets)
{
    struct Case {
        const char *what;
        const char *inner;
        const char *title;
        int rating, label;
        std::vector<std::string> keywords;
    };
    // A rating of -1 stands for none found and a label of 0 for no label. Keywords already covered
    // by a path are dropped: Places and France vanish behind Places|France, and Beach stays. A
    // rating of 9 is passed over for the 2 in the next description, but an empty first title entry
    // is not replaced by the one after it.
    const Case cases[] = {
        {"keywords",
         "<rdf:Description><lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|France</rdf:li></rdf:Bag>"
         "</lr:hierarchicalSubject><dc:subject><rdf:Bag><rdf:li>Places</rdf:li><rdf:li>France</rdf:li>"
         "<rdf:li>Beach</rdf:li></rdf:Bag></dc:subject></rdf:Description>",
         "", -1, 0, {"Places|France", "Beach"}},
        {"negative rating", "<rdf:Description xmp:Rating=\"-1\"/>", "", -1, 0, {}},
        {"rating and label", "<rdf:Description xmp:Rating=\"3\"><xmp:Label>green</xmp:Label></rdf:Description>", "",
         3, 3, {}},
        {"later description rating", "<rdf:Description xmp:Rating=\"9\"/><rdf:Description xmp:Rating=\"2\"/>", "", 2, 0, {}},
        {"empty first entry",
         "<rdf:Description><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\"></rdf:li><rdf:li>Other</rdf:li>"
         "</rdf:Alt></dc:title></rdf:Description>",
         "", -1, 0, {}},
        {"first description wins",
         "<rdf:Description dc:title=\"Attr\"/><rdf:Description><dc:title>Second</dc:title></rdf:Description>", "Attr",
         -1, 0, {}},
        {"blank text", "<rdf:Description><dc:title> \n\t</dc:title></rdf:Description>", "", -1, 0, {}},
        {"entity kept unexpanded",
         "<rdf:Description><dc:title>A &amp; B</dc:title></rdf:Description>", "A & B", -1, 0, {}},
    };
    for (const Case &c : cases) {
        METADATA m;
        metadata_defaults(&m);
        // Both start at 7, a value no row expects, so a result that was left unwritten shows up as
        // a failure.
        int rating = 7, label = 7;
        const char *p = packet_with(c.inner);
        ASSERT_EQ(xmp_parse(p, strlen(p), &m, &rating, &label), 0) << c.what;
        EXPECT_STREQ(m.title, c.title) << c.what;
        EXPECT_EQ(rating, c.rating) << c.what;
        EXPECT_EQ(label, c.label) << c.what;
        EXPECT_EQ(std::vector<std::string>(m.keywords, m.keywords + m.keyword_count), c.keywords) << c.what;
    }
    METADATA m;
    metadata_defaults(&m);
    // Reading fills gaps: a title already in the record beats the packet's, while the empty city
    // is taken from it.
    strcpy(m.title, "Set");
    const char *p = packet_with("<rdf:Description dc:title=\"Theirs\" photoshop:City=\"Nice\"/>");
    ASSERT_EQ(xmp_parse(p, strlen(p), &m, nullptr, nullptr), 0);
    EXPECT_STREQ(m.title, "Set");
    EXPECT_STREQ(m.city, "Nice");
    int rating = 5;
    // A document without a description fails with 3 but still resets the rating to -1, so a caller
    // does not keep its old value of 5.
    EXPECT_EQ(xmp_parse("<a/>", 4, &m, &rating, nullptr), 3);
    EXPECT_EQ(rating, -1);
    EXPECT_EQ(xmp_parse("not xml", 7, &m, nullptr, nullptr), 3);
    EXPECT_EQ(xmp_parse(p, 0, &m, nullptr, nullptr), 1);
    EXPECT_EQ(xmp_parse(p, strlen(p), nullptr, nullptr, nullptr), 1);
}

TEST(XmpParse, Listing)
{
    // Covers each shape a property can have: attribute, list, plain text, structure, list of
    // structures, empty element and nested description. The nested title must not appear as a row
    // of its own.
    const char *p = packet_with(
        "<rdf:Description rdf:about=\"\" xmp:Rating=\"3\">"
        "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>"
        "<photoshop:City>Nice</photoshop:City>"
        "<dc:rights rdf:parseType=\"Resource\"><xmp:Label>x</xmp:Label></dc:rights>"
        "<dc:creator><rdf:Bag><rdf:li rdf:parseType=\"Resource\"><xmp:Label>y</xmp:Label></rdf:li></rdf:Bag></dc:creator>"
        "<dc:title/>"
        "<rdf:Description><dc:title>nested</dc:title></rdf:Description>"
        "</rdf:Description>");
    std::vector<std::pair<std::string, std::string>> rows;
    // The lambda captures nothing, so it can be passed as a plain function pointer; the vector
    // reaches it through the user argument.
    auto fn = [](const char *name, const char *value, void *user) {
        ((std::vector<std::pair<std::string, std::string>> *)user)->emplace_back(name, value);
    };
    ASSERT_EQ(xmp_list(p, strlen(p), fn, &rows), 0);
    // The comparison includes the order, which follows the packet, and rdf:about gets no row.
    std::vector<std::pair<std::string, std::string>> want = {
        {"xmp:Rating", "3"},
        {"dc:subject", "a, b"},
        {"photoshop:City", "Nice"},
        {"dc:rights", "(structure)"},
        {"dc:creator", "(list of structures)"},
        {"dc:title", ""},
        {"rdf:Description", "(structure)"},
    };
    EXPECT_EQ(rows, want);
    EXPECT_EQ(xmp_list(p, strlen(p), nullptr, nullptr), 1);
    EXPECT_EQ(xmp_list("<x/>", 4, fn, &rows), 3);
}
