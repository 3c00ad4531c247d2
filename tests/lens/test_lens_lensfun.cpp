#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "lens/lens_lensfun.h"
#include "lens/lens_profile.h"
#include "log_capture.h"
#include "raw/raw_open.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

const std::string real_db = std::string(VREL_TEST_FETCH_DIR) + "/liblensfun-data-v1/usr/share/lensfun/version_1";

// Two made-up lenses for the models the real database has no clean example
// of: the PTLENS example values and a POLY5 calibration.
const char *synthetic_xml = R"(<lensdatabase version="1">
    <mount><name>Testar Mount</name></mount>
    <lens>
        <maker>Testar</maker>
        <model>Testar Probe 35mm f/2 PT</model>
        <mount>Testar Mount</mount>
        <cropfactor>1</cropfactor>
        <calibration>
            <distortion model="ptlens" focal="35" a="0.01" b="-0.02" c="0.005"/>
        </calibration>
    </lens>
    <lens>
        <maker>Testar</maker>
        <model>Testar Probe 50mm f/2 Five</model>
        <mount>Testar Mount</mount>
        <cropfactor>1</cropfactor>
        <calibration>
            <distortion model="poly5" focal="50" k1="-0.03" k2="0.004"/>
        </calibration>
    </lens>
</lensdatabase>
)";

// The extra database folder: the real database's files and the made-up
// lenses. Made once per process, before the first lookup; empty when the
// real database was not fetched.
const std::string &extra_folder()
{
    static std::string folder = [] {
        if (!fs::is_directory(real_db))
            return std::string();
        char tmpl[] = "/tmp/vrel-lensfun-XXXXXX";
        if (!mkdtemp(tmpl))
            return std::string();
        std::string dir = tmpl;
        for (const auto &entry : fs::directory_iterator(real_db))
            if (entry.path().extension() == ".xml")
                fs::create_symlink(entry.path(), dir + "/" + entry.path().filename().string());
        std::ofstream(dir + "/testar.xml") << synthetic_xml;
        static std::string keep = dir;
        atexit([] {
            std::error_code ec;
            fs::remove_all(keep, ec);
        });
        return dir;
    }();
    lens_lensfun_configure(folder.c_str(), 0);
    return folder;
}

#define NEED_DATABASE()                                                                                        \
    do {                                                                                                       \
        if (extra_folder().empty())                                                                            \
            VREL_SKIP_UNFETCHED("liblensfun-data-v1");                                              \
    } while (0)

std::string text_of(xmlNode *n)
{
    xmlChar *c = xmlNodeGetContent(n);
    std::string s = c ? (const char *)c : "";
    xmlFree(c);
    return s;
}

std::map<std::string, double> attributes(xmlNode *n)
{
    std::map<std::string, double> out;
    for (xmlAttr *a = n->properties; a; a = a->next) {
        xmlChar *v = xmlNodeListGetString(n->doc, a->children, 1);
        out[(const char *)a->name] = atof((const char *)v);
        xmlFree(v);
    }
    return out;
}

std::string model_attr(xmlNode *n)
{
    xmlChar *v = xmlGetProp(n, (const xmlChar *)"model");
    std::string s = v ? (const char *)v : "";
    xmlFree(v);
    return s;
}

// One calibration entry of the XML file: the lens of that model and crop
// factor, the entry of that kind at that focal length (and, for vignetting,
// that aperture at the distance of 10 the lookup uses).
struct XmlCalib {
    bool found = false;
    std::string model;
    std::map<std::string, double> terms;
};

