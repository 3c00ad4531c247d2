// Contact sheets and web galleries: page sizes and empty cells, the
// heading band against the page, and galleries read back by an HTML
// parser, xmllint and ImageMagick, with names and titles that need escaping.
#include <gtest/gtest.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "export/export_sheet.h"
#include "export_env.h"
#include "log_capture.h"
#include "sidecar/sidecar.h"
#include "orv_log.h"

using namespace export_env;

namespace {

const char *DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Pixels {
    ALLEGRO_BITMAP *bitmap = nullptr;
    explicit Pixels(const std::string &path) { bitmap = al_load_bitmap(path.c_str()); }
    ~Pixels() { al_destroy_bitmap(bitmap); }
    int red(int x, int y) const
    {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(bitmap, x, y), &r, &g, &b);
        return r;
    }
};

class Sheets : public ExportTest {
protected:
    EXPORT_SETTINGS s;
    std::vector<std::string> photos;
    std::vector<char *> paths;

    void SetUp() override
    {
        ExportTest::SetUp();
        if (!fs::exists(skimage("astronaut.png")))
            VREL_SKIP_UNFETCHED("python3-skimage");
        export_settings_defaults(&s);
        s.format = EXPORT_PNG;
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }

    // `n` photographs cycling through the fetched ones; a name in `broken`
    // positions is a file with no picture in it.
    void choose(size_t n, std::vector<size_t> broken = {})
    {
        const char *names[] = {"astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg"};
        photos.clear();
        for (size_t i = 0; i < n; i++) {
            const std::string name = "src/" + std::to_string(i) + "-" + names[i % 4];
            if (std::find(broken.begin(), broken.end(), i) != broken.end()) {
                fs::create_directories(root + "/src");
                std::ofstream(root + "/" + name) << "no picture here";
                photos.push_back(root + "/" + name);
            } else {
                photos.push_back(copy(skimage(names[i % 4]), name));
            }
        }
        point_paths();
    }

    // A sidecar whose edit needs the plug-in "ghost", which is not here.
    static bool needs_a_missing_plugin(const std::string &photo)
    {
        std::unique_ptr<EDIT_PARAMS> edit(new EDIT_PARAMS);
        edit_params_defaults(edit.get());
        edit->nb_plugins = 1;
        snprintf(edit->plugins[0].id, sizeof edit->plugins[0].id, "%s", "ghost");
        edit->plugins[0].enabled = 1;
        return sidecar_write(photo.c_str(), edit.get()) == 0;
    }

    // `paths` pointing at `photos`.
    void point_paths()
    {
        paths.clear();
        for (std::string &p : photos)
            paths.push_back(p.data());
    }
};

} // namespace

TEST_F(Sheets, TenPhotographsWithOneWithoutPreview)
{
    VREL_SKIP_WITHOUT_TOOL("identify");
    choose(10, {5});
    SHEET_SETTINGS sheet;
    sheet_settings_defaults(&sheet);
    sheet.background = 0.5f;
    const std::string out = root + "/sheet.png";
    int progress = -1;
    LogCapture log;
    ASSERT_EQ(export_contact_sheet(paths.data(), paths.size(), &s, &sheet, nullptr, out.c_str(), nullptr, &progress),
              EXPORT_OK);
    EXPECT_EQ(progress, 1000);
    EXPECT_TRUE(log.contains("contact sheet: no preview for " + photos[5])) << log.text();
    EXPECT_TRUE(log.contains("contact sheet: 9 frame(s) into " + out)) << log.text();
    EXPECT_EQ(size_of(out), "1340x1008"); // 4 columns, 3 rows, gap 12
    Pixels page(out);
    ASSERT_NE(page.bitmap, nullptr);
    const int g = 12, cell = 320;
    auto centre = [&](int i) { return std::pair<int, int>(g + (cell + g) * (i % 4) + cell / 2, g + (cell + g) * (i / 4) + cell / 2); };
    // The empty cell is paper; its neighbours keep their places.
    EXPECT_EQ(page.red(centre(5).first, centre(5).second), page.red(1, 1));
    EXPECT_EQ(page.red(1, 1), 188); // 0.5 as linear light
    for (int i : {4, 6, 9})
        EXPECT_NE(page.red(centre(i).first, centre(i).second), 188) << i;
}

