// The grid's calls that window benches fake. vrel_bench links with --wrap
// for them, so every bench shares one wrapper: a bench sets what the grid
// hands out, and a call nothing is set for reaches the real grid.
// What a bench sets stays set for the rest of the program's run.
#pragma once

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "edit/edit_params.h"

struct BenchFakes {
    const std::vector<std::string> *chosen = nullptr;              // the chosen list
    int (*selected_entries)(CATALOG_ENTRY *, int) = nullptr;        // the selected entries
    const char *selected_path = nullptr;                           // the selected photograph
    const EDIT_PARAMS *cursor_edit = nullptr;                      // the cursor's edit
};
extern BenchFakes bench_fakes;