XmlCalib xml_calibration(const std::string &file, const std::string &lens, double crop, const char *kind,
                         double focal, double aperture = 0)
{
    XmlCalib out;
    xmlDoc *doc = xmlReadFile((real_db + "/" + file).c_str(), nullptr, XML_PARSE_NONET);
    if (!doc)
        return out;
    for (xmlNode *l = xmlDocGetRootElement(doc)->children; l && !out.found; l = l->next) {
        if (l->type != XML_ELEMENT_NODE || strcmp((const char *)l->name, "lens") != 0)
            continue;
        bool named = false, cropped = false;
        xmlNode *calibration = nullptr;
        for (xmlNode *c = l->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            std::string tag = (const char *)c->name;
            if (tag == "model" && !xmlHasProp(c, (const xmlChar *)"lang"))
                named = text_of(c) == lens;
            else if (tag == "cropfactor")
                cropped = std::fabs(atof(text_of(c).c_str()) - crop) < 1e-4;
            else if (tag == "calibration")
                calibration = c;
        }
        if (!named || !cropped || !calibration)
            continue;
        for (xmlNode *c = calibration->children; c && !out.found; c = c->next) {
            if (c->type != XML_ELEMENT_NODE || strcmp((const char *)c->name, kind) != 0)
                continue;
            auto a = attributes(c);
            if (std::fabs(a["focal"] - focal) > 1e-4)
                continue;
            if (strcmp(kind, "vignetting") == 0 &&
                (std::fabs(a["aperture"] - aperture) > 1e-4 || std::fabs(a["distance"] - 10) > 1e-4))
                continue;
            out.found = true;
            out.model = model_attr(c);
            out.terms = a;
        }
    }
    xmlFreeDoc(doc);
    return out;
}

// The correction an XML entry stands for; attributes missing from the file
// take lensfun's defaults (1 for kr, kb, vr, vb; else 0).
EDIT_LENS expected_from_xml(const XmlCalib &dist, const XmlCalib &tca, const XmlCalib &vig)
{
    EDIT_LENS e;
    edit_lens_defaults(&e);
    auto get = [](const XmlCalib &c, const char *k, double fallback) {
        auto it = c.terms.find(k);
        return it == c.terms.end() ? fallback : it->second;
    };
    if (dist.found && dist.model == "ptlens") {
        double a = get(dist, "a", 0), b = get(dist, "b", 0), c = get(dist, "c", 0);
        float d[5] = {(float)(1 - a - b - c), (float)c, (float)b, (float)a, 0};
        memcpy(e.distortion, d, sizeof d);
    } else if (dist.found && dist.model == "poly3") {
        double k1 = get(dist, "k1", 0);
        float d[5] = {(float)(1 - k1), 0, (float)k1, 0, 0};
        memcpy(e.distortion, d, sizeof d);
    }
    if (tca.found && tca.model == "linear") {
        e.tca[0] = (float)get(tca, "kr", 1);
        e.tca[1] = (float)get(tca, "kb", 1);
    } else if (tca.found && tca.model == "poly3") {
        const char *keys[6] = {"vr", "vb", "cr", "cb", "br", "bb"};
        for (int i = 0; i < 6; i++)
            e.tca[i] = (float)get(tca, keys[i], i < 2 ? 1 : 0);
    }
    if (vig.found)
        for (int i = 0; i < 3; i++)
            e.vignetting[i] = (float)get(vig, ("k" + std::to_string(i + 1)).c_str(), 0);
    return e;
}

void expect_near(const EDIT_LENS &got, const EDIT_LENS &want)
{
    for (int i = 0; i < 5; i++)
        EXPECT_NEAR(got.distortion[i], want.distortion[i], 1e-6) << "distortion " << i;
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(got.tca[i], want.tca[i], 1e-6) << "tca " << i;
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(got.vignetting[i], want.vignetting[i], 1e-6) << "vignetting " << i;
}

} // namespace

TEST(Lensfun, VersionAndAvailability)
{
    EXPECT_EQ(lens_lensfun_available(), 1);
    EXPECT_STREQ(lens_lensfun_version(), "0.3.3"); // Debian 12's library
    EXPECT_EQ(lens_lensfun_version(), lens_lensfun_version());
}

