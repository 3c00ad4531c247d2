/*
 * Checks camera profiles from JSON text to colour matrix: reading and writing files, matching them
 * to a camera body, deriving an RGB matrix, blending two matrices by white balance, and the store
 * that saves, finds and imports them. Results are codes: 0 success, 1 a bad argument or name, 2 no
 * such profile, 3 a file that cannot be read or written, 4 content that breaks the format. Read
 * tests start from one valid set of keys and change what a case is about. Store tests redirect the
 * settings folder and working directory first, because the store finds its folders through them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "camera/camera_profile.h"
#include "edit/wb_temp.h"
#include "log_capture.h"

namespace fs = std::filesystem;

namespace {

// The record comes from calloc, so it has to go back through free rather than delete.
struct ProfileFree {
    void operator()(CAMERA_PROFILE *p) const { free(p); }
};
using Profile = std::unique_ptr<CAMERA_PROFILE, ProfileFree>;

// Zeroed memory means empty names, unset has_ flags and zero matrices. The record lives on the
// heap because it holds one float for each look cell.
Profile new_profile()
{
    return Profile((CAMERA_PROFILE *)calloc(1, sizeof(CAMERA_PROFILE)));
}

// For example repeat("0.1", 3) gives "[0.1,0.1,0.1]", and a count of 0 gives "[]".
std::string repeat(const std::string &value, int n)
{
    std::string s = "[";
    for (int i = 0; i < n; i++)
        s += (i ? "," : "") + value;
    return s + "]";
}

// The cell count is passed apart from the hue count so that a test can make them disagree. Only
// the first cell varies, which is enough to probe the value range; the others stay at a harmless
// 0.5.
std::string look_json(int hues, int cells, const std::string &first_cell = "0")
{
    std::string arr = "[" + first_cell;
    for (int i = 1; i < cells; i++)
        arr += ",0.5";
    arr += "]";
    return "{\"hues\":" + std::to_string(hues) + ",\"chromas\":11,\"levels\":13,\"cells\":" + arr +
           "}";
}

// Nine numbers in row order: the fifth, 1.2184, is read back as xyz_cam[1][1].
const char *xyz_text = "[0.6461,-0.0907,-0.0882,-0.43,1.2184,0.2378,-0.0819,0.1944,0.5931]";

// A profile file made of the base keys with some replaced, added or dropped
// (a value of nullptr drops the key).
std::string profile_json(std::vector<std::pair<std::string, const char *>> changes)
{
    // Values are raw JSON text, so strings carry their own quotes and a case can give a key the
    // wrong type. The vector keeps the keys in a fixed order.
    std::vector<std::pair<std::string, std::string>> keys = {
        {"vrel_camera", "1"}, {"make", "\"Canon\""}, {"model", "\"EOS 30D\""}, {"xyz_cam", xyz_text}};
    for (auto &c : changes) {
        bool found = false;
        for (auto it = keys.begin(); it != keys.end(); ++it)
            if (it->first == c.first) {
                found = true;
                if (c.second)
                    it->second = c.second;
                else
                    keys.erase(it);
                // Erasing invalidates the iterator, so the search must end here.
                break;
            }
        // An unknown key with a value is appended; dropping a key that is not there does nothing.
        if (!found && c.second)
            keys.emplace_back(c.first, c.second);
    }
    std::string s = "{";
    for (size_t i = 0; i < keys.size(); i++)
        s += (i ? ",\"" : "\"") + keys[i].first + "\":" + keys[i].second;
    return s + "}";
}

void write_file(const fs::path &p, const std::string &text)
{
    // The unnamed stream closes at the end of the statement, so the file is complete before anyone
    // reads it.
    std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Temporary settings and resource folders for the store's operations.
class CameraStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/vrel-camera-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        old_cwd_ = fs::current_path();
        const char *x = getenv("XDG_CONFIG_HOME");
        // Unset and empty are different states of the variable; the flag lets teardown restore the
        // right one.
        had_xdg_ = x != nullptr;
        old_xdg_ = x ? x : "";
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        fs::create_directories(root_ / "work/data/cameras");
        // Shipped profiles are found in data/cameras relative to the working directory, so the
        // process moves into the temporary tree.
        fs::current_path(root_ / "work");
        shipped_ = root_ / "work/data/cameras";
        fs::create_directories(root_ / "src");
    }
    void TearDown() override
    {
        // The process has to leave the tree before it is deleted, or its working directory would
        // no longer exist.
        fs::current_path(old_cwd_);
        if (had_xdg_)
            setenv("XDG_CONFIG_HOME", old_xdg_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(root_);
    }
    // The settings folder's profile file of `name`, wherever the folder is.
    fs::path user_file(const std::string &name)
    {
        // The iterator throws when the config folder is missing, so something must have been saved
        // or imported before this is called.
        for (auto &e : fs::recursive_directory_iterator(root_ / "config"))
            if (e.path().filename() == name + ".vrel-camera")
                return e.path();
        return {};
    }
    std::vector<std::string> listed()
    {
        LIST l{};
        EXPECT_EQ(camera_profile_list(&l), 0);
        std::vector<std::string> out;
        // Names are copied into strings first, because list_empty then clears the nodes they are
        // read from.
        for (LIST_NODE *n = l.start; n; n = n->next)
            out.emplace_back((const char *)n->ptr);
        list_empty(&l);
        return out;
    }
    fs::path root_, old_cwd_, shipped_;
    bool had_xdg_ = false;
    std::string old_xdg_;
};

TEST(CameraProfileRead, KeyRules)
{
    // The range ends are probed from both sides: -4 is still accepted, while 4.01 is refused.
    std::string cells_ok = look_json(72, CAMERA_LOOK_CELLS, "-4");
    std::string cells_hi = look_json(72, CAMERA_LOOK_CELLS, "4.01");
    // Complete but for one cell, and below it a full cell list under a wrong hue count: either
    // mismatch must be refused.
    std::string cells_short = look_json(72, CAMERA_LOOK_CELLS - 1);
    std::string hues_bad = look_json(71, CAMERA_LOOK_CELLS);
    std::string gains_ok = repeat("0.1", 27), gains_low = "[0.09";
    // One gain of 0.09 followed by 26 ones makes the required 27, so the refusal can only come
    // from the range.
    for (int i = 1; i < 27; i++)
        gains_low += ",1";
    gains_low += "]";
    std::string gains_26 = repeat("1", 26), gains_high = repeat("10", 27);
    // The cases keep raw pointers into the strings above, so those strings have to outlive the
    // loop that uses them.
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, const char *>> changes;
        // Expected code: 0 accepted, 4 refused. For the version only numbers from 3 up are
        // refused, so 2.9, 0 and -7 pass, while a missing or text version does not.
        int code;
    } cases[] = {
        {"base", {}, 0},
        {"version 3", {{"vrel_camera", "3"}}, 4},
        {"version 2.9", {{"vrel_camera", "2.9"}}, 0},
        {"version 0", {{"vrel_camera", "0"}}, 0},
        {"version negative", {{"vrel_camera", "-7"}}, 0},
        {"version missing", {{"vrel_camera", nullptr}}, 4},
        {"version as text", {{"vrel_camera", "\"1\""}}, 4},
        {"no model", {{"model", nullptr}}, 4},
        {"empty model", {{"model", "\"\""}}, 4},
        {"numeric model", {{"model", "30"}}, 4},
        {"numeric make ignored", {{"make", "5"}}, 0},
        {"unknown key ignored", {{"colour", "\"blue\""}}, 0},
        {"no xyz_cam", {{"xyz_cam", nullptr}}, 4},
        {"short xyz_cam", {{"xyz_cam", "[1,0,0,0,1,0,0,0]"}}, 4},
        {"text in xyz_cam", {{"xyz_cam", "[1,0,0,0,1,0,0,0,\"1\"]"}}, 4},
        {"xyz_cam_a", {{"xyz_cam_a", xyz_text}}, 0},
        {"short xyz_cam_a", {{"xyz_cam_a", "[1]"}}, 4},
        {"shoulder_at_white 0", {{"shoulder_at_white", "0"}}, 0},
        {"shoulder_at_white 1", {{"shoulder_at_white", "1"}}, 0},
        {"shoulder_at_white 1.01", {{"shoulder_at_white", "1.01"}}, 4},
        {"shoulder_top 1", {{"shoulder_top", "1"}}, 4},
        {"shoulder_top 4", {{"shoulder_top", "4"}}, 0},
        {"shoulder_top text", {{"shoulder_top", "\"2\""}}, 4},
        {"toe_scale 0", {{"toe_scale", "0"}}, 4},
        {"toe_scale 4", {{"toe_scale", "4"}}, 0},
        {"toe_scale 4.5", {{"toe_scale", "4.5"}}, 4},
        {"tone gains 0.1", {{"tone_gains", gains_ok.c_str()}}, 0},
        {"tone gains 10", {{"tone_gains", gains_high.c_str()}}, 0},
        {"tone gain 0.09", {{"tone_gains", gains_low.c_str()}}, 4},
        {"26 tone gains", {{"tone_gains", gains_26.c_str()}}, 4},
        {"look cell -4", {{"look", cells_ok.c_str()}}, 0},
        {"look cell 4.01", {{"look", cells_hi.c_str()}}, 4},
        {"look short", {{"look", cells_short.c_str()}}, 4},
        {"look 71 hues", {{"look", hues_bad.c_str()}}, 4},
        {"look not an object", {{"look", "[]"}}, 4},
        {"style lower case", {{"picture_style", "\"fine detail\""}}, 0},
        {"style hyphen", {{"picture_style", "\"Fine-Detail\""}}, 0},
        {"style unknown", {{"picture_style", "\"Vivid\""}}, 4},
        {"style number", {{"picture_style", "131"}}, 4},
    };
    // The process id keeps test processes running side by side out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("vrel-cp-read-" + std::to_string(getpid()));
    fs::create_directories(dir);
    Profile p = new_profile();
    for (const Case &c : cases) {
        fs::path f = dir / "p.vrel-camera";
        write_file(f, profile_json(c.changes));
        // Starts from the defaults again so that nothing read in an earlier case carries over.
        camera_profile_defaults(p.get());
        EXPECT_EQ(camera_profile_read(f.c_str(), p.get()), c.code) << c.what;
    }
    fs::remove_all(dir);
}

TEST(CameraProfileRead, FieldsAndFailures)
{
    fs::path dir = fs::temp_directory_path() / ("vrel-cp-fields-" + std::to_string(getpid()));
    fs::create_directories(dir);
    Profile p = new_profile();
    // An overlong name is cut to 95 characters, not refused.
    std::string long_name(130, 'n');
    std::string name_json = "\"" + long_name + "\"";
    write_file(dir / "a.vrel-camera",
               profile_json({{"name", name_json.c_str()},
                             {"source", "\"lab\""},
                             {"xyz_cam_a", "[1,2,3,4,5,6,7,8,9]"},
                             {"picture_style", "\"fine_detail\""},
                             {"shoulder_top", "2.5"}}));
    camera_profile_defaults(p.get());
    ASSERT_EQ(camera_profile_read((dir / "a.vrel-camera").c_str(), p.get()), 0);
    EXPECT_EQ(std::string(p->name), long_name.substr(0, 95));
    EXPECT_STREQ(p->make, "Canon");
    EXPECT_STREQ(p->model, "EOS 30D");
    EXPECT_STREQ(p->source, "lab");
    EXPECT_FLOAT_EQ(p->xyz_cam[1][1], 1.2184f);
    EXPECT_EQ(p->has_xyz_cam_a, 1);
    // The seventh number lands in row 2, column 0, which confirms row order for the second matrix
    // as well.
    EXPECT_FLOAT_EQ(p->xyz_cam_a[2][0], 7.0f);
    // "fine_detail" with an underscore is accepted like the space and hyphen spellings, and is
    // stored as the numeric style code.
    EXPECT_EQ(p->picture_style, 136);
    EXPECT_FLOAT_EQ(p->shoulder_top, 2.5f);
    EXPECT_EQ(p->has_look, 0);

    // A file that breaks a rule after valid keys leaves the record as it was.
    write_file(dir / "b.vrel-camera",
               profile_json({{"model", "\"Other\""}, {"toe_scale", "9"}}));
    EXPECT_EQ(camera_profile_read((dir / "b.vrel-camera").c_str(), p.get()), 4);
    EXPECT_STREQ(p->model, "EOS 30D");

    write_file(dir / "c.vrel-camera", "{ not json");
    EXPECT_EQ(camera_profile_read((dir / "c.vrel-camera").c_str(), p.get()), 4);
    // A file that cannot be opened gives 3, while one that opens but does not parse gives 4.
    EXPECT_EQ(camera_profile_read((dir / "missing.vrel-camera").c_str(), p.get()), 3);
    // Over the 4 MiB cap: refused unread.
    write_file(dir / "d.vrel-camera", profile_json({}) + std::string(4194304, ' '));
    // Trailing spaces are legal JSON, so the content is valid and the size alone causes the
    // refusal; hence 3 and not 4.
    EXPECT_EQ(camera_profile_read((dir / "d.vrel-camera").c_str(), p.get()), 3);
    EXPECT_EQ(camera_profile_read(nullptr, p.get()), 1);
    EXPECT_EQ(camera_profile_read((dir / "a.vrel-camera").c_str(), nullptr), 1);
    fs::remove_all(dir);
}

TEST(CameraProfileWrite, RoundingKeysAndRoundTrip)
{
    fs::path dir = fs::temp_directory_path() / ("vrel-cp-write-" + std::to_string(getpid()));
    fs::create_directories(dir);
    Profile p = new_profile(), q = new_profile();
    snprintf(p->name, sizeof p->name, "Body");
    snprintf(p->model, sizeof p->model, "EOS 30D");
    // Treats the matrix as nine floats in a row. The first becomes 0.123457 and the last,
    // 0.123456789 * 9, becomes 1.111111 after rounding to six decimals.
    for (int i = 0; i < 9; i++)
        (&p->xyz_cam[0][0])[i] = 0.123456789f * (float)(i + 1);
    p->toe_scale = 1.23456789f;
    p->has_tone_gains = 1;
    for (float &g : p->tone_gains)
        g = 1.23456789f;
    p->has_look = 1;
    // Values cycle from -4.0 to 3.9 in steps of 0.1, inside the range the reader accepts. The
    // added 0.000049 is less than half of the fourth decimal, so -3.999951 rounds back to -4.
    for (int i = 0; i < CAMERA_LOOK_CELLS; i++)
        p->look[i] = (float)((i % 80) - 40) / 10.0f + 0.000049f;
    p->picture_style = 133;
    fs::path f = dir / "Body.vrel-camera";
    {
        LogCapture log(LOG_NOTICE);
        ASSERT_EQ(camera_profile_write(p.get(), f.c_str()), 0);
        EXPECT_TRUE(log.contains("camera profile saved: Body"));
    }
    std::string text = read_file(f);
    EXPECT_NE(text.find("\"vrel_camera\":\t1"), std::string::npos) << text.substr(0, 200);
    // Matrix values and toe_scale are written with six decimals, tone gains with four. "1.2346"
    // does not occur inside "1.234568", so finding it proves the shorter form.
    EXPECT_NE(text.find("0.123457"), std::string::npos);
    EXPECT_EQ(text.find("0.1234567"), std::string::npos);
    EXPECT_NE(text.find("1.234568"), std::string::npos);
    EXPECT_NE(text.find("1.2346"), std::string::npos);
    EXPECT_EQ(text.find("1.23457,"), std::string::npos);
    // Optional keys that are not set are left out, whereas an empty source is still written.
    EXPECT_EQ(text.find("shoulder_top"), std::string::npos);
    EXPECT_EQ(text.find("xyz_cam_a"), std::string::npos);
    EXPECT_NE(text.find("\"picture_style\":\t\"Faithful\""), std::string::npos);
    EXPECT_NE(text.find("\"source\":\t\"\""), std::string::npos);
    // Key order of the writer.
    std::vector<size_t> at;
    // The quotes keep a key from matching inside a longer one, such as xyz_cam in xyz_cam_a.
    for (const char *k : {"\"vrel_camera\"", "\"name\"", "\"make\"", "\"model\"", "\"source\"",
                          "\"xyz_cam\"", "\"picture_style\"", "\"toe_scale\"", "\"tone_gains\"",
                          "\"look\""})
        at.push_back(text.find(k));
    for (size_t i = 1; i < at.size(); i++)
        EXPECT_LT(at[i - 1], at[i]) << i;

    // Reading into a second record shows the rounded values come from the file and not from the
    // record that was written.
    camera_profile_defaults(q.get());
    ASSERT_EQ(camera_profile_read(f.c_str(), q.get()), 0);
    EXPECT_EQ(q->shoulder_top, 0.0f);
    EXPECT_FLOAT_EQ(q->toe_scale, 1.234568f);
    EXPECT_FLOAT_EQ(q->tone_gains[26], 1.2346f);
    EXPECT_FLOAT_EQ(q->xyz_cam[2][2], 1.111111f);
    EXPECT_EQ(q->has_look, 1);
    EXPECT_FLOAT_EQ(q->look[0], -4.0f);
    EXPECT_EQ(q->picture_style, 133);

    // A second matrix makes it version 2.
    p->has_xyz_cam_a = 1;
    p->has_look = 0;
    p->shoulder_top = 2;
    ASSERT_EQ(camera_profile_write(p.get(), f.c_str()), 0);
    text = read_file(f);
    EXPECT_NE(text.find("\"vrel_camera\":\t2"), std::string::npos);
    EXPECT_NE(text.find("\"shoulder_top\":\t2"), std::string::npos);
    // No temporary file may remain beside the profile after a successful write.
    EXPECT_FALSE(fs::exists(dir / "Body.vrel-camera.tmp"));

    {
        LogCapture log(LOG_ERR);
        // The parent folders do not exist, so the write fails with 3 and leaves an error in the
        // log.
        EXPECT_EQ(camera_profile_write(p.get(), (dir / "no/such/dir.vrel-camera").c_str()), 3);
        EXPECT_TRUE(log.contains("cannot write the camera profile"));
    }
    EXPECT_EQ(camera_profile_write(nullptr, f.c_str()), 1);
    EXPECT_EQ(camera_profile_write(p.get(), nullptr), 1);
    fs::remove_all(dir);
}

TEST(CameraProfile, NameMatching)
{
    // Case, spaces and hyphens are ignored, but the whole name has to agree: "Mark IV" does not
    // match "Mark IV 5D", and a leading make counts as part of the name. Names with nothing left
    // once separators are dropped, such as "--" and "  ", match nothing, not even each other.
    struct Case {
        const char *a, *b;
        int match;
    } cases[] = {
        {"Mark IV 5D", "mark-iv 5d", 1},
        {"Mark IV 5D", "Mark IV", 0},
        {"EOS 30D", "eos30d", 1},
        {"Canon EOS 30D", "EOS 30D", 0},
        {"--", "  ", 0},
        {"", "", 0},
        {"X-T3", "xt3", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(camera_name_matches(c.a, c.b), c.match) << c.a << " | " << c.b;
    EXPECT_EQ(camera_name_matches(nullptr, "a"), 0);
    EXPECT_EQ(camera_name_matches("a", nullptr), 0);
}

TEST(CameraProfile, ProfileMatchesCamera)
{
    Profile p = new_profile();
    // A profile with a make needs the camera's make to match too, so a null or empty one fails.
    // Without a make, its model may equal the camera's model alone, or make and model joined:
    // "Canon EOS 30D" matches Canon with EOS 30D, but not an empty make. A model that repeats its
    // own make also matches.
    struct Case {
        const char *pmake, *pmodel, *make, *model;
        int match;
    } cases[] = {
        {"Canon", "EOS 30D", "Canon", "EOS 30D", 1},
        {"Canon", "EOS 30D", "CANON", "eos-30d", 1},
        {"Canon", "EOS 30D", "Nikon", "EOS 30D", 0},
        {"Canon", "EOS 30D", nullptr, "EOS 30D", 0},
        {"Canon", "EOS 30D", "", "EOS 30D", 0},
        {"", "Canon EOS 30D", "Canon", "EOS 30D", 1},
        {"", "EOS 30D", "Nikon", "EOS 30D", 1},
        {"", "Canon EOS 30D", "", "EOS 30D", 0},
        {"", "EOS 30D", "Canon", "EOS 20D", 0},
        {"Canon", "Canon EOS 30D", "Canon", "EOS 30D", 1},
    };
    for (const Case &c : cases) {
        camera_profile_defaults(p.get());
        snprintf(p->make, sizeof p->make, "%s", c.pmake);
        snprintf(p->model, sizeof p->model, "%s", c.pmodel);
        // A null make is printed as "(null)" because streaming a null char pointer is undefined.
        EXPECT_EQ(camera_profile_matches(p.get(), c.make, c.model), c.match)
            << c.pmake << "/" << c.pmodel << " vs " << (c.make ? c.make : "(null)") << "/"
            << c.model;
    }
    EXPECT_EQ(camera_profile_matches(nullptr, "Canon", "EOS 30D"), 0);
}

TEST(CameraProfile, RgbCamIsNormalisedInverse)
{
    // The XYZ-to-sRGB matrix as camera matrix gives the identity.
    const float srgb[3][3] = {{3.2404542f, -1.5371385f, -0.4985314f},
                              {-0.969266f, 1.8760108f, 0.041556f},
                              {0.0556434f, -0.2040259f, 1.0572252f}};
    float out[3][4];
    // The camera matrix is multiplied by sRGB-to-XYZ, which here is its own inverse, so the
    // product is the identity before and after row scaling and inversion.
    ASSERT_EQ(camera_profile_rgb_cam(srgb, out), 0);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(out[i][j], i == j ? 1.0f : 0.0f, 1e-4f) << i << j;
        // The fourth column belongs to a fourth colour channel, which a three-row camera matrix
        // leaves at zero.
        EXPECT_EQ(out[i][3], 0.0f);
    }
    // Rows are normalised, so a camera of any gain maps white to white.
    const float cam[3][3] = {{0.6461f, -0.0907f, -0.0882f},
                             {-0.43f, 1.2184f, 0.2378f},
                             {-0.0819f, 0.1944f, 0.5931f}};
    ASSERT_EQ(camera_profile_rgb_cam(cam, out), 0);
    // A row sum of 1 means that equal input channels give equal output, so neutral stays neutral.
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(out[i][0] + out[i][1] + out[i][2], 1.0f, 1e-4f);

    // A row summing to zero after the conversion, and a singular matrix, fail.
    const float zero_row[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    // The third row sums to 0, and scaling it to 1 would divide by zero.
    EXPECT_EQ(camera_profile_rgb_cam(zero_row, out), 4);
    const float same_rows[3][3] = {{1, 1, 1}, {1, 1, 1}, {0, 0, 1}};
    // The row sums here are not zero, so the refusal comes from the inversion: two equal rows have
    // no inverse.
    EXPECT_EQ(camera_profile_rgb_cam(same_rows, out), 4);
    EXPECT_EQ(camera_profile_rgb_cam(nullptr, out), 1);
    EXPECT_EQ(camera_profile_rgb_cam(cam, nullptr), 1);
}

TEST(CameraProfile, InterpolateForWhiteBalance)
{
    Profile p = new_profile();
    const float d65[3][3] = {{0.6461f, -0.0907f, -0.0882f},
                             {-0.43f, 1.2184f, 0.2378f},
                             {-0.0819f, 0.1944f, 0.5931f}};
    const float a[3][3] = {{0.75f, -0.15f, -0.05f}, {-0.4f, 1.2f, 0.25f}, {-0.05f, 0.25f, 0.45f}};
    memcpy(p->xyz_cam, d65, sizeof d65);
    float out[3][3], t = -1;
    const float daylight[3] = {2.0f, 1.0f, 1.4f};
    // With a single matrix there is nothing to blend, so it comes back bit for bit and the
    // temperature is reported as 0.
    ASSERT_EQ(camera_profile_interpolate(p.get(), daylight, out, &t), 0);
    EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(memcmp(out, d65, sizeof d65), 0);

    memcpy(p->xyz_cam_a, a, sizeof a);
    p->has_xyz_cam_a = 1;
    snprintf(p->name, sizeof p->name, "Two");
    // Multipliers of 3000 K through a blend near illuminant A come back near 3000 K,
    // and the matrix is the blend at that temperature.
    struct Case {
        float temperature;
    } cases[] = {{3000}, {4500}, {6504}, {9000}};
    for (const Case &c : cases) {
        // The weight of the second matrix is linear in 1/T: the constants are 1/6504 and 1/2856 -
        // 1/6504. At 3000 K it is about 0.91, at 4500 K about 0.35, at 6504 K 0, and at 9000 K it
        // is negative and clamped to 0.
        float w = (1.0f / c.temperature - 0.00015375153f) / 0.00019638853f;
        w = std::min(1.0f, std::max(0.0f, w));
        WB_TEMP_FRAME f{};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                f.matrix[i][j] = a[i][j] * w + d65[i][j] * (1 - w);
        float mul[3];
        // Produces the multipliers a camera with this blended matrix would have at the given
        // temperature, so the interpolation has to recover that temperature from them.
        ASSERT_EQ(wb_temp_multipliers(&f, mul, c.temperature, 0), 0);
        ASSERT_EQ(camera_profile_interpolate(p.get(), mul, out, &t), 0);
        EXPECT_NEAR(t, c.temperature, c.temperature * 0.01f);
        // The estimate may be off by 1 percent, 30 K at 3000 K, so the weight is worked out again
        // from the returned temperature. Using the requested one would break the tight tolerance
        // below.
        float wt = std::min(1.0f, std::max(0.0f, (1.0f / t - 0.00015375153f) / 0.00019638853f));
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                EXPECT_NEAR(out[i][j], a[i][j] * wt + d65[i][j] * (1 - wt), 1e-5f);
    }

    // Multipliers the estimator cannot place fall back to daylight with a warning.
    LogCapture log(LOG_WARNING);
    // A zero multiplier gives no usable white. The call still succeeds, reporting 6504 K rather
    // than the 0 of a profile with one matrix.
    const float bad[3] = {0.0f, 1.0f, 1.0f};
    ASSERT_EQ(camera_profile_interpolate(p.get(), bad, out, &t), 0);
    EXPECT_EQ(t, 6504.0f);
    EXPECT_EQ(memcmp(out, d65, sizeof d65), 0);
    EXPECT_TRUE(log.contains("camera profile Two: no temperature from the white balance, using D65"));
    EXPECT_EQ(camera_profile_interpolate(nullptr, bad, out, &t), 1);
    EXPECT_EQ(camera_profile_interpolate(p.get(), nullptr, out, &t), 1);
    EXPECT_EQ(camera_profile_interpolate(p.get(), bad, nullptr, &t), 1);
}

TEST(CameraProfile, TextsAndStyles)
{
    const char *expect[] = {"no error", "bad camera profile name",
                            "there is no camera profile for that body",
                            "the camera profile could not be read or written",
                            "the camera profile is not in the expected format"};
    // The texts are indexed by result code 0 to 4; a code on either side gets the fallback text
    // instead of reading past the table.
    for (int i = 0; i < 5; i++)
        EXPECT_STREQ(camera_profile_strerror(i), expect[i]);
    EXPECT_STREQ(camera_profile_strerror(5), "unknown error");
    EXPECT_STREQ(camera_profile_strerror(-1), "unknown error");
    const char *styles[] = {"Standard", "Portrait",   "Landscape", "Neutral",
                            "Faithful", "Monochrome", "Auto",      "Fine Detail"};
    // Style codes run from 129 to 136 without gaps, and the values next to both ends give null.
    for (int i = 0; i < 8; i++)
        EXPECT_STREQ(camera_picture_style_name(129 + i), styles[i]);
    EXPECT_EQ(camera_picture_style_name(128), nullptr);
    EXPECT_EQ(camera_picture_style_name(137), nullptr);
    EXPECT_EQ(camera_picture_style_name(0), nullptr);
}

TEST_F(CameraStore, SaveLoadListDelete)
{
    Profile p = new_profile(), q = new_profile();
    snprintf(p->name, sizeof p->name, "My 30D");
    snprintf(p->model, sizeof p->model, "EOS 30D");
    p->xyz_cam[0][0] = p->xyz_cam[1][1] = p->xyz_cam[2][2] = 1;
    ASSERT_EQ(camera_profile_save(p.get()), 0);
    fs::path saved = user_file("My 30D");
    ASSERT_FALSE(saved.empty());
    // The saved copy must stay writable for its owner, so that it can be replaced later.
    EXPECT_EQ((fs::status(saved).permissions() & fs::perms::owner_write), fs::perms::owner_write);

    write_file(shipped_ / "Shipped.vrel-camera", profile_json({{"model", "\"EOS 5D\""}}));
    // The same stem as the saved profile with another model, so the model shows which folder was
    // read.
    write_file(shipped_ / "My 30D.vrel-camera", profile_json({{"model", "\"shadowed\""}}));
    write_file(shipped_ / ".vrel-camera", profile_json({}));  // no stem: not listed
    write_file(shipped_ / "x.vrel-camera.bak", profile_json({}));

    std::vector<std::string> names = listed();
    // The stem present in both folders is listed once, and the .bak file is ignored because its
    // name does not end in the profile extension.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "My 30D") << "the settings folder comes first";
    EXPECT_EQ(names[1], "Shipped");

    ASSERT_EQ(camera_profile_load("My 30D", q.get()), 0);
    EXPECT_STREQ(q->model, "EOS 30D") << "the user's copy shadows the shipped one";
    ASSERT_EQ(camera_profile_load("Shipped", q.get()), 0);
    // The shipped file has no name key, so the name is taken from the file's stem.
    EXPECT_STREQ(q->name, "Shipped");
    EXPECT_STREQ(q->model, "EOS 5D");
    // An acceptable name with no file gives 2, which sets it apart from the refused names below.
    EXPECT_EQ(camera_profile_load("Nothing", q.get()), 2);
    EXPECT_EQ(q->model[0], '\0') << "cleared first";

    // Dot names, separators, control characters and other reserved characters are refused with 1
    // by load and delete alike, before a path is made from them.
    struct Case {
        const char *name;
        int code;
    } bad[] = {{"", 1}, {".", 1}, {"..", 1}, {"a/b", 1}, {"a:b", 1}, {"tab\there", 1},
               {"q?", 1}, {"pipe|", 1}};
    for (const Case &c : bad) {
        EXPECT_EQ(camera_profile_load(c.name, q.get()), c.code) << c.name;
        EXPECT_EQ(camera_profile_delete(c.name), c.code) << c.name;
    }
    // One character more than the 95 a record's name keeps; here it is refused rather than cut.
    std::string long_name(96, 'x');
    EXPECT_EQ(camera_profile_load(long_name.c_str(), q.get()), 1);
    EXPECT_EQ(camera_profile_load(nullptr, q.get()), 1);
    EXPECT_EQ(camera_profile_load("x", nullptr), 1);
    snprintf(p->name, sizeof p->name, "a/b");
    EXPECT_EQ(camera_profile_save(p.get()), 1);
    EXPECT_EQ(camera_profile_save(nullptr), 1);
    snprintf(p->name, sizeof p->name, ".hidden");
    EXPECT_EQ(camera_profile_save(p.get()), 0) << "a leading dot is allowed";

    // Delete looks only in the settings folder, so a profile that exists just among the shipped
    // ones counts as not found.
    EXPECT_EQ(camera_profile_delete("Shipped"), 2) << "shipped profiles are never removed";
    EXPECT_TRUE(fs::exists(shipped_ / "Shipped.vrel-camera"));
    EXPECT_EQ(camera_profile_delete("My 30D"), 0);
    EXPECT_FALSE(fs::exists(saved));
    ASSERT_EQ(camera_profile_load("My 30D", q.get()), 0);
    EXPECT_STREQ(q->model, "shadowed") << "the shipped copy shows again";
    EXPECT_EQ(camera_profile_list(nullptr), 1);
}

TEST_F(CameraStore, FindByMakeAndModel)
{
    Profile p = new_profile();
    write_file(shipped_ / "canon.vrel-camera",
               profile_json({{"make", "\"Canon\""}, {"model", "\"EOS 30D\""}}));
    // With no make of its own, this profile matches through the joined text "Nikon D70", compared
    // without case.
    write_file(shipped_ / "joined.vrel-camera",
               profile_json({{"make", nullptr}, {"model", "\"Nikon D70\""}}));
    // An unreadable file must not stop the search: the Sony lookup below passes over it and still
    // ends with 2, not 4.
    write_file(shipped_ / "broken.vrel-camera", "{");
    ASSERT_EQ(camera_profile_find("Canon", "EOS 30D", p.get()), 0);
    EXPECT_STREQ(p->name, "canon");
    ASSERT_EQ(camera_profile_find("NIKON", "d70", p.get()), 0);
    EXPECT_STREQ(p->name, "joined");
    EXPECT_EQ(camera_profile_find("Sony", "EOS 30D", p.get()), 2);
    // The record is cleared when nothing matches, so the profile found before does not linger.
    EXPECT_EQ(p->name[0], '\0');
    EXPECT_EQ(camera_profile_find("Canon", "", p.get()), 2);
    EXPECT_EQ(camera_profile_find("Canon", nullptr, p.get()), 2);
    EXPECT_EQ(camera_profile_find("Canon", "EOS 30D", nullptr), 1);

    // A user profile of the same stem is the one read.
    Profile u = new_profile();
    // The name becomes the file's stem, so this one hides the shipped canon file during the
    // search.
    snprintf(u->name, sizeof u->name, "canon");
    snprintf(u->make, sizeof u->make, "Canon");
    snprintf(u->model, sizeof u->model, "EOS 30D");
    snprintf(u->source, sizeof u->source, "mine");
    u->xyz_cam[0][0] = 1;
    ASSERT_EQ(camera_profile_save(u.get()), 0);
    ASSERT_EQ(camera_profile_find("Canon", "EOS 30D", p.get()), 0);
    EXPECT_STREQ(p->source, "mine");
}

TEST_F(CameraStore, FindTakesFolderOrderBetweenMatches)
{
    Profile p = new_profile();
    // The temporary string lives until the whole statement ends, so the pointer taken from it
    // stays valid while the text is built.
    for (const char *stem : {"one", "two", "three"})
        write_file(shipped_ / (std::string(stem) + ".vrel-camera"),
                   profile_json({{"source", (std::string("\"") + stem + "\"").c_str()}}));
    std::string first;
    // Directory order is unspecified, so the expected winner is read from the folder itself;
    // sorting or assuming creation order would be wrong on some file systems.
    for (auto &e : fs::directory_iterator(shipped_)) {
        first = e.path().stem().string();
        break;
    }
    ASSERT_EQ(camera_profile_find("Canon", "EOS 30D", p.get()), 0);
    EXPECT_EQ(std::string(p->name), first);
}

TEST_F(CameraStore, Import)
{
    fs::path src = root_ / "src";
    write_file(src / "anything.vrel-camera", profile_json({{"name", "\"X\""}}));
    write_file(src / "stem-named.vrel-camera", profile_json({}));
    write_file(src / "slash.vrel-camera", profile_json({{"name", "\"a/b\""}}));
    write_file(src / "broken.vrel-camera", profile_json({{"toe_scale", "0"}}));
    // The last row is zero, so the file obeys the key rules but no RGB matrix can be derived from
    // it; import tests usability as well as format.
    write_file(src / "singular.vrel-camera",
               profile_json({{"xyz_cam", "[1,0,0,0,1,0,0,0,0]"}}));
    write_file(src / "ignored.json", profile_json({}));
    // Starting at -1 shows that the counters are really written.
    int imported = -1, refused = -1;
    LogCapture log(LOG_ERR);
    ASSERT_EQ(camera_profile_import(src.c_str(), &imported, &refused), 0);
    // Imported are "anything" and "stem-named"; refused are "slash", "broken" and "singular". The
    // .json file is in neither count.
    EXPECT_EQ(imported, 2);
    EXPECT_EQ(refused, 3);
    EXPECT_FALSE(user_file("X").empty()) << "saved under the profile's own name";
    EXPECT_TRUE(user_file("anything").empty());
    // Without a name key the stem serves as the profile's name.
    EXPECT_FALSE(user_file("stem-named").empty());
    EXPECT_TRUE(log.contains("camera profile " + (src / "broken.vrel-camera").string() +
                             " refused: not a profile this build can use"));
    EXPECT_TRUE(log.contains("camera profile " + (src / "singular.vrel-camera").string() +
                             " refused"));
    EXPECT_FALSE(log.contains("slash.vrel-camera")) << "an unsafe name is refused silently";

    EXPECT_EQ(camera_profile_import((root_ / "absent").c_str(), &imported, &refused), 3);
    // The counters are reset even when the folder cannot be opened, so the 2 and 3 from before do
    // not remain.
    EXPECT_EQ(imported, 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(camera_profile_import(nullptr, &imported, &refused), 1);
}

} // namespace
