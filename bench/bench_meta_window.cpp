// The File metadata window for the real CR2, from the call that opens it
// (the file's tags read, the page made and handed to the view) to the
// drawn frame, in the built shell at 1280 x 800. Aim 30 ms. Run under
// xvfb-run -a.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_shell_up.h"
#include "ui/ui_loop.h"
#include "ui/ui_meta.h"

namespace {

void BM_MetaWindowOpenToFrame(benchmark::State &state)
{
    const std::string cr2 = std::string(VREL_BENCH_FETCH_DIR) + "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!std::filesystem::exists(cr2)) {
        state.SkipWithError("IMG_5952.CR2 not fetched (rawtran-doc)");
        return;
    }
    APP_STATE *a = bench_shell_up(state, 1280, 800);
    if (!a)
        return;
    for (auto _ : state) {
        ui_meta_open_path(a, cr2.c_str());
        al_set_target_backbuffer(a->display);
        draw_frame(a);
        al_flip_display();
    }
}
BENCHMARK(BM_MetaWindowOpenToFrame)->Unit(benchmark::kMillisecond);

} // namespace
