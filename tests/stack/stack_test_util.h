// Helpers shared by the stacker's tests: scratch folders, fetched pictures,
// planes and images made in the test.
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "stack/stack_source.h"

namespace stack_test {

namespace fs = std::filesystem;

// A private folder removed with the object.
class Scratch {
public:
    Scratch()
    {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal. If it fails, path_ stays empty and the destructor removes
        // nothing.
        char tmpl[] = "/tmp/vrel-stack-XXXXXX";
        path_ = mkdtemp(tmpl) ? tmpl : "";
    }
    ~Scratch()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string fetched(const char *package, const char *relative)
{
    // A missing file gives an empty string rather than a failure, so the caller can decide to
    // skip.
    fs::path p = fs::path(VREL_TEST_FETCH_DIR) / package / relative;
    return fs::exists(p) ? p.string() : "";
}

inline std::string skimage_picture(const char *name)
{
    return fetched("python3-skimage", (std::string("usr/lib/python3/dist-packages/skimage/data/") + name).c_str());
}

inline void put_bytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

inline std::vector<unsigned char> read_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

struct PlaneFree {
    // The free function takes the address of a pointer. The by-value parameter supplies one, and
    // unique_ptr does not call its deleter on null.
    void operator()(STACK_PLANE *p) const { stack_plane_free(&p); }
};
using Plane = std::unique_ptr<STACK_PLANE, PlaneFree>;

struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

struct RawFree {
    void operator()(RAW_IMAGE *p) const { raw_image_free(&p); }
};
using Raw = std::unique_ptr<RAW_IMAGE, RawFree>;

struct SourceFree {
    void operator()(STACK_SOURCE *p) const { stack_source_free(&p); }
};
using Source = std::unique_ptr<STACK_SOURCE, SourceFree>;

// A plane filled by f(x, y).
template <typename F> Plane plane_of(unsigned w, unsigned h, F f)
{
    Plane p{stack_plane_new(w, h)};
    // Rows are stored one after another, so pixel (x, y) sits at y * w + x; f is called in that
    // same order.
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++)
            p->v[(size_t)y * w + x] = (float)f(x, y);
    return p;
}

// Pictures other than RAWs are read through Allegro's image loaders.
inline bool picture_readers()
{
    // The static is set on the first call and kept, so a failed start is not tried again.
    static bool ready = al_init() && al_init_image_addon();
    return ready;
}

// The luma plane of a picture file, or null.
inline Plane luma_of_file(const std::string &path)
{
    EXPECT_TRUE(picture_readers());
    PIPE_IMAGE *img = nullptr;
    int code = 0;
    RAW_IMAGE *raw = img_open(path.c_str(), &img, &code);
    // A RAW may come back beside or instead of the picture; it is not needed here and is released
    // at once.
    raw_image_free(&raw);
    EXPECT_EQ(code, 0) << path << ": " << img_strerror(code);
    Image image{img};
    // The luma plane is computed before `image` goes out of scope and frees the picture. A file
    // that gave no picture yields a null Plane, so callers need to test it.
    return Plane{image ? stack_luma(image.get()) : nullptr};
}

} // namespace stack_test
