// The compare, culling and panel sections windows' tests: the grid's
// entries, the thumbnail and cull jobs and the browser's marking are wrapped
// at link time, so a test decides what the grid holds and sees what the
// windows ask for. Each test gets a private home for the settings file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "../ui/ui_env.h"

struct ThumbAsk {
    int64_t id;
    std::string path;
    int edge;
};

struct CullAsk {
    int run;
    int64_t id;
    std::string path;
};

struct Mark {
    int64_t id;
    int rating, flag;
};

struct ReviewFakes {
    std::vector<CATALOG_ENTRY> chosen; // the grid's chosen entries
    std::vector<CATALOG_ENTRY> shown;  // the grid's shown entries
    std::vector<ThumbAsk> thumbs;
    std::vector<CullAsk> culls;
    std::vector<Mark> marks;
    std::vector<int64_t> selected;
    int thumb_edge = 256;
    bool real_culls = false; // hand cull jobs on to the workers
};
extern ReviewFakes fakes;

// An entry of the fake grid: id, file name under /photos, rating and flag.
CATALOG_ENTRY fake_entry(int64_t id, const char *name, int rating = 0, int flag = 0);

class ReviewTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Saves the screen as build/shots/<name>.png; false without a build folder.
    bool shot(const char *name) const;
    std::string dir_;
};
