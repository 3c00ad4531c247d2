// What the export, sheet and gallery tests share: a private home and
// folder, Allegro with its image add-on, the fetched photographs, and
// oracle calls through the shell.
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orv_log.h"
#include "raw/img_bitmap.h"
#include "plugin/plugin_host.h"
#include "shell_out.h"
#include "test_needs.h"

namespace export_env {

namespace fs = std::filesystem;

inline std::string fetched(const std::string &rel) { return std::string(VREL_TEST_FETCH_DIR) + "/" + rel; }

inline std::string skimage(const std::string &name)
{
    return fetched("python3-skimage/usr/lib/python3/dist-packages/skimage/data/" + name);
}

inline std::string cr2() { return fetched("rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2"); }

// R, G, B bytes of a bitmap, which is destroyed; empty for none.
inline std::vector<unsigned char> rgb_of_bitmap(ALLEGRO_BITMAP *bmp, int *w, int *h)
{
    std::vector<unsigned char> out;
    if (!bmp)
        return out;
    *w = al_get_bitmap_width(bmp);
    *h = al_get_bitmap_height(bmp);
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (r) {
        out.resize((size_t)*w * *h * 3);
        for (int y = 0; y < *h; y++)
            for (int x = 0; x < *w; x++)
                memcpy(&out[((size_t)y * *w + x) * 3], (const unsigned char *)r->data + y * r->pitch + x * 4, 3);
        al_unlock_bitmap(bmp);
    }
    al_destroy_bitmap(bmp);
    return out;
}

// R, G, B bytes of a picture as the program's own loader reads it; empty
// when it does not load.
inline std::vector<unsigned char> rgb_of(const std::string &path, int *w, int *h)
{
    return rgb_of_bitmap(img_bitmap_load(path.c_str(), ALLEGRO_NO_PREMULTIPLIED_ALPHA), w, h);
}

// Single quotes for the shell.
inline std::string q(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// "WxH" of a picture by ImageMagick.
inline std::string size_of(const std::string &path)
{
    return shell_line("identify -format '%wx%h' " + q(path) + "[0] 2>/dev/null");
}

// A 6000 x 4000 JPEG made once per build tree with ImageMagick (making it
// takes seconds), or empty when convert is missing.
inline std::string big_photo()
{
    const char *build = getenv("VREL_BUILD_DIR");
    const std::string dir = std::string(build && *build ? build : "/tmp") + "/export-fixtures";
    const std::string path = dir + "/photo-6000x4000.jpg";
    if (fs::exists(path))
        return path;
    if (!vrel_tool_installed("convert"))
        return "";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Made under a private name and renamed, so that tests running at the
    // same time never read half a file.
    const std::string part = path + "." + std::to_string(getpid()) + ".part.jpg";
    int st = -1;
    shell_output("convert -size 6000x4000 gradient:navy-orange -quality 60 " + q(part), &st);
    if (st != 0 || rename(part.c_str(), path.c_str()) != 0)
        return "";
    return path;
}

// Sets the cancel cell once the log has said `needle` `count` times: the
// work then stops at its next check, at a known point.
struct StopAfter {
    int *cancel;
    std::string needle;
    int count;
    int seen = 0;
    FILE *file = nullptr;
    static ssize_t write(void *cookie, const char *data, size_t size)
    {
        StopAfter *self = (StopAfter *)cookie;
        const std::string text(data, size);
        for (size_t at = text.find(self->needle); at != std::string::npos; at = text.find(self->needle, at + 1))
            if (++self->seen >= self->count)
                *self->cancel = 1;
        return (ssize_t)size;
    }
    StopAfter(int *c, const std::string &n, int times) : cancel(c), needle(n), count(times)
    {
        cookie_io_functions_t io = {nullptr, &StopAfter::write, nullptr, nullptr};
        file = fopencookie(this, "w", io);
        setvbuf(file, nullptr, _IONBF, 0);
        set_log_file_fd(file);
        set_log_level(LOG_NOTICE);
    }
    ~StopAfter()
    {
        set_log_file_fd(stderr);
        fclose(file);
    }
    StopAfter(const StopAfter &) = delete;
    StopAfter &operator=(const StopAfter &) = delete;
};

class ExportTest : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel_export_run_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel-test");
        ASSERT_TRUE(al_is_image_addon_initialized() || al_init_image_addon());
        plugin_host_unload();
    }

    void TearDown() override
    {
        plugin_host_unload();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A copy of `source` under the test's folder, as `name`.
    std::string copy(const std::string &source, const std::string &name)
    {
        const std::string to = root + "/" + name;
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(source, to, fs::copy_options::overwrite_existing);
        return to;
    }

    // Files (not folders) anywhere under `dir`.
    static int files_under(const std::string &dir)
    {
        int n = 0;
        std::error_code ec;
        for (auto &e : fs::recursive_directory_iterator(dir, ec))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }
};

} // namespace export_env