TEST_F(Sheets, TheHeadingBandIsThePagesPaper)
{
    if (!fs::exists(DEJAVU))
        GTEST_SKIP() << "fonts-dejavu-core missing";
    ASSERT_TRUE(al_is_font_addon_initialized() || al_init_font_addon());
    ASSERT_TRUE(al_is_ttf_addon_initialized() || al_init_ttf_addon());
    ALLEGRO_FONT *font = al_load_ttf_font(DEJAVU, 28, 0);
    ASSERT_NE(font, nullptr);
    choose(2);
    SHEET_SETTINGS sheet;
    sheet_settings_defaults(&sheet);
    sheet.background = 0.5f;
    sheet.cell = 100;
    snprintf(sheet.title, sizeof sheet.title, "%s", "Contact");
    ALLEGRO_BITMAP *heading = export_sheet_heading(&sheet, font);
    ASSERT_NE(heading, nullptr);
    const int hw = al_get_bitmap_width(heading), hh = al_get_bitmap_height(heading);
    const std::string out = root + "/sheet.png";
    ASSERT_EQ(export_contact_sheet(paths.data(), paths.size(), &s, &sheet, heading, out.c_str(), nullptr, nullptr),
              EXPORT_OK);
    Pixels page(out);
    ASSERT_NE(page.bitmap, nullptr);
    const int g = 4, width = al_get_bitmap_width(page.bitmap);
    EXPECT_EQ(al_get_bitmap_height(page.bitmap), hh + g + 100 + 2 * g);
    const int left = g + (width - 2 * g - hw) / 2;
    const int paper = page.red(1, 1);
    EXPECT_EQ(paper, 188);
    // At 0.5 the title is white; every other pixel of the band is the
    // page's paper, not the 128 of 0.5 taken as a display value.
    int brightest = 0, darker = 0;
    for (int y = g; y < g + hh; y++)
        for (int x = left; x < left + hw; x++) {
            const int v = page.red(x, y);
            brightest = std::max(brightest, v);
            darker += v < paper - 1;
        }
    EXPECT_GT(brightest, 240);
    EXPECT_EQ(darker, 0);
    for (int x : {left, left + hw - 1})
        for (int y : {g, g + hh - 1})
            EXPECT_NEAR(page.red(x, y), paper, 1) << x << "," << y;
    al_destroy_bitmap(heading);
    // No font or no title: no heading.
    EXPECT_EQ(export_sheet_heading(&sheet, nullptr), nullptr);
    sheet.title[0] = '\0';
    EXPECT_EQ(export_sheet_heading(&sheet, font), nullptr);
    al_destroy_font(font);
}

TEST_F(Sheets, NothingToDrawOrStoppedWritesNoFile)
{
    choose(3, {0, 1, 2});
    const std::string out = root + "/sheet.jpg";
    EXPECT_EQ(export_contact_sheet(paths.data(), paths.size(), &s, nullptr, nullptr, out.c_str(), nullptr, nullptr),
              EXPORT_EREAD);
    choose(3);
    const int stop = 1;
    EXPECT_EQ(export_contact_sheet(paths.data(), paths.size(), &s, nullptr, nullptr, out.c_str(), &stop, nullptr),
              EXPORT_ECANCEL);
    EXPECT_EQ(export_contact_sheet(paths.data(), 0, &s, nullptr, nullptr, out.c_str(), nullptr, nullptr),
              EXPORT_EARG);
    EXPECT_FALSE(fs::exists(out));
}