TEST(Lensfun, RealLensesMapToTheirXmlCalibrations)
{
    NEED_DATABASE();
    struct Case {
        const char *file, *make, *model, *lens;
        double crop;
        float focal, aperture;
        bool dist, tca, vig; // which calibrations the lens has at that point
    } cases[] = {
        // PTLENS distortion, POLY3 TCA; the full-frame body picks the
        // full-frame entry over the APS-C one of the same name.
        {"slr-canon.xml", "Canon", "Canon EOS 5D Mark III", "Canon EF 24-105mm f/4L IS USM", 1, 24, 0, true, true,
         false},
        // POLY3 distortion, POLY3 TCA and vignetting at f/4.
        {"mil-canon.xml", "Canon", "Canon EOS M", "Canon EF-M 22mm f/2 STM", 1.613, 22, 4, true, true, true},
        // PTLENS with all three terms, LINEAR TCA.
        {"mil-sony.xml", "Sony", "NEX-C3", "E 24mm f/1.8 ZA", 1.534, 24, 0, true, true, false},
        // Vignetting only; the body is found by the loose camera search.
        {"mil-nikon.xml", "Nikon", "Z 6", "NIKKOR Z 70-200mm f/2.8 VR S", 1.0, 70, 4, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lens);
        XmlCalib dist = xml_calibration(c.file, c.lens, c.crop, "distortion", c.focal);
        XmlCalib tca = xml_calibration(c.file, c.lens, c.crop, "tca", c.focal);
        XmlCalib vig = xml_calibration(c.file, c.lens, c.crop, "vignetting", c.focal, c.aperture);
        ASSERT_EQ(dist.found, c.dist);
        ASSERT_EQ(tca.found, c.tca);
        ASSERT_EQ(vig.found, c.vig);
        EDIT_LENS out;
        char name[128] = "junk";
        ASSERT_EQ(lens_lensfun_find(c.make, c.model, c.lens, &out, name, sizeof name, c.focal, c.aperture), 0);
        EXPECT_STREQ(name, c.lens);
        expect_near(out, expected_from_xml(dist, tca, vig));
    }
    // A lens with only vignetting needs the aperture.
    EDIT_LENS out;
    EXPECT_EQ(lens_lensfun_find("Nikon", "Z 6", "NIKKOR Z 70-200mm f/2.8 VR S", &out, nullptr, 0, 70, 0), 2);
    EXPECT_TRUE(edit_lens_is_identity(&out));
}

