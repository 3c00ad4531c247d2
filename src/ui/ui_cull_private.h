/* What the culling window lists and sums up, worked out without a window;
   for its own file and its tests only. */
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "cull/cull.h"

namespace cull_window {

const size_t NAME = 64;
const size_t ROW_MAX = 511;

struct Report {
    std::vector<std::string> rows;
    std::string summary;
    size_t measured = 0, grouped = 0, soft = 0, closed = 0, eyes = 0;
    bool can_stack = false, can_reject = false, can_select = false;
};

/* The rows, the summary and the buttons' states after a pass of `submitted`
   photographs; names hold NAME bytes per frame. */
Report report_of(const CULL_FRAME *frames, const char *names, size_t count, const CULL_GROUP *groups,
                 size_t group_count, size_t submitted);

} // namespace cull_window
