// Brackets of RAW files written as DNGs: a mosaic scaled above black by a
// known factor and clipped at white, with the exposure facts that say so,
// moved by a known (even, so the colour pattern stays) shift.
#pragma once

#include <allegro5/allegro.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "dng_builder.h"
#include "hdr_scene.h"

class HdrFilesEnv : public ::testing::Test {
protected:
    std::filesystem::path root;
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-hdr-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char *d : {"data", "config", "cache", "photos"})
            std::filesystem::create_directories(root / d);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string photo(const std::string &name) const { return (root / "photos" / name).string(); }

    struct Bracket {
        std::string name;
        int shutter_denominator; // exposure time 1/N s
        int shift_x = 0, shift_y = 0;
        uint32_t width = 320, height = 240;
        bool dark_square = false; // something at (200..259, 60..119) no other frame has
    };

    // The scene at a quarter of the sensor range for 1/100 s; a frame of
    // 1/N s gets 100/N of that, clipped at white.
    std::string write_frame(const Bracket &b)
    {
        DngSpec s;
        s.width = b.width;
        s.height = b.height;
        s.black = 256;
        s.white = 16383;
        s.exposure_time[0] = 1;
        s.exposure_time[1] = (uint32_t)b.shutter_denominator;
        s.f_number[0] = 8;
        s.f_number[1] = 1;
        s.iso = 100;
        const double factor = 0.25 * 100.0 / b.shutter_denominator;
        const uint8_t cfa[4] = {0, 1, 1, 2};
        s.sample = [=](uint32_t r, uint32_t c) {
            float v[3];
            scene_at(c + 0.5 - b.shift_x, r + 0.5 - b.shift_y, v);
            double x = std::min(v[cfa[(r % 2) * 2 + c % 2]] * factor, 1.0);
            if (b.dark_square && c >= 200 && c < 260 && r >= 60 && r < 120)
                x = 0.01;
            return (uint16_t)(256 + x * (16383 - 256));
        };
        std::string path = photo(b.name);
        EXPECT_TRUE(write_bytes(path, dng_build(s)));
        return path;
    }
};
