// Exporting IMG_5952.CR2 to a full-size JPEG through export_one, with the
// export demosaic a new installation uses (AMaZE): open, develop, encode
// and write, file to file. "MP/s" counts sensor pixels; "peak MB" is the
// resident memory the first export added at its peak. ExportCr2Once runs
// a single export, so that bench/export_peers.sh can time this program as
// a whole process, start-up included, against the peers.
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "export/export_run.h"
#include "orv_log.h"
#include "raw/raw_open.h"

namespace {

const char *EXPORT_CR2 = VREL_BENCH_FETCH_DIR "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";

long export_status_kb(const char *key)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0)
            kb = strtol(line + n, nullptr, 10);
    fclose(f);
    return kb;
}

void export_reset_peak()
{
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (f) {
        fputs("5", f);
        fclose(f);
    }
}

// The output folder: BENCH_EXPORT_DIR when set, else a private temporary one.
std::string out_folder()
{
    const char *dir = getenv("BENCH_EXPORT_DIR");
    if (dir && *dir)
        return dir;
    static std::string made;
    if (made.empty()) {
        char tmpl[] = "/tmp/vrel_bench_export_XXXXXX";
        if (mkdtemp(tmpl))
            made = tmpl;
    }
    return made;
}

void BM_ExportCr2(benchmark::State &state)
{
    if (access(EXPORT_CR2, R_OK) != 0) {
        state.SkipWithError("IMG_5952.CR2 is missing (make test fetches it)");
        return;
    }
    if ((!al_is_system_installed() && !al_install_system(ALLEGRO_VERSION_INT, nullptr)) ||
        (!al_is_image_addon_initialized() && !al_init_image_addon())) {
        state.SkipWithError("Allegro did not start");
        return;
    }
    set_log_level(LOG_ERR);
    RAW_INFO info;
    const double pixels = raw_read_info(EXPORT_CR2, &info) == 0 ? (double)info.width * info.height : 0.0;
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    s.resize = 0;
    s.quality = 90;
    s.overwrite = 1;
    s.demosaic = 2;
    snprintf(s.folder, sizeof s.folder, "%s", out_folder().c_str());
    const long before = export_status_kb("VmRSS:");
    export_reset_peak();
    long peak = -1;
    for (auto _ : state) {
        char written[1024];
        const int code = export_one(EXPORT_CR2, nullptr, &s, 1, 1, -1, 0, nullptr, written, sizeof written);
        if (peak < 0)
            peak = export_status_kb("VmHWM:");
        if (code != EXPORT_OK) {
            state.SkipWithError(export_strerror(code));
            return;
        }
    }
    state.counters["cores"] = (double)std::thread::hardware_concurrency();
    state.counters["MP/s"] =
        benchmark::Counter(pixels / 1e6 * (double)state.iterations(), benchmark::Counter::kIsRate);
    if (before > 0 && peak > 0)
        state.counters["peak MB"] = (double)(peak - before) / 1024.0;
}

} // namespace

BENCHMARK(BM_ExportCr2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportCr2)->Name("ExportCr2Once")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
