/*
 * Checks the text form of an edit: what sidecar_to_json prints, and what sidecar_from_json makes
 * of good, odd and extreme text. Everything stays in memory. The helpers build a default edit,
 * print one to a string and read a string back, so a test either compares exact text or compares
 * the edit that returns. Because exact text is compared, key order and the choice of which keys
 * are left out are pinned here. The reader clamps what it reads, and many expected numbers depend
 * on that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "sidecar/sidecar.h"

namespace {

// Kept on the heap because the record is large: 8 regions of 512 dabs of four floats already take
// 64 KiB. make_unique value-initialises it before the defaults are set.
std::unique_ptr<EDIT_PARAMS> neutral()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    return e;
}

// The caller owns the text from sidecar_to_json and releases it with free. A null is reported and
// turned into an empty string, since std::string must not be built from a null pointer. EXPECT is
// used because ASSERT macros only work in functions that return void.
std::string to_json(const EDIT_PARAMS &e)
{
    char *t = sidecar_to_json(&e);
    EXPECT_NE(t, nullptr);
    std::string s = t ? t : "";
    free(t);
    return s;
}

// The "edit" object alone, printed without formatting.
std::string edit_object(const EDIT_PARAMS &e)
{
    // The document is parsed and its "edit" member printed again, so the compared text has cJSON's
    // number format rather than the writer's own bytes. If there is no such member, the lookup and
    // the print both give null and the result is an empty string, which matches no expected text.
    cJSON *root = cJSON_Parse(to_json(e).c_str());
    char *t = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(root, "edit"));
    std::string s = t ? t : "";
    free(t);
    cJSON_Delete(root);
    return s;
}

// Reads {"vrel_sidecar": 1, "edit": <edit_json>}.
std::unique_ptr<EDIT_PARAMS> read_edit(const std::string &edit_json, int expect_code = 0)
{
    // The edit starts at its defaults, so a key that the reader skips shows up as the default
    // value in the checks.
    auto e = neutral();
    std::string text = "{\"vrel_sidecar\": 1, \"edit\": " + edit_json + "}";
    // A wrong code is recorded but does not stop the test, and the edit is handed back for the
    // caller's own checks.
    EXPECT_EQ(sidecar_from_json(text.c_str(), e.get()), expect_code) << edit_json;
    return e;
}

// Reads into a fresh edit instead of the source, so a field the writer forgot comes back as its
// default and the comparison fails.
std::unique_ptr<EDIT_PARAMS> round_trip(const EDIT_PARAMS &e)
{
    auto back = neutral();
    EXPECT_EQ(sidecar_from_json(to_json(e).c_str(), back.get()), 0);
    return back;
}

// The defaults depend on the kind: a linear region starts as a line from (0.5, 0) to (0.5, 0.5),
// as the expected text in the key order test shows.
EDIT_REGION region(int kind)
{
    EDIT_REGION r;
    edit_region_defaults(&r, kind);
    return r;
}

} // namespace

TEST(EditJson, NeutralEditIsEmptyObject)
{
    auto e = neutral();
    // A field equal to its default gets no key, so a default edit has no members at all.
    EXPECT_EQ(edit_object(*e), "{}");
    // rfind with start position 0 can only match at offset 0, which makes the check below a prefix
    // test.
    std::string text = to_json(*e);
    // Formatted with tabs, the format version first.
    EXPECT_EQ(text.rfind("{\n\t\"vrel_sidecar\":\t1,", 0), 0u) << text;
    auto back = read_edit("{}");
    EXPECT_EQ(edit_params_is_default(back.get()), 1);
    // A clamped neutral edit still writes nothing (its lens reads as identity).
    edit_params_clamp(e.get());
    EXPECT_EQ(edit_object(*e), "{}");
}

TEST(EditJson, WritingRulesAndKeyOrder)
{
    // The fields are set in a different order from the one expected in the text: hsl is set last
    // but printed before noise_luminance. The writer's order is fixed and does not depend on what
    // was changed first.
    auto e = neutral();
    e->exposure = 0.5f;
    e->temperature = 5000;
    // One changed element brings out the whole array, so all nine numbers are printed with 0.25 at
    // index 3.
    e->toneeq[3] = 0.25f;
    e->highlight_mode = 2;
    e->noise_luminance = -1;
    strcpy(e->denoise_model, "model");
    e->rotation = 1;
    e->crop = {0.25f, 0, 0.5f, 1};
    e->grade_warm = 3; // balance object is written, empty
    e->mixer[1] = 4;
    // Index 2 is printed under "yellows". That colour brings its zero saturation and lightness
    // along, while colours that are zero throughout get no key.
    e->hsl.hue[2] = 1;
    EXPECT_EQ(edit_object(*e),
              "{\"temperature\":5000,\"exposure\":0.5,\"toneeq\":[0,0,0,0.25,0,0,0,0,0],\"highlight_mode\":2,"
              "\"hsl\":{\"yellows\":{\"hue\":1,\"saturation\":0,\"lightness\":0}},"
              "\"noise_luminance\":-1,\"denoise_model\":\"model\",\"rotation\":1,"
              "\"crop\":{\"x\":0.25,\"y\":0,\"w\":0.5,\"h\":1},\"balance\":{},\"grade_warm\":3,"
              "\"mixer\":[0,4,0,0,0,0]}");

    // A float that is not a short decimal reads back as the same float.
    auto f = neutral();
    // None of these has an exact short decimal form; 0.3f, for example, is really 0.300000012. The
    // comparison is exact, so the text must hold enough digits to pick out the same float again.
    for (float v : {0.3f, 1.0f / 3.0f, 1e-7f, 12.345678f, -99.99f}) {
        f->contrast = v;
        EXPECT_EQ(round_trip(*f)->contrast, v) << edit_object(*f);
    }
    // NaN is written as null and reads back as 0.
    f->contrast = std::numeric_limits<float>::quiet_NaN();
    // JSON has no NaN, so the value is printed as null. On reading, null is not a number, the
    // field is skipped and contrast keeps its default of 0.
    EXPECT_EQ(edit_object(*f), "{\"contrast\":null}");
    EXPECT_EQ(round_trip(*f)->contrast, 0);

    // Lens: only the parts that are not the identity, and the profile name.
    auto l = neutral();
    // A neutral edit has an all-zero lens, whereas the identity starts distortion with 1. Without
    // this call the distortion array would be printed as well, as the second lens check below
    // shows.
    edit_lens_defaults(&l->lens);
    l->lens.vignetting[0] = 0.5f;
    strcpy(l->lens_profile_name, "Lens");
    EXPECT_EQ(edit_object(*l), "{\"lens\":{\"vignetting\":[0.5,0,0],\"profile\":\"Lens\"}}");
    l->lens.distortion[0] = 0; // zero counts as identity, but is not 1, 0, 0, 0, 0
    EXPECT_EQ(edit_object(*l), "{\"lens\":{\"distortion\":[0,0,0,0,0],\"vignetting\":[0.5,0,0],\"profile\":\"Lens\"}}");

    // Plug-ins: a switched-on instance with no values.
    auto p = neutral();
    // The call returns the index of the slot for this id, and the slot still has to be switched
    // on. "enabled" is not printed for a switched-on instance, because the reader takes 1 when the
    // key is absent. An empty "values" list is printed all the same.
    int i = edit_params_plugin_slot(p.get(), "fx");
    p->plugins[i].enabled = 1;
    EXPECT_EQ(edit_object(*p), "{\"plugins\":[{\"id\":\"fx\",\"values\":[]}]}");

    // Layers and regions: the fields always written.
    auto r = neutral();
    EDIT_LAYER layer;
    edit_layer_defaults(&layer, EDIT_LAYER_REDEYE);
    layer.enabled = 0;
    edit_params_add_layer(r.get(), &layer);
    EDIT_REGION lin = region(EDIT_REGION_LINEAR);
    edit_params_add_region(r.get(), &lin);
    EDIT_REGION brush = region(EDIT_REGION_BRUSH);
    // "invert" appears only when set, so the linear region has none. The kind decides the rest: a
    // linear region prints its end points but no feather, a brush prints its feather and a "dabs"
    // list, even an empty one.
    brush.invert = 1;
    edit_params_add_region(r.get(), &brush);
    EXPECT_EQ(edit_object(*r),
              "{\"layers\":[{\"kind\":\"redeye\",\"x\":0,\"y\":0,\"radius\":0.05,\"feather\":0.5,"
              "\"opacity\":1,\"enabled\":0}],"
              "\"regions\":[{\"kind\":\"linear\",\"x0\":0.5,\"y0\":0,\"x1\":0.5,\"y1\":0.5,\"exposure\":0,"
              "\"contrast\":0,\"saturation\":0,\"temperature\":0,\"tint\":0},"
              "{\"kind\":\"brush\",\"invert\":1,\"feather\":0.5,\"exposure\":0,\"contrast\":0,\"saturation\":0,"
              "\"temperature\":0,\"tint\":0,\"dabs\":[]}]}");

    // Levels and curves: one member per record in use.
    auto c = neutral();
    // Index 2 goes out as "green" and index 3 of the curves as "blue"; 0 and 1 are "rgb" and
    // "red". A levels record in use prints all five numbers, a curve prints its points as [x, y]
    // pairs.
    c->levels[2].midtones = 1;
    edit_curve_add_point(&c->curves[3], 0.5f, 0.25f);
    EXPECT_EQ(edit_object(*c),
              "{\"levels\":{\"green\":{\"in_black\":0,\"in_white_cut\":0,\"midtones\":1,\"out_black\":0,"
              "\"out_white_cut\":0}},\"curves\":{\"blue\":[[0.5,0.25]]}}");
}

TEST(EditJson, RoundTripOfVariedEdits)
{
    using Make = std::function<void(EDIT_PARAMS &)>;
    // Each case changes a fresh default edit through make; what names it in a failure message.
    struct Case {
        const char *what;
        Make make;
    };
    const Case cases[] = {
        {"scalars",
         [](EDIT_PARAMS &e) {
             e.temperature = 6500, e.tint = -12.5f, e.saturation = 10, e.exposure = -1.3f, e.black_point = 0.01f;
             e.fill_light = 20, e.highlight_recovery = 30, e.shadow_darken = 4, e.highlight_boost = 5;
             e.whites = -7, e.contrast = 12, e.tone_mapper = 2, e.tone_contrast = 3, e.tone_white = 4;
             e.tone_black = -5, e.sharpen_amount = 120, e.sharpen_radius = 0.7f, e.sharpen_threshold = 0.1f;
             e.clarity = 30, e.vibrance = -30, e.smooth_amount = 5, e.smooth_radius = 3;
             e.noise_luminance = -1, e.noise_chroma = 40, e.noise_impulse = 3, e.noise_banding = 9;
             e.denoise_keep = 30, e.distortion = 1, e.vignetting = -2, e.ca_red = 3, e.ca_blue = -3;
             e.defringe_purple = 1, e.defringe_green = 2, e.defringe_core = 3, e.lens_auto = 1;
             e.auto_mode = 6, e.auto_pending = 4, e.dcp_no_look = 1, e.dcp_tone_curve = 1, e.rotation = 3;
             e.flip_horizontal = 1, e.flip_vertical = 1, e.straighten = -3.25f, e.perspective_vertical = 10;
             e.perspective_horizontal = -20, e.stretch_gradient = 2, e.stretch_amount = 40;
             e.highlight_mode = 1;
             strcpy(e.dcp_profile, "icc:camera.icc");
             strcpy(e.denoise_model, "nafnet");
         }},
        {"arrays",
         [](EDIT_PARAMS &e) {
             // Runs from -0.4 at index 0 through 0 at index 4 to 0.4 at index 8, so negative, zero
             // and positive values all pass through one array.
             for (int i = 0; i < 9; i++)
                 e.toneeq[i] = 0.1f * (float)i - 0.4f;
             for (int i = 0; i < 6; i++) {
                 e.wavelet_gain[i] = 10.0f * (float)i;
                 e.wavelet_denoise[i] = (float)i;
                 e.mixer[i] = (float)i - 3;
             }
             // Only some elements are set here, so the zeros around them must keep their places in
             // the printed arrays.
             e.stretch_black[1] = 0.02f;
             e.balance.warm[0] = 5, e.balance.tint[2] = -5;
             e.grade_lum[3] = 7, e.grade_warm = 1, e.grade_tint = 2, e.grade_balance = 3, e.grade_blend = -4;
             e.hsl.hue[0] = 10, e.hsl.saturation[4] = -20, e.hsl.lightness[7] = 30;
             e.crop = {0.1f, 0.2f, 0.3f, 0.4f};
         }},
        {"curves and levels",
         [](EDIT_PARAMS &e) {
             // Curve c gets c + 1 points. Curve 3 has x at 0.1, 0.3, 0.5 and 0.7 with y at 0,
             // 0.15, 0.3 and 0.45. The x values rise, so the sort in the clamp has nothing to
             // move.
             for (int c = 0; c < 4; c++)
                 for (int k = 0; k <= c; k++)
                     edit_curve_add_point(&e.curves[c], 0.2f * (float)k + 0.1f, 0.15f * (float)k);
             // Records 1 and 2 stay neutral. They get no key in the text and must come back at
             // their defaults.
             e.levels[0] = {0.1f, 0.2f, -0.5f, 0.05f, 0.1f};
             e.levels[3] = {0, 0, 1.5f, 0, 0};
         }},
        {"lens",
         [](EDIT_PARAMS &e) {
             // Start from the identity, so that only the coefficients set below differ from it.
             edit_lens_defaults(&e.lens);
             e.lens.distortion[2] = -0.01f, e.lens.tca[0] = 1.001f, e.lens.tca[5] = 0.002f;
             e.lens.vignetting[1] = -0.3f;
             strcpy(e.lens_profile_name, "Canon EF 50mm");
         }},
        {"lens looked up, nothing found",
         [](EDIT_PARAMS &e) {
             // An identity lens and no lens have to compare equal after the clamp and the trip,
             // although one was set and the other is what the text says.
             e.lens_auto = 1;
             edit_lens_defaults(&e.lens); // written as no lens at all
         }},
        {"plug-ins",
         [](EDIT_PARAMS &e) {
             // Fills all 12 slots: even k gives "one", odd k gives "two", each with instances 0 to
             // 5. The lists vary in length, from empty up to the limits of 3 texts (k = 3) and 6
             // colours (k = 6). Every third slot is switched off.
             for (int k = 0; k < 12; k++) {
                 int i = edit_params_instance_slot(&e, k % 2 ? "two" : "one", k / 2);
                 EDIT_PLUGIN &p = e.plugins[i];
                 p.enabled = k % 3 != 0;
                 p.nb_values = k;
                 for (int v = 0; v < k; v++)
                     p.values[v] = (float)(v * 1000 - 3);
                 p.nb_texts = k % 4;
                 // Quotes, a backslash and a letter outside ASCII make the text go through
                 // escaping on the way out and back.
                 for (int t = 0; t < p.nb_texts; t++)
                     snprintf(p.texts[t], sizeof(p.texts[t]), "text %d \"quoted\" \\ é", t);
                 p.nb_colors = k % 7;
                 for (int c = 0; c < p.nb_colors; c++)
                     p.colors[c][0] = 0.1f * (float)c, p.colors[c][3] = 1;
             }
         }},
        {"layers",
         [](EDIT_PARAMS &e) {
             // 64 is the most layers an edit holds. k % 4 walks through four kinds, and since k is
             // odd exactly when the kind is, kinds 1 and 3 get a source point while 0 and 2 keep
             // the default one.
             for (int k = 0; k < 64; k++) {
                 EDIT_LAYER l;
                 edit_layer_defaults(&l, k % 4);
                 l.x = 0.01f * (float)k, l.y = 0.5f, l.opacity = 0.5f, l.enabled = k % 5 != 0;
                 if (k % 2)
                     l.source_x = 0.25f, l.source_y = 0.75f;
                 edit_params_add_layer(&e, &l);
             }
         }},
        {"regions",
         [](EDIT_PARAMS &e) {
             // Fields a kind does not write are left at what the reader's defaults give.
             EDIT_REGION r = region(EDIT_REGION_RADIAL);
             r.x0 = 0.3f, r.y0 = 0.6f, r.rx = 0.2f, r.ry = 0.1f, r.angle = 30, r.feather = 0.9f, r.exposure = 1;
             r.range_low = 0.1f, r.range_high = 0.8f, r.range_smooth = 0.2f, r.clarity = 5, r.noise = 6;
             // The flag goes with the three numbers: a region read without a full colour range has
             // it at 0, so setting the numbers alone would not be enough here.
             r.has_colour_range = 1, r.colour_range[0] = 0.7f, r.colour_range[2] = -0.1f, r.colour_amount = 0.3f;
             r.hsl.hue[5] = 12;
             edit_params_add_region(&e, &r);
             EDIT_REGION l = region(EDIT_REGION_LINEAR);
             l.x0 = -0.5f, l.y0 = 1.5f, l.x1 = 0.2f, l.y1 = 0.4f, l.enabled = 0, l.invert = 1, l.sharpness = -9;
             l.highlights = 3, l.shadows = -3, l.contrast = 1, l.saturation = 2, l.temperature = 3, l.tint = 4;
             edit_params_add_region(&e, &l);
             EDIT_REGION b = region(EDIT_REGION_BRUSH);
             b.feather = 0.2f;
             // Fills the brush to its limit of 512 dabs. The fourth number alternates between 1
             // and -0.5, so both signs are covered.
             for (int k = 0; k < 512; k++) {
                 EDIT_DAB d = {0.001f * (float)k, 0.5f, 0.1f, k % 2 ? -0.5f : 1.0f};
                 edit_region_add_dab(&b, &d);
             }
             edit_params_add_region(&e, &b);
             // Counts through the kinds from subject to background, which relies on their enum
             // values being consecutive.
             for (int kind = EDIT_REGION_SUBJECT; kind <= EDIT_REGION_BACKGROUND; kind++) {
                 EDIT_REGION m = region(kind);
                 m.feather = 0.1f, m.exposure = -0.5f;
                 edit_params_add_region(&e, &m);
             }
         }},
    };
    for (const Case &c : cases) {
        auto e = neutral();
        c.make(*e);
        // The reader clamps its result, so the source must be clamped too before the two are
        // compared. Otherwise an out-of-range number or unsorted curve points would count as a
        // loss in the round trip.
        edit_params_clamp(e.get());
        auto back = round_trip(*e);
        EXPECT_EQ(edit_params_equal(e.get(), back.get()), 1) << c.what << "\n" << to_json(*e);
        // Writing again gives the same text.
        EXPECT_EQ(to_json(*back), to_json(*e)) << c.what;
    }
}

TEST(EditJson, ReaderIgnoresWrongTypes)
{
    // json is the value of "edit" alone; read_edit puts the document around it. check sees the
    // edit after the reader's clamp.
    struct Case {
        const char *what;
        const char *json;
        std::function<bool(const EDIT_PARAMS &)> check;
    };
    // A scalar of the wrong type leaves the default. A number for an integer field is cut towards
    // zero, so 2.9 gives 2, and a huge one ends at the limit, so 1e300 gives exposure 5. In an
    // array a bad element reads as 0 but keeps its position: [1, "a", 0.5, ...] puts 0.5 at index
    // 2, and entries after the ninth are dropped. Text is cut to what the field holds, 47
    // characters for denoise_model.
    const Case cases[] = {
        {"string exposure", R"({"exposure": "2"})", [](const EDIT_PARAMS &e) { return e.exposure == 0; }},
        {"bool exposure", R"({"exposure": true})", [](const EDIT_PARAMS &e) { return e.exposure == 0; }},
        {"null exposure", R"({"exposure": null})", [](const EDIT_PARAMS &e) { return e.exposure == 0; }},
        {"rotation cut", R"({"rotation": 2.9})", [](const EDIT_PARAMS &e) { return e.rotation == 2; }},
        {"huge exposure", R"({"exposure": 1e300})", [](const EDIT_PARAMS &e) { return e.exposure == 5; }},
        {"huge int", R"({"highlight_mode": -1e300})", [](const EDIT_PARAMS &e) { return e.highlight_mode == 0; }},
        {"first key counts", R"({"exposure": 1, "exposure": 2})",
         [](const EDIT_PARAMS &e) { return e.exposure == 1; }},
        {"case matters", R"({"Exposure": 1})", [](const EDIT_PARAMS &e) { return e.exposure == 0; }},
        {"array mixed", R"({"toneeq": [1, "a", 0.5, null, 2, 1, 1, 1, 1, 9, 9]})",
         [](const EDIT_PARAMS &e) { return e.toneeq[0] == 1 && e.toneeq[1] == 0 && e.toneeq[2] == 0.5f && e.toneeq[8] == 1; }},
        {"array not array", R"({"mixer": 5})", [](const EDIT_PARAMS &e) { return edit_mixer_is_identity(&e); }},
        {"text cut", R"({"denoise_model": "0123456789012345678901234567890123456789012345678901234567890"})",
         [](const EDIT_PARAMS &e) { return strlen(e.denoise_model) == 47; }},
        {"lens only vignetting", R"({"lens": {"vignetting": [0.1, 0, 0]}})",
         [](const EDIT_PARAMS &e) {
             // Once a "lens" object exists, the parts it leaves out read as the identity, not as
             // zero. With no "lens" at all, distortion[0] stays 0, as the next case checks.
             return e.lens.distortion[0] == 1 && e.lens.tca[0] == 1 && e.lens.tca[1] == 1 && e.lens.vignetting[0] == 0.1f;
         }},
        {"no lens", R"({})", [](const EDIT_PARAMS &e) { return e.lens.distortion[0] == 0; }},
        {"layer enabled true", R"({"layers": [{"kind": "heal", "enabled": true}]})",
         [](const EDIT_PARAMS &e) { return e.nb_layers == 1 && e.layers[0].enabled == 1 && e.layers[0].kind == 1; }},
        {"layer unknown kind", R"({"layers": [{"kind": "blur"}, 7, {"x": 0.5}]})",
         [](const EDIT_PARAMS &e) { return e.nb_layers == 2 && e.layers[0].kind == 0 && e.layers[1].x == 0.5f; }},
        {"region without kind", R"({"regions": [{"exposure": 1}, {"kind": "disc"}, {"kind": "sky", "exposure": 1}]})",
         [](const EDIT_PARAMS &e) { return e.nb_regions == 1 && e.regions[0].kind == EDIT_REGION_SKY; }},
        {"sky dabs ignored", R"({"regions": [{"kind": "sky", "dabs": [[0.5, 0.5, 0.1, 1]]}]})",
         [](const EDIT_PARAMS &e) { return e.regions[0].nb_dabs == 0; }},
        {"two-number colour range", R"({"regions": [{"kind": "radial", "colour_range": [0.5, 0.1]}]})",
         [](const EDIT_PARAMS &e) { return e.regions[0].has_colour_range == 0; }},
        {"dab forms", R"({"regions": [{"kind": "brush", "dabs": [[0.5, 0.5, 0.1], ["a", 0.5, 0.1, 1], [9, 9, 9, 9, 9]]}]})",
         [](const EDIT_PARAMS &e) {
             // A dab needs exactly four elements, so the lists of three and five are dropped. In
             // the one that is kept, "a" reads as 0 for x and the other numbers stay in place.
             return e.regions[0].nb_dabs == 1 && e.regions[0].dabs[0].x == 0 && e.regions[0].dabs[0].y == 0.5f;
         }},
        {"curve forms", R"({"curves": {"rgb": [[0.5, 0.5, 7]], "red": [[0.5]], "green": "x", "blue": [[0.9, 0.1], [0.1, 0.2]]}})",
         [](const EDIT_PARAMS &e) {
             // A point needs at least two numbers: the third in "rgb" is ignored, the single one
             // in "red" gives no point, and a string in place of a list gives an empty curve.
             return e.curves[0].count == 1 && e.curves[0].x[0] == 0.5f && e.curves[1].count == 0 &&
                    e.curves[3].count == 2 && e.curves[3].x[0] == 0.1f; // sorted by the clamp
         }},
        {"plug-in value forms", R"({"plugins": [{"id": "a", "values": [1, "a", 3], "colors": [[1, 0]]}]})",
         [](const EDIT_PARAMS &e) {
             // The bad value at index 1 becomes 0 without shifting the 3 after it. A colour given
             // as two numbers is filled up with zeros, and an instance without "enabled" is on.
             const EDIT_PLUGIN &p = e.plugins[0];
             return e.nb_plugins == 1 && p.nb_values == 3 && p.values[0] == 1 && p.values[1] == 0 &&
                    p.values[2] == 3 && p.nb_colors == 1 && p.colors[0][0] == 1 && p.colors[0][3] == 0 &&
                    p.enabled == 1;
         }},
        {"plug-ins without id", R"({"plugins": [{"values": [1]}, {"id": ""}, {"id": 5}, "x", {"id": "b", "enabled": 0}]})",
         [](const EDIT_PARAMS &e) { return e.nb_plugins == 1 && strcmp(e.plugins[0].id, "b") == 0 && e.plugins[0].enabled == 0; }},
        {"balance empty", R"({"balance": {}})", [](const EDIT_PARAMS &e) { return edit_balance_is_identity(&e); }},
        {"balance wrong", R"({"balance": {"warm": {"a": 1}, "tint": [1, 2, 3]}})",
         [](const EDIT_PARAMS &e) { return e.balance.warm[0] == 0 && e.balance.tint[2] == 3; }},
    };
    for (const Case &c : cases) {
        // read_edit also expects code 0 here: a value of the wrong type is skipped and does not
        // fail the document.
        auto e = read_edit(c.json);
        EXPECT_TRUE(c.check(*e)) << c.what;
    }
}

TEST(EditJson, ReaderCapsCounts)
{
    std::string values = "[", dabs = "[", points = "[", plugins = "[", layers = "[", regions = "[";
    // 600 is above every limit checked below, the largest being 512 dabs.
    for (int i = 0; i < 600; i++) {
        // A comma goes before every element except the first, which keeps the lists valid JSON.
        const char *sep = i ? "," : "";
        values += sep + std::to_string(i);
        dabs += std::string(sep) + "[0.5, 0.5, 0.1, 1]";
        points += std::string(sep) + "[" + std::to_string(i / 600.0) + ", 0.5]";
        plugins += std::string(sep) + "{\"id\": \"p" + std::to_string(i) + "\"}";
        layers += std::string(sep) + "{\"kind\": \"clone\"}";
        // The dab list is still growing inside this loop, so the first two regions get the word
        // DABS, to be replaced once the list is closed.
        regions += std::string(sep) + "{\"kind\": \"brush\", \"dabs\": " + (i < 2 ? "DABS" : "[]") + "}";
    }
    values += "]", dabs += "]", points += "]", plugins += "]", layers += "]", regions += "]";
    // Each pass replaces the first DABS left. The inserted list holds only numbers and brackets,
    // so the search ends after the two regions.
    for (size_t pos; (pos = regions.find("DABS")) != std::string::npos;)
        regions.replace(pos, 4, dabs);
    std::string plugin = "{\"id\": \"big\", \"values\": " + values +
                         ", \"texts\": [\"a\", \"b\", \"c\", \"d\", \"e\"], \"colors\": [[1], [1], [1], [1], [1], [1], [1], [1]]}";
    auto e = read_edit("{\"plugins\": [" + plugin + "], \"curves\": {\"red\": " + points + "}, \"layers\": " + layers +
                       ", \"regions\": " + regions + "}");
    // The first entries are kept and the rest dropped: values count up from 0, so index 15 must
    // hold 15.
    EXPECT_EQ(e->plugins[0].nb_values, 16);
    EXPECT_EQ(e->plugins[0].values[15], 15);
    EXPECT_EQ(e->plugins[0].nb_texts, 3);
    EXPECT_EQ(e->plugins[0].nb_colors, 6);
    EXPECT_EQ(e->curves[1].count, 16);
    EXPECT_EQ(e->nb_layers, 64);
    EXPECT_EQ(e->nb_regions, 8);
    EXPECT_EQ(e->regions[0].nb_dabs, 512);
    EXPECT_EQ(e->regions[1].nb_dabs, 512);

    // The full list is read by itself: with "big" in front, the last slot would hold p10 instead
    // of p11.
    auto p = read_edit("{\"plugins\": " + plugins + "}");
    EXPECT_EQ(p->nb_plugins, 12);
    EXPECT_STREQ(p->plugins[11].id, "p11");
}

TEST(EditJson, HostileInputReadsIntoAValidEdit)
{
    // The first text is read again by index for the exact checks at the end, so it has to stay
    // first.
    const char *hostile[] = {
        R"({"exposure": -1e999, "tint": 1e999, "temperature": -5, "rotation": 1e20, "auto_mode": -1,
            "auto_pending": 2147483648, "noise_luminance": -1e-30, "crop": {"x": -3, "w": 1e40, "h": "x"},
            "curves": {"rgb": [[1e300, -1e300], [0.5, 0.5], [0.5, 0.5]]},
            "plugins": [{"id": "0123456789012345678901234567890123456789", "values": [1e300, -1e300],
                         "enabled": 1e300, "texts": [5, {"a": 1}]}],
            "layers": [{"kind": "spot", "x": -1e300, "opacity": 1e300, "enabled": -7}],
            "regions": [{"kind": "brush", "range_low": 5, "range_high": -5, "nb_dabs": 9999,
                         "dabs": [[1e300, -1e300, 1e300, -1e300]], "exposure": 1e300, "enabled": 3}]})",
        R"({"edit": {"edit": {}}, "hsl": [1, 2], "lens": [1], "levels": [], "curves": 3, "regions": {}})",
        R"({"hsl": {"reds": {"hue": 1e300, "saturation": "x"}, "blues": 4}})",
    };
    for (const char *json : hostile) {
        auto e = read_edit(json);
        // Clamping a copy once more must not change a byte. memcmp looks at the whole record,
        // unused slots included, so a field that the reader left out of range would show here.
        auto again = std::make_unique<EDIT_PARAMS>(*e);
        edit_params_clamp(again.get());
        EXPECT_EQ(memcmp(e.get(), again.get(), sizeof(EDIT_PARAMS)), 0) << json; // already clamped
        EXPECT_GE(e->nb_plugins, 0);
        EXPECT_LE(e->nb_plugins, 12);
    }
    // Numbers with a range end at its limit: -1e999 gives exposure -5 and 1e999 gives tint 150. A
    // plug-in value of 1e300, too large for a float, reads as 0 instead. The 40-character id is
    // cut to 31. The dab count comes from the list, not from the "nb_dabs" key, so it is 1 and not
    // 9999.
    auto e = read_edit(hostile[0]);
    EXPECT_EQ(e->exposure, -5);
    EXPECT_EQ(e->tint, 150);
    EXPECT_EQ(e->temperature, 1500);
    EXPECT_EQ(e->plugins[0].values[0], 0);
    EXPECT_EQ(strlen(e->plugins[0].id), 31u);
    EXPECT_EQ(e->regions[0].nb_dabs, 1);
    EXPECT_EQ(e->regions[0].dabs[0].x, 2);
    EXPECT_EQ(e->regions[0].range_low, 0);
    EXPECT_EQ(e->curves[0].count, 2);
}

TEST(EditJson, DocumentLevelCodes)
{
    auto e = neutral();
    struct Case {
        const char *text;
        int code;
    };
    // The version is cut to a whole number: 1.9 counts as 1, and 0 and -4 are accepted as well.
    // Anything from 2 up gives 5. A version that is not a number or is absent, a document that is
    // not an object, and text that does not parse all give 4. A document without "edit" is
    // accepted.
    const Case cases[] = {
        {R"({"vrel_sidecar": 1, "edit": {"exposure": 1}})", 0},
        {R"({"vrel_sidecar": 0, "edit": {"exposure": 1}})", 0},
        {R"({"vrel_sidecar": -4})", 0},
        {R"({"vrel_sidecar": 1.9})", 0},
        {R"({"vrel_sidecar": 2, "edit": {"exposure": 1}})", 5},
        {R"({"vrel_sidecar": 1e300})", 5},
        {R"({"vrel_sidecar": "1", "edit": {"exposure": 1}})", 4},
        {R"({"edit": {"exposure": 1}})", 4},
        {R"([1, 2])", 4},
        {"not json", 4},
        {"", 4},
    };
    for (const Case &c : cases) {
        // The edit is shared by all cases, so a known non-default value goes in first. A failing
        // read that left it alone would then be noticed.
        e->exposure = 3;
        EXPECT_EQ(sidecar_from_json(c.text, e.get()), c.code) << c.text;
        if (c.code != 0) {
            EXPECT_EQ(edit_params_is_default(e.get()), 1) << c.text;
        }
    }
    // A null text or a null target is a bad argument, code 1, which is kept apart from the 4 for
    // text that cannot be used.
    EXPECT_EQ(sidecar_from_json(nullptr, e.get()), 1);
    EXPECT_EQ(sidecar_from_json("{}", nullptr), 1);
    EXPECT_EQ(sidecar_to_json(nullptr), nullptr);
    EXPECT_STREQ(sidecar_strerror(5), "the sidecar was written by a newer version of this program");
    EXPECT_STREQ(sidecar_strerror(42), "unknown error");
    EXPECT_EQ(sidecar_schema_version(), 1);

    EXPECT_EQ(sidecar_plugin_to_json(nullptr), nullptr);
    EDIT_PLUGIN slot;
    // The slot is filled with a fixed byte pattern so that any write to it by a failed read shows
    // in the memcmp below. An empty id has to be refused before the slot is touched.
    memset(&slot, 0x5a, sizeof(slot));
    EDIT_PLUGIN before = slot;
    cJSON *bad = cJSON_Parse(R"({"id": ""})");
    EXPECT_EQ(sidecar_plugin_from_json(bad, &slot), -1);
    EXPECT_EQ(memcmp(&before, &slot, sizeof(slot)), 0);
    cJSON_Delete(bad);
}