TEST(Lensfun, ModelMapping)
{
    NEED_DATABASE();
    struct Case {
        const char *lens;
        float focal;
        EDIT_LENS want;
    } cases[] = {
        {"Testar Probe 35mm f/2 PT", 35, {{1.005f, 0.005f, -0.02f, 0.01f, 0}, {1, 1, 0, 0, 0, 0}, {0, 0, 0}}},
        {"Testar Probe 50mm f/2 Five", 50, {{1, 0, -0.03f, 0, 0.004f}, {1, 1, 0, 0, 0, 0}, {0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lens);
        EDIT_LENS out;
        char name[8];
        ASSERT_EQ(lens_lensfun_find(nullptr, nullptr, c.lens, &out, name, sizeof name, c.focal, 2.8f), 0);
        EXPECT_STREQ(name, "Testar "); // cut to the buffer
        expect_near(out, c.want);
    }
}

TEST(Lensfun, NothingFound)
{
    NEED_DATABASE();
    EDIT_LENS out;
    char name[32];
    struct Case {
        const char *what, *lens;
        float focal;
    } cases[] = {
        {"no focal length", "Canon EF 24-105mm f/4L IS USM", 0},
        {"negative focal length", "Canon EF 24-105mm f/4L IS USM", -5},
        {"no lens name", "", 24},
        {"null lens name", nullptr, 24},
        {"unknown lens", "Qwzx Blorp 13mm f/9", 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        memset(&out, 0, sizeof out);
        strcpy(name, "junk");
        EXPECT_EQ(lens_lensfun_find("Canon", "Canon EOS 5D Mark III", c.lens, &out, name, sizeof name, c.focal, 4), 2);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(out.distortion[0], 1);
        EXPECT_TRUE(edit_lens_is_identity(&out));
    }
    EXPECT_EQ(lens_lensfun_find("Canon", "x", "Canon EF 24-105mm f/4L IS USM", nullptr, name, sizeof name, 24, 4), 1);

    // lensfun's loose answer to a shortened name is another lens, whose
    // numbers differ: refused, with the debug line.
    LogCapture log;
    EXPECT_EQ(lens_lensfun_find(nullptr, nullptr, "Canon EF 24-105mm", &out, name, sizeof name, 24, 4), 2);
    EXPECT_TRUE(log.contains("lensfun: 'Canon EF 24-105mm' answered 'Canon EF 24mm f/2.8', which is not the same lens"))
        << log.text();
}

TEST(Lensfun, StrictStillSearchesTheLensWithoutABody)
{
    NEED_DATABASE();
    lens_lensfun_configure(extra_folder().c_str(), 1);
    EDIT_LENS out;
    int code = lens_lensfun_find("Nobody", "Unknown Body 9000", "Canon EF 24-105mm f/4L IS USM", &out, nullptr, 0, 24, 0);
    lens_lensfun_configure(extra_folder().c_str(), 0);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(edit_lens_is_identity(&out));
}

TEST(Lensfun, ResolveFallsBackToTheDatabase)
{
    NEED_DATABASE();
    // With no settings folder there are no own profiles to find.
    EDIT_LENS out;
    char name[64];
    ASSERT_EQ(lens_profile_resolve("Canon", "Canon EOS M", "Canon EF-M 22mm f/2 STM", &out, name, sizeof name, 22, 0),
              0);
    EXPECT_STREQ(name, "Canon EF-M 22mm f/2 STM");
    EXPECT_NEAR(out.distortion[2], -0.00018f, 1e-7);
}

// An older Canon body names its lens only in the maker notes: the name read
// from the file is the one looked up, and lensfun's entry for it is found.
TEST(Lensfun, TheMakerNotesLensOfAnOlderCanonIsLookedUp)
{
    NEED_DATABASE();
    const std::string cr2 = std::string(VREL_TEST_FETCH_DIR) + "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    RAW_INFO info;
    ASSERT_EQ(raw_read_info(cr2.c_str(), &info), RAW_OK);
    EXPECT_STREQ(info.make, "Canon");
    EXPECT_STREQ(info.model, "EOS 30D");
    EXPECT_STREQ(info.lens, "EF-S 18-55mm f/3.5-5.6");
    ASSERT_FLOAT_EQ(info.focal, 22);
    // The database holds the lens (distortion only) at the APS-C crop.
    const char *entry = "Canon EF-S 18-55mm f/3.5-5.6";
    ASSERT_TRUE(xml_calibration("slr-canon.xml", entry, 1.611, "distortion", 21).found);
    ASSERT_FALSE(xml_calibration("slr-canon.xml", entry, 1.611, "tca", 21).found);
    EDIT_LENS out;
    char name[64] = "junk";
    ASSERT_EQ(lens_profile_resolve(info.make, info.model, info.lens, &out, name, sizeof name, info.focal,
                                   info.aperture),
              0);
    EXPECT_STREQ(name, entry);
    EXPECT_FALSE(edit_lens_is_identity(&out));
    // At a calibrated focal length the terms are the file's own.
    ASSERT_EQ(lens_lensfun_find(info.make, info.model, info.lens, &out, nullptr, 0, 21, 0), 0);
    expect_near(out, expected_from_xml(xml_calibration("slr-canon.xml", entry, 1.611, "distortion", 21), XmlCalib{},
                                       XmlCalib{}));
}

// Eight threads make their first lookups at the same moment; exits 0 when the
// database was loaded once (one "read as well" line) and all got one answer.
[[noreturn]] static void concurrent_first_lookups()
{
    extra_folder();
    LogCapture log(LOG_NOTICE);
    constexpr int n = 8;
    std::atomic<int> waiting{n};
    std::vector<int> codes(n, -1);
    std::vector<EDIT_LENS> results(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++)
        threads.emplace_back([&, i] {
            waiting--;
            while (waiting.load() > 0) {
            }
            codes[i] = lens_lensfun_find("Canon", "Canon EOS M", "Canon EF-M 22mm f/2 STM", &results[i], nullptr, 0,
                                         22, 4);
        });
    for (auto &t : threads)
        t.join();
    int loads = 0;
    for (const std::string &line : log.lines())
        loads += line.find("read as well") != std::string::npos;
    bool same = true;
    for (int i = 0; i < n; i++)
        same = same && codes[i] == 0 && memcmp(&results[i], &results[0], sizeof(EDIT_LENS)) == 0;
    fprintf(stderr, "loads=%d same=%d\n", loads, same ? 1 : 0);
    exit(loads == 1 && same ? 0 : 1);
}

// Run in a fresh process of its own, so these are the first lookups.
TEST(Lensfun, CreatedOnceUnderConcurrentFirstLookups)
{
    NEED_DATABASE();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(concurrent_first_lookups(), ::testing::ExitedWithCode(0), "loads=1 same=1");
}