namespace {

// Reads index.html back with Python's own HTML parser: the title, the
// heading, then one line per item: href, src, alt and caption, each as
// the parser decoded it, whether href and src unquote to files, and the
// camera line under the caption.
std::vector<std::string> read_page(const std::string &page)
{
    const std::string script = R"PY(
import sys, os, html.parser, urllib.parse
page = sys.argv[1]
folder = os.path.dirname(page)
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.where = None; self.title = ''; self.h1 = ''; self.items = []; self.item = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ('title', 'h1', 'figcaption'): self.where = tag
        if tag == 'span' and a.get('class') == 'camera': self.where = 'camera'
        if tag == 'li': self.item = {'caption': '', 'camera': ''}
        if tag == 'a': self.item['href'] = a['href']
        if tag == 'img': self.item['src'] = a['src']; self.item['alt'] = a['alt']
    def handle_endtag(self, tag):
        self.where = None
        if tag == 'li': self.items.append(self.item)
    def handle_data(self, data):
        if self.where == 'title': self.title += data
        if self.where == 'h1': self.h1 += data
        if self.where == 'figcaption': self.item['caption'] += data
        if self.where == 'camera': self.item['camera'] += data
p = P()
p.feed(open(page, encoding='utf-8').read())
print(p.title); print(p.h1)
for i in p.items:
    href = os.path.join(folder, urllib.parse.unquote(i['href']))
    src = os.path.join(folder, urllib.parse.unquote(i['src']))
    print('|'.join([i['alt'], i['caption'], urllib.parse.unquote(i['href']), str(os.path.isfile(href)), str(os.path.isfile(src)), urllib.parse.unquote(i['src']), i['camera']]))
)PY";
    const std::string file = fs::path(page).parent_path().parent_path().string() + "/read_page.py";
    std::ofstream(file) << script;
    int st = -1;
    std::string out = shell_output("python3 " + q(file) + " " + q(page), &st);
    EXPECT_EQ(st, 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST_F(Sheets, AGalleryReadsBackExactThroughAnHtmlParser)
{
    VREL_SKIP_WITHOUT_TOOL("python3");
    VREL_SKIP_WITHOUT_TOOL("xmllint");
    VREL_SKIP_WITHOUT_TOOL("identify");
    const std::vector<std::string> names = {"Tom's & Jerry #1 100%.png", "a<b>.jpg", "plain.png"};
    const char *sources[] = {"astronaut.png", "rocket.jpg", "coffee.png"};
    photos.clear();
    for (size_t i = 0; i < names.size(); i++)
        photos.push_back(copy(skimage(sources[i]), "src/" + names[i]));
    paths.clear();
    for (std::string &p : photos)
        paths.push_back(p.data());
    GALLERY_SETTINGS gallery;
    gallery_settings_defaults(&gallery);
    snprintf(gallery.title, sizeof gallery.title, "%s", "Tom & Jerry <b>\"x\"</b>");
    gallery.long_edge = 400;
    gallery.thumb_edge = 100;
    const std::string folder = root + "/web";
    // A thumbnail that cannot be saved: the page shows the image itself.
    fs::create_directories(folder + "/thumbs/plain.png");
    ASSERT_EQ(export_web_gallery(paths.data(), paths.size(), &s, &gallery, folder.c_str(), nullptr), EXPORT_OK);
    const std::string page = folder + "/index.html";
    EXPECT_EQ(slurp(page).rfind("<!DOCTYPE html>\n", 0), 0u);
    int st = -1;
    const std::string lint = shell_output("xmllint --html --noout " + q(page) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << lint;
    // libxml2's HTML parser predates figure and figcaption; nothing else may
    // trouble it.
    std::istringstream lint_lines(lint);
    for (std::string line; std::getline(lint_lines, line);)
        if (line.find("error") != std::string::npos) {
            EXPECT_TRUE(line.find("Tag figure invalid") != std::string::npos ||
                        line.find("Tag figcaption invalid") != std::string::npos)
                << line;
        }
    const std::vector<std::string> lines = read_page(page);
    ASSERT_EQ(lines.size(), 5u) << slurp(page);
    EXPECT_EQ(lines[0], "Tom & Jerry <b>\"x\"</b>");
    EXPECT_EQ(lines[1], "Tom & Jerry <b>\"x\"</b>");
    // The name expander turns "<" and ">" into "_"; the rest stays.
    const std::string expect[] = {"Tom's & Jerry #1 100%.jpg", "a_b_.jpg", "plain.jpg"};
    // Halved: the whole factor that brings the long side within 400.
    const char *sizes[] = {"256x256", "320x213", "300x200"};
    for (size_t i = 0; i < 3; i++) {
        const std::string &e = expect[i];
        const std::string thumb = i == 2 ? "thumbs/../plain.jpg" : "thumbs/" + e.substr(0, e.size() - 4) + ".png";
        EXPECT_EQ(lines[2 + i], e + "|" + e + "|" + e + "|True|True|" + thumb + "|");
        EXPECT_EQ(size_of(folder + "/" + e), sizes[i]) << e;
    }
    EXPECT_EQ(size_of(folder + "/thumbs/Tom's & Jerry #1 100%.png"), "100x100");
}

// The camera line under each picture: parts the file does not record are
// left out, a make the model repeats is said once, and text from the file
// reaches the page escaped. The tags are written into copies of a JPEG
// with exiftool; the RAW's are the camera's own.
TEST_F(Sheets, TheCameraSettingsUnderEachPicture)
{
    VREL_SKIP_WITHOUT_TOOL("python3");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    struct Case {
        const char *name;
        const char *tags; // exiftool arguments; "" leaves the copy without EXIF
        const char *line;
    };
    const Case cases[] = {
        {"all.jpg",
         "-Make='Acme <&\">' -Model=Z1 -LensModel='Acme 50mm F1.8' -FocalLength=50 -FNumber=2.8 "
         "-ExposureTime=1/250 -ISO=400",
         "Acme <&\"> Z1 \u00b7 Acme 50mm F1.8 \u00b7 50 mm \u00b7 f/2.8 \u00b7 1/250 s \u00b7 ISO 400"},
        // The camera as its RAW names it.
        {"repeated.jpg", "-Make='NIKON CORPORATION' -Model='NIKON D750' -ExposureTime=0.8 -FNumber=8",
         "Nikon D750 \u00b7 f/8 \u00b7 0.8 s"},
        {"model.jpg", "-Model='<b>' -FocalLength=4.3 -ExposureTime=2", "<b> \u00b7 4.3 mm \u00b7 2 s"},
        {"none.jpg", "", ""},
    };
    photos.clear();
    for (const Case &c : cases) {
        photos.push_back(copy(skimage("rocket.jpg"), std::string("src/") + c.name));
        int st = -1;
        const std::string out = shell_output(
            "exiftool -q -overwrite_original -all= " + std::string(c.tags) + " " + q(photos.back()) + " 2>&1", &st);
        ASSERT_EQ(st, 0) << c.name << ": " << out;
    }
    const bool raw = fs::exists(cr2());
    if (raw)
        photos.push_back(copy(cr2(), "src/IMG_5952.CR2"));
    paths.clear();
    for (std::string &p : photos)
        paths.push_back(p.data());
    GALLERY_SETTINGS gallery;
    gallery_settings_defaults(&gallery);
    gallery.long_edge = 200;
    gallery.thumb_edge = 64;
    ASSERT_EQ(gallery.metadata, 1);
    const std::string folder = root + "/web";
    ASSERT_EQ(export_web_gallery(paths.data(), paths.size(), &s, &gallery, folder.c_str(), nullptr), EXPORT_OK);
    std::vector<std::string> lines = read_page(folder + "/index.html");
    ASSERT_EQ(lines.size(), 2 + photos.size()) << slurp(folder + "/index.html");
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        const std::string &l = lines[2 + i];
        EXPECT_EQ(l.substr(l.rfind('|') + 1), cases[i].line);
    }
    // The camera names no lens model in this RAW's EXIF: the lens comes
    // from its maker notes.
    if (raw) {
        EXPECT_EQ(lines.back().substr(lines.back().rfind('|') + 1),
                  "Canon EOS 30D \u00b7 EF-S 18-55mm f/3.5-5.6 \u00b7 22 mm \u00b7 f/22 \u00b7 1/400 s \u00b7 ISO 640");
    }
    const std::string page = slurp(folder + "/index.html");
    EXPECT_NE(page.find("Acme &lt;&amp;&quot;&gt; Z1"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    // A picture without camera facts gets no empty line either.
    size_t spans = 0;
    for (size_t at = page.find("class=\"camera\""); at != std::string::npos; at = page.find("class=\"camera\"", at + 1))
        spans++;
    EXPECT_EQ(spans, photos.size() - 1);

    // Switched off, the page says nothing of the camera.
    gallery.metadata = 0;
    fs::remove_all(folder);
    ASSERT_EQ(export_web_gallery(paths.data(), 2, &s, &gallery, folder.c_str(), nullptr), EXPORT_OK);
    lines = read_page(folder + "/index.html");
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 2; i < 4; i++)
        EXPECT_EQ(lines[i].substr(lines[i].rfind('|') + 1), "") << lines[i];
    EXPECT_EQ(slurp(folder + "/index.html").find("class=\"camera\""), std::string::npos);
}

// Slow (seconds): the sizes need a 6000 x 4000 photograph developed whole.
TEST_F(Sheets, GallerySizesOfALargePhotograph)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    VREL_SKIP_WITHOUT_TOOL("identify");
    const std::string big = copy(big_photo(), "src/big.jpg");
    char *list[] = {const_cast<char *>(big.c_str())};
    const std::string folder = root + "/web";
    ASSERT_EQ(export_web_gallery(list, 1, &s, nullptr, folder.c_str(), nullptr), EXPORT_OK);
    EXPECT_EQ(size_of(folder + "/big.jpg"), "1500x1000");
    EXPECT_EQ(size_of(folder + "/thumbs/big.png"), "320x213");
}

TEST_F(Sheets, AStoppedGalleryKeepsItsPageAndIsNotDone)
{
    VREL_SKIP_WITHOUT_TOOL("python3");
    choose(6);
    GALLERY_SETTINGS gallery;
    gallery_settings_defaults(&gallery);
    gallery.long_edge = 200;
    gallery.thumb_edge = 64;
    const std::string folder = root + "/web";
    int cancel = 0;
    int code;
    {
        StopAfter stop(&cancel, "exported ", 3);
        code = export_web_gallery(paths.data(), paths.size(), &s, &gallery, folder.c_str(), &cancel);
    }
    EXPECT_EQ(code, EXPORT_ECANCEL);
    const std::vector<std::string> lines = read_page(folder + "/index.html");
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(lines[2 + i].substr(0, lines[2 + i].find('|')), fs::path(photos[i]).stem().string() + ".jpg");
    // Stopped before the first: nothing written.
    fs::remove_all(folder);
    EXPECT_EQ(export_web_gallery(paths.data(), paths.size(), &s, &gallery, folder.c_str(), &cancel), EXPORT_ECANCEL);
    EXPECT_FALSE(fs::exists(folder + "/index.html"));
}

TEST_F(Sheets, GalleriesThatWriteNoPage)
{
    // Every export fails.
    choose(2, {0, 1});
    const std::string folder = root + "/web";
    EXPECT_EQ(export_web_gallery(paths.data(), paths.size(), &s, nullptr, folder.c_str(), nullptr), EXPORT_EREAD);
    EXPECT_FALSE(fs::exists(folder + "/index.html"));
    // A folder holding one of the gallery's photographs is refused whole:
    // the gallery overwrites, and "0-astronaut.jpg" would replace an original.
    choose(2);
    const std::string original = copy(skimage("rocket.jpg"), "src/0-astronaut.jpg");
    const std::string before = slurp(original), first = slurp(photos[0]);
    LogCapture log;
    EXPECT_EQ(export_web_gallery(paths.data(), paths.size(), &s, nullptr, (root + "/src").c_str(), nullptr),
              EXPORT_EARG);
    EXPECT_TRUE(log.contains("gallery: " + root + "/src holds photographs of this gallery; choose another folder"))
        << log.text();
    EXPECT_EQ(slurp(original), before);
    EXPECT_EQ(slurp(photos[0]), first);
    EXPECT_FALSE(fs::exists(root + "/src/thumbs"));
    EXPECT_FALSE(fs::exists(root + "/src/index.html"));
    // The same folder named another way, and a photograph in the thumbs
    // folder, where "0-astronaut.png" would be replaced by a thumbnail.
    EXPECT_EQ(export_web_gallery(paths.data(), paths.size(), &s, nullptr, (root + "/src/../src/").c_str(), nullptr),
              EXPORT_EARG);
    const std::string in_thumbs = copy(photos[0], "web2/thumbs/0-astronaut.png");
    char *one[] = {const_cast<char *>(in_thumbs.c_str())};
    EXPECT_EQ(export_web_gallery(one, 1, &s, nullptr, (root + "/web2").c_str(), nullptr), EXPORT_EARG);
    EXPECT_EQ(slurp(in_thumbs), first);
    EXPECT_EQ(export_web_gallery(paths.data(), 0, &s, nullptr, folder.c_str(), nullptr), EXPORT_EARG);
}

// The sheet goes out through the export writers in the format asked: a
// 16-bit TIFF by tiffinfo, and the same page as the PNG by ImageMagick.
TEST_F(Sheets, ASheetAsASixteenBitTiff)
{
    VREL_SKIP_WITHOUT_TOOL("tiffinfo");
    VREL_SKIP_WITHOUT_TOOL("compare");
    choose(3);
    SHEET_SETTINGS sheet;
    sheet_settings_defaults(&sheet);
    sheet.cell = 64;
    sheet.columns = 3;
    sheet.background = 0.25f;
    const std::string png = root + "/sheet.png", tiff = root + "/sheet.tif";
    ASSERT_EQ(export_contact_sheet(paths.data(), paths.size(), &s, &sheet, nullptr, png.c_str(), nullptr, nullptr),
              EXPORT_OK);
    s.format = EXPORT_TIFF;
    s.bit_depth = 16;
    ASSERT_EQ(export_contact_sheet(paths.data(), paths.size(), &s, &sheet, nullptr, tiff.c_str(), nullptr, nullptr),
              EXPORT_OK);
    const std::string info = shell_output("tiffinfo " + q(tiff) + " 2>&1");
    EXPECT_NE(info.find("Image Width: 200 Image Length: 68"), std::string::npos) << info; // gap 2
    EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
    int st = -1;
    const std::string differ =
        shell_output("compare -metric AE -fuzz 1% " + q(png) + " " + q(tiff) + " null: 2>&1", &st);
    EXPECT_EQ(differ, "0") << differ;
}

// A photograph whose edit needs a plug-in that is not here is left off the
// sheet rather than shown without its effects.
TEST_F(Sheets, APhotographNeedingAMissingPluginIsLeftOff)
{
    choose(2);
    ASSERT_TRUE(needs_a_missing_plugin(photos[1]));
    const std::string out = root + "/sheet.png";
    LogCapture log;
    ASSERT_EQ(export_contact_sheet(paths.data(), paths.size(), &s, nullptr, nullptr, out.c_str(), nullptr, nullptr),
              EXPORT_OK);
    EXPECT_TRUE(log.contains("contact sheet: " + photos[1] + " left out: ghost is not installed here")) << log.text();
    EXPECT_TRUE(log.contains("contact sheet: 1 frame(s) into")) << log.text();
}

// A camera's RAW+JPEG pair shares a stem: each photograph of a gallery gets
// an image of its own, numbered as the Export window numbers a taken name,
// and each is linked once. A photograph that cannot be exported is counted
// and named. Made again into the same folder, the gallery replaces its
// former images rather than piling up numbers.
TEST_F(Sheets, EachPhotographOfAGalleryHasAnImageOfItsOwn)
{
    VREL_SKIP_WITHOUT_TOOL("python3");
    VREL_SKIP_WITHOUT_TOOL("identify");
    if (!fs::exists(cr2()))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    photos = {copy(cr2(), "card/IMG_0002.CR2"), copy(skimage("rocket.jpg"), "card/IMG_0002.JPG"),
              copy(skimage("coffee.png"), "card/other.png"), root + "/card/broken.jpg"};
    std::ofstream(photos[3]) << "no picture here";
    point_paths();
    GALLERY_SETTINGS gallery;
    gallery_settings_defaults(&gallery);
    gallery.long_edge = 400;
    gallery.thumb_edge = 64;
    gallery.metadata = 0;
    const std::string folder = root + "/web";
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        EXPORT_LEFT_OUT left;
        ASSERT_EQ(export_web_gallery_report(paths.data(), paths.size(), &s, &gallery, folder.c_str(), nullptr, &left),
                  EXPORT_OK);
        EXPECT_EQ(left.count, 1);
        EXPECT_STREQ(left.first, "broken.jpg: the photograph could not be read");
        const std::vector<std::string> lines = read_page(folder + "/index.html");
        ASSERT_EQ(lines.size(), 5u) << slurp(folder + "/index.html");
        const std::string want[] = {"IMG_0002.jpg|IMG_0002.jpg|IMG_0002.jpg|True|True|thumbs/IMG_0002.png|",
                                    "IMG_0002-1.jpg|IMG_0002-1.jpg|IMG_0002-1.jpg|True|True|thumbs/IMG_0002-1.png|",
                                    "other.jpg|other.jpg|other.jpg|True|True|thumbs/other.png|"};
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(lines[2 + i], want[i]);
        // The RAW and the JPEG, each in a file of its own.
        EXPECT_EQ(size_of(folder + "/IMG_0002.jpg"), "391x260");
        EXPECT_EQ(size_of(folder + "/IMG_0002-1.jpg"), "320x213");
        EXPECT_EQ(size_of(folder + "/thumbs/IMG_0002-1.png"), "64x43");
        std::vector<std::string> files;
        for (const auto &e : fs::directory_iterator(folder))
            files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"IMG_0002-1.jpg", "IMG_0002.jpg", "index.html", "other.jpg",
                                                   "thumbs"}));
    }
}

// What a sheet leaves out is named: the first photograph and why, and how
// many.
TEST_F(Sheets, ASheetNamesWhatItLeftOut)
{
    choose(4, {1, 3});
    ASSERT_TRUE(needs_a_missing_plugin(photos[0]));
    const struct {
        size_t first;
        int count;
        const char *said;
    } cases[] = {
        {0, 3, "0-astronaut.png: ghost is not installed here"},
        {1, 2, "1-coffee.png: it could not be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        const std::string out = root + "/sheet" + std::to_string(c.first) + ".png";
        EXPORT_LEFT_OUT left;
        ASSERT_EQ(export_contact_sheet_report(paths.data() + c.first, paths.size() - c.first, &s, nullptr, nullptr,
                                              out.c_str(), nullptr, nullptr, &left),
                  EXPORT_OK);
        EXPECT_EQ(left.count, c.count);
        EXPECT_STREQ(left.first, c.said);
    }
}
