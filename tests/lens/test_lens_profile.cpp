/*
 * These tests check how lens profiles are matched by name, scored, saved, loaded, listed, found
 * and applied to an edit. The name and score tests work on plain records in memory, while the
 * storage tests use a fixture that redirects the user's settings folder to a temporary one. There,
 * a record built in the test goes through the save call to a JSON file and comes back through
 * load, list, find or resolve, or a raw file is written by hand to reach the reader directly. The
 * fixture must set the environment variable and the application name before a profile call,
 * because the profile folder depends on both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <allegro5/allegro.h>

#include "lens/lens_profile.h"
#include "log_capture.h"

namespace fs = std::filesystem;

namespace {

// Points the user's settings folder at a private folder for each test.
class LensProfiles : public ::testing::Test {
protected:
    // Builds the private settings folder and makes folder_ the path where the profile calls are
    // expected to keep their files. The tests write and read there directly, so a different path
    // in the library would show up as missing files.
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-lens-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The old value is copied into old_ before setenv runs, since the pointer from getenv may
        // stop being valid once the variable changes.
        const char *old = getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        // Allegro may already be installed by an earlier test in the same process, so it is
        // installed here just when needed and is left installed afterwards.
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel-test");
        folder_ = dir_ + "/vantrel-test/lenses";
    }
    // Restores the variable as it was. An unset variable is removed again rather than set to an
    // empty text, which is why had_ is kept beside old_.
    void TearDown() override
    {
        if (had_)
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        // With an error code, remove_all reports a failure through ec instead of throwing out of
        // the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Writes a profile file without going through lens_profile_save, so a test can store text that
    // the save call would not produce. It creates the folder itself because no save may have run
    // yet.
    void put(const std::string &stem, const std::string &text)
    {
        fs::create_directories(folder_);
        std::ofstream(folder_ + "/" + stem + ".vrel-lens") << text;
    }
    // Returns the raw text of a stored profile; a missing file gives an empty string, so a later
    // search for a key fails.
    std::string read(const std::string &stem)
    {
        std::ifstream in(folder_ + "/" + stem + ".vrel-lens");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Returns the listed names in the order the library gives them. Callers that compare several
    // names must sort them or take that order as it comes.
    std::vector<std::string> listed()
    {
        LIST *l = new_generic_list(0);
        // EXPECT is used here because gtest's ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(lens_profile_list(l), LENS_PROFILE_OK);
        std::vector<std::string> names;
        for (LIST_NODE *n = l->start; n; n = n->next)
            names.emplace_back((const char *)n->ptr);
        // The names were copied into std::string above, so destroying the list does not affect the
        // result.
        list_destroy(&l);
        return names;
    }
    // Starts from the defaults, so fields a test does not set stay neutral. Texts too long for
    // their field are cut and still terminated by snprintf.
    static LENS_PROFILE profile(const char *name, const char *lens = "", const char *camera = "")
    {
        LENS_PROFILE p;
        lens_profile_defaults(&p);
        snprintf(p.name, sizeof p.name, "%s", name);
        snprintf(p.lens, sizeof p.lens, "%s", lens);
        snprintf(p.camera, sizeof p.camera, "%s", camera);
        return p;
    }

    // dir_ is the temporary root that teardown deletes, and folder_ is the profile folder inside
    // it.
    std::string dir_, folder_, old_;
    bool had_ = false;
};

std::unique_ptr<EDIT_PARAMS> edit()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    return e;
}

} // namespace

// Texts are split at punctuation and between letters and digits. The result is the lower of two
// shares, shared tokens and shared numbers, each measured against the side with fewer. For "f1.4"
// and "f1.8", 2 of 3 tokens give 66 and 1 of 2 numbers gives 50, so the answer is 50.
TEST(LensNames, Similarity)
{
    const std::string long_word(30, 'q');
    struct Case {
        const char *a, *b;
        int similarity;
    } cases[] = {
        {"ZX 24-70mm f/2.8 II", "Maker ZX 24-70mm F2.8 II", 100},
        {"ZX 24-105mm f/4", "ZX 24-70mm f/2.8 II", 33}, // 4 of 6 tokens, but 1 of 3 numbers
        {"ZX 24-70mm f/2.8", "zx 24 70MM F 2.8", 100},    // case and punctuation
        {"Super Takumar", "takumar SUPER lens", 100},     // no numbers: tokens only
        {"Macro", "Macro", 0},                            // one token never matches
        {"50", "50", 0},
        {"", "ZX 24-70mm", 0},
        {nullptr, "ZX 24-70mm", 0},
        {"ZX 24-70mm", nullptr, 0},
        {"Alpha Beta Gamma", "Alpha Delta Epsilon", 33},
        {"Alpha Beta 50", "Alpha Beta", 100}, // one side without numbers: tokens only
        {"f1.4", "f1.8", 50},                 // f, 1 shared; numbers 1 of 2
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(lens_name_similarity(c.a, c.b), c.similarity);
        // Swapping the names must not change the result.
        EXPECT_EQ(lens_name_similarity(c.b, c.a), c.similarity);
        // The yes-or-no match is the same similarity with a threshold of 60, so sharing the brand
        // and one number, as in the 33 case, is not enough.
        EXPECT_EQ(lens_name_matches(c.a, c.b), c.similarity >= 60 ? 1 : 0);
    }
    // Tokens keep 23 characters, so two long words equal in their first 23 match.
    std::string a = "Lens " + long_word, b = "lens " + long_word.substr(0, 23) + "zzz";
    EXPECT_EQ(lens_name_similarity(a.c_str(), b.c_str()), 100);
    // Only the first 32 tokens count: "t14" ends the 32nd, "t15" is cut off.
    std::string many = "a b";
    for (int i = 0; i < 40; i++)
        many += " t" + std::to_string(i);
    // "a" and "b" take two places and each "t" with its number takes two more, so 2 + 15 * 2 = 32
    // ends at "t14".
    EXPECT_EQ(lens_name_similarity("a b 14", many.c_str()), 100);
    // Here 2 of 3 tokens are still shared, but the number 15 is not among the kept ones, so the
    // number share of 0 decides.
    EXPECT_EQ(lens_name_similarity("a b 15", many.c_str()), 0);
}

// A condition the profile sets must fit or the score is 0; one left at its default is ignored. The
// scores behave like a sum: 1 for an empty profile, 4 more for the lens, 2 more for the focal
// length, and 3 more for camera and aperture together, which makes 10.
TEST(LensFit, Scores)
{
    LENS_PROFILE full;
    lens_profile_defaults(&full);
    strcpy(full.lens, "ZX 24-70mm f/2.8");
    strcpy(full.camera, "Body Mark 5");
    full.focal_min = 24;
    full.focal_max = 70;
    full.aperture_min = 2.8f;
    full.aperture_max = 22;
    LENS_PROFILE lens_only;
    lens_profile_defaults(&lens_only);
    strcpy(lens_only.lens, "ZX 24-70mm f/2.8");
    LENS_PROFILE open;
    lens_profile_defaults(&open);
    LENS_PROFILE long_end = open;
    // focal_max keeps its default, which leaves the upper end open: 200 fits and 50 does not.
    long_end.focal_min = 100;

    struct Case {
        const char *what;
        const LENS_PROFILE *p;
        const char *lens, *camera;
        float focal, aperture;
        int score;
    } cases[] = {
        {"everything fits", &full, "zx 24-70mm F2.8", "BODY mark 5", 50, 4, 10},
        {"unknown focal length", &full, "zx 24-70mm F2.8", "Body Mark 5", 0, 4, 0},
        {"unknown aperture", &full, "zx 24-70mm F2.8", "Body Mark 5", 50, 0, 0},
        {"focal below the range", &full, "zx 24-70mm F2.8", "Body Mark 5", 18, 4, 0},
        {"focal above the range", &full, "zx 24-70mm F2.8", "Body Mark 5", 85, 4, 0},
        {"aperture beyond the range", &full, "zx 24-70mm F2.8", "Body Mark 5", 50, 32, 0},
        {"range ends included", &full, "zx 24-70mm F2.8", "Body Mark 5", 70, 2.8f, 10},
        {"other camera", &full, "zx 24-70mm F2.8", "Other Thing 7", 50, 4, 0},
        {"other lens", &full, "ZX 24-105mm f/4", "Body Mark 5", 50, 4, 0},
        {"lens only", &lens_only, "ZX 24-70mm f/2.8", "anything", 0, 0, 5},
        {"empty profile", &open, nullptr, nullptr, 0, 0, 1},
        {"lower bound only, above it", &long_end, "x", "y", 200, 0, 3},
        {"lower bound only, below it", &long_end, "x", "y", 50, 0, 0},
        {"null profile", nullptr, "x", "y", 50, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lens_profile_matches(c.p, c.lens, c.camera, c.focal, c.aperture), c.score);
    }
}

TEST_F(LensProfiles, SaveWritesKeysInOrderAndLoadsBack)
{
    LENS_PROFILE p = profile("Zoom at home", "ZX 24-70mm f/2.8", "Body Mark 5");
    p.focal_min = 24;
    p.focal_max = 70.5f;
    p.aperture_max = 0.1f; // written without rounding: the float widened
    const float d[5] = {1.01f, -0.02f, 0.003f, 0, 0.5f}, t[6] = {1.0004f, 0.9998f, 0, 0.001f, 0, -0.002f},
                v[3] = {-0.4f, 0.2f, -0.05f};
    memcpy(p.correction.distortion, d, sizeof d);
    memcpy(p.correction.tca, t, sizeof t);
    memcpy(p.correction.vignetting, v, sizeof v);
    LogCapture log;
    ASSERT_EQ(lens_profile_save(&p), LENS_PROFILE_OK);
    EXPECT_TRUE(log.contains("lens profile saved: Zoom at home"));

    std::string text = read("Zoom at home");
    const char *keys[] = {"\"vrel_lens\":", "\"name\":",      "\"lens\":",       "\"camera\":",
                          "\"focal_min\":", "\"focal_max\":", "\"aperture_min\":", "\"aperture_max\":",
                          "\"distortion\":", "\"tca\":",      "\"vignetting\":"};
    // The search includes the opening quote, so "lens" is not found inside "vrel_lens". Adding 1
    // to the position lets the first key pass even at position 0.
    size_t at = 0;
    for (const char *k : keys) {
        size_t found = text.find(k);
        ASSERT_NE(found, std::string::npos) << k;
        EXPECT_GT(found + 1, at) << k << " out of order";
        at = found;
    }
    EXPECT_NE(text.find("\"vrel_lens\":\t1"), std::string::npos);
    EXPECT_NE(text.find("0.10000000149011612"), std::string::npos);
    // The mask drops the special mode bits and compares just the read, write and execute bits.
    EXPECT_EQ((fs::status(folder_ + "/Zoom at home.vrel-lens").permissions() & fs::perms::all),
              fs::perms(0644));

    LENS_PROFILE back;
    ASSERT_EQ(lens_profile_load("Zoom at home", &back), LENS_PROFILE_OK);
    // Comparing the raw bytes also covers the unused part of the text fields, so loading must
    // leave the same bytes there as the defaults do.
    EXPECT_EQ(memcmp(&back, &p, sizeof p), 0);
    EXPECT_EQ(listed(), std::vector<std::string>{"Zoom at home"});
}

TEST_F(LensProfiles, LoadReadsWhatTheFileHolds)
{
    // The stored name never overrides the file's own stem; short arrays and
    // elements that are not numbers keep the identity.
    put("mine", R"({"vrel_lens": 1, "name": "someone else", "lens": 5, "camera": "Body",
                    "focal_min": "24", "focal_max": 70, "distortion": [1.02, -0.1, 0.05],
                    "tca": [1.001, "x"], "vignetting": [-0.3, 0.1, 0.2, 9], "extra": true})");
    LENS_PROFILE p;
    ASSERT_EQ(lens_profile_load("mine", &p), LENS_PROFILE_OK);
    EXPECT_STREQ(p.name, "mine");
    EXPECT_STREQ(p.lens, "");
    EXPECT_STREQ(p.camera, "Body");
    // The file holds "24" as text, which is not converted, so the bound stays at its default of 0.
    EXPECT_EQ(p.focal_min, 0);
    EXPECT_EQ(p.focal_max, 70);
    // Distortion takes its three given terms and keeps 0 for the rest. The second tca element is a
    // text, so it stays at the identity value 1, and the fourth vignetting value is ignored.
    const float d[5] = {1.02f, -0.1f, 0.05f, 0, 0}, t[6] = {1.001f, 1, 0, 0, 0, 0}, v[3] = {-0.3f, 0.1f, 0.2f};
    EXPECT_EQ(memcmp(p.correction.distortion, d, sizeof d), 0);
    EXPECT_EQ(memcmp(p.correction.tca, t, sizeof t), 0);
    EXPECT_EQ(memcmp(p.correction.vignetting, v, sizeof v), 0);

    // Texts are cut to 95 characters.
    put("long", "{\"vrel_lens\":0.5,\"lens\":\"" + std::string(200, 'L') + "\"}");
    // A version of 0.5 is accepted too; the check refuses 2 but not fractions below it.
    ASSERT_EQ(lens_profile_load("long", &p), LENS_PROFILE_OK);
    EXPECT_EQ(strlen(p.lens), 95u);
}

TEST_F(LensProfiles, LoadRefusals)
{
    put("newer", R"({"vrel_lens": 2})");
    put("almost two", R"({"vrel_lens": 1.99})");
    put("unversioned", R"({"name": "x"})");
    put("text version", R"({"vrel_lens": "1"})");
    put("not json", "vrel_lens = 1");
    put("array", "[1]");
    // This is well-formed JSON with a valid version, so the refusal comes from its size, reported
    // as a read error and not as a format error.
    put("huge", "{\"vrel_lens\":1,\"lens\":\"" + std::string(70000, 'x') + "\"}");
    struct Case {
        const char *name;
        int code;
    } cases[] = {
        {"newer", LENS_PROFILE_FORMAT},   {"almost two", LENS_PROFILE_OK}, {"unversioned", LENS_PROFILE_FORMAT},
        {"text version", LENS_PROFILE_FORMAT}, {"not json", LENS_PROFILE_FORMAT}, {"array", LENS_PROFILE_FORMAT},
        {"huge", LENS_PROFILE_IO},        {"missing", LENS_PROFILE_NOT_FOUND}, {"", LENS_PROFILE_BAD_NAME},
        {"..", LENS_PROFILE_BAD_NAME},    {"a/b", LENS_PROFILE_BAD_NAME},  {nullptr, LENS_PROFILE_BAD_NAME},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        LENS_PROFILE p;
        // The filler bytes reveal a load that returns an error without touching the record.
        memset(&p, 0x55, sizeof p);
        EXPECT_EQ(lens_profile_load(c.name, &p), c.code);
        if (c.code != LENS_PROFILE_OK) {
            LENS_PROFILE clean;
            lens_profile_defaults(&clean);
            EXPECT_EQ(memcmp(&p, &clean, sizeof p), 0) << "the record is cleared first";
        }
    }
    EXPECT_EQ(lens_profile_load("newer", nullptr), LENS_PROFILE_BAD_NAME);
}

TEST_F(LensProfiles, NamesSaveDeleteAndList)
{
    const std::string ok95(95, 'n'), long96(96, 'n');
    struct Case {
        std::string name;
        int code;
    } cases[] = {
        {"Lens 1", LENS_PROFILE_OK}, {ok95, LENS_PROFILE_OK},    {long96, LENS_PROFILE_BAD_NAME},
        {"", LENS_PROFILE_BAD_NAME}, {".", LENS_PROFILE_BAD_NAME}, {"..", LENS_PROFILE_BAD_NAME},
        {"tab\there", LENS_PROFILE_BAD_NAME},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LENS_PROFILE p = profile("");
        // Copied with memcpy and not through profile(), because snprintf would shorten an overlong
        // name into one that may be accepted. A name that fills the array is left without a
        // terminator, and the save call must refuse it.
        memcpy(p.name, c.name.c_str(), std::min(c.name.size(), sizeof p.name));
        EXPECT_EQ(lens_profile_save(&p), c.code);
    }
    for (const char *bad : {"a\"b", "a*b", "a/b", "a:b", "a<b", "a>b", "a?b", "a\\b", "a|b"}) {
        LENS_PROFILE p = profile(bad);
        EXPECT_EQ(lens_profile_save(&p), LENS_PROFILE_BAD_NAME) << bad;
    }
    EXPECT_EQ(lens_profile_save(nullptr), LENS_PROFILE_BAD_NAME);

    // Only ".vrel-lens" files are listed; folders of that name are not.
    std::ofstream(folder_ + "/notes.txt") << "x";
    fs::create_directories(folder_ + "/folder.vrel-lens");
    std::vector<std::string> names = listed();
    // The listing order is not part of what is tested, so the names are sorted; "L" comes before
    // "n".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Lens 1", ok95}));
    EXPECT_EQ(lens_profile_list(nullptr), LENS_PROFILE_BAD_NAME);

    LENS_PROFILE p = profile("Lens 1");
    EXPECT_EQ(lens_profile_delete(&p), LENS_PROFILE_OK);
    EXPECT_EQ(lens_profile_delete(&p), LENS_PROFILE_NOT_FOUND);
    LENS_PROFILE bad = profile("a/b");
    EXPECT_EQ(lens_profile_delete(&bad), LENS_PROFILE_BAD_NAME);
    EXPECT_EQ(lens_profile_delete(nullptr), LENS_PROFILE_BAD_NAME);
    EXPECT_EQ(listed(), std::vector<std::string>{ok95});
}

// Two profiles with the same lens name tie at one score, and the winner must be the one listed
// first. The test reads the listing to learn that order, since saving "first" before "second" does
// not settle it.
TEST_F(LensProfiles, FindTakesTheBestAndTheFirstAmongEquals)
{
    LENS_PROFILE a = profile("first", "ZX 24-70mm f/2.8"), b = profile("second", "ZX 24-70mm f/2.8");
    a.correction.vignetting[0] = -0.1f;
    b.correction.vignetting[0] = -0.2f;
    ASSERT_EQ(lens_profile_save(&a), LENS_PROFILE_OK);
    ASSERT_EQ(lens_profile_save(&b), LENS_PROFILE_OK);
    // An unreadable profile must not stop the search, so one is left in the folder for the whole
    // test.
    put("broken", "{");
    std::vector<std::string> order;
    for (const std::string &n : listed())
        if (n != "broken")
            order.push_back(n);
    ASSERT_EQ(order.size(), 2u);

    LENS_PROFILE out;
    ASSERT_EQ(lens_profile_find("ZX 24-70mm F2.8", "Body", &out, 35, 4), LENS_PROFILE_OK);
    EXPECT_EQ(std::string(out.name), order[0]);
    // The vignetting value shows that the correction belongs to the same profile as the name.
    EXPECT_EQ(out.correction.vignetting[0], order[0] == "first" ? -0.1f : -0.2f);

    // A higher score wins wherever it is listed.
    LENS_PROFILE c = profile("zoom on body", "ZX 24-70mm f/2.8", "Body Mark 5");
    c.focal_min = 24;
    c.focal_max = 70;
    ASSERT_EQ(lens_profile_save(&c), LENS_PROFILE_OK);
    // The new profile adds a camera and a focal range to the same lens name, so it outscores the
    // lens-only ones, which stay at 5.
    ASSERT_EQ(lens_profile_find("ZX 24-70mm F2.8", "Body Mark 5", &out, 35, 4), LENS_PROFILE_OK);
    EXPECT_STREQ(out.name, "zoom on body");
    EXPECT_EQ(out.focal_max, 70);

    // Nothing fits: the output is the cleared record.
    memset(&out, 0x55, sizeof out);
    EXPECT_EQ(lens_profile_find("Other 85mm f/1.8", "Body", &out, 85, 2), LENS_PROFILE_NOT_FOUND);
    LENS_PROFILE clean;
    lens_profile_defaults(&clean);
    EXPECT_EQ(memcmp(&out, &clean, sizeof out), 0);
    EXPECT_EQ(lens_profile_find("x", "y", nullptr, 1, 1), LENS_PROFILE_BAD_NAME);
}

TEST_F(LensProfiles, ResolvePrefersOwnProfiles)
{
    LENS_PROFILE p = profile("A rather long profile name", "ZX 24-70mm f/2.8", "Body Mark 5");
    p.correction.distortion[2] = 0.03f;
    ASSERT_EQ(lens_profile_save(&p), LENS_PROFILE_OK);

    EDIT_LENS out;
    char name[8];
    ASSERT_EQ(lens_profile_resolve("Maker", "Body Mark 5", "ZX 24-70mm f/2.8", &out, name, sizeof name, 50, 4),
              LENS_PROFILE_OK);
    EXPECT_EQ(memcmp(&out, &p.correction, sizeof out), 0);
    // The buffer of 8 holds 7 characters and the terminator.
    EXPECT_STREQ(name, "A rathe");
    // Without a name buffer the correction still comes out.
    memset(&out, 0, sizeof out);
    ASSERT_EQ(lens_profile_resolve("Maker", "Body Mark 5", "ZX 24-70mm f/2.8", &out, nullptr, 0, 50, 4),
              LENS_PROFILE_OK);
    EXPECT_EQ(out.distortion[2], 0.03f);

    // No own profile and no lens name: nothing found, identity and an empty name.
    strcpy(name, "junk");
    EXPECT_EQ(lens_profile_resolve("Maker", "Body", "", &out, name, sizeof name, 50, 4), LENS_PROFILE_NOT_FOUND);
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(edit_lens_is_identity(&out));
    EXPECT_EQ(out.distortion[0], 1);
    EXPECT_EQ(lens_profile_resolve("Maker", "Body", "ZX", nullptr, name, sizeof name, 50, 4), LENS_PROFILE_BAD_NAME);
}

TEST(LensApply, CopiesNamesAndClamps)
{
    auto e = edit();
    EDIT_LENS l;
    edit_lens_defaults(&l);
    l.distortion[2] = 0.02f;
    l.vignetting[0] = 9; // beyond the edit's range
    const std::string long_name(120, 'p');
    lens_profile_apply(&l, long_name.c_str(), e.get());
    EXPECT_EQ(e->lens.distortion[2], 0.02f);
    // The value 9 is limited to 4 while being copied; l itself is not what the edit stores.
    EXPECT_EQ(e->lens.vignetting[0], 4);
    EXPECT_EQ(std::string(e->lens_profile_name), long_name.substr(0, 95));

    // A null name clears the stored one, so the long name from the call before does not remain.
    lens_profile_apply(&l, nullptr, e.get());
    EXPECT_STREQ(e->lens_profile_name, "");

    auto before = *e;
    lens_profile_apply(nullptr, "x", e.get());
    // A null correction leaves the whole edit as it was, so the name "x" is not stored either.
    EXPECT_EQ(memcmp(&before, e.get(), sizeof before), 0);
    lens_profile_apply(&l, "x", nullptr);
}

TEST(LensProfileTexts, Strerror)
{
    // Plain numbers are used instead of the constants, which pins each code to its text; 5 and -1
    // lie just outside the known range on either side.
    EXPECT_STREQ(lens_profile_strerror(0), "no error");
    EXPECT_STREQ(lens_profile_strerror(1), "bad lens profile name");
    EXPECT_STREQ(lens_profile_strerror(2), "no lens profile matches");
    EXPECT_STREQ(lens_profile_strerror(3), "the lens profile could not be read or written");
    EXPECT_STREQ(lens_profile_strerror(4), "the lens profile is not in the expected format");
    EXPECT_STREQ(lens_profile_strerror(5), "unknown error");
    EXPECT_STREQ(lens_profile_strerror(-1), "unknown error");
}
