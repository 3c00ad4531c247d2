// vrel_bench's entry: Google Benchmark's own, then the toolkit's clipboard
// thread (started by benches that press in windows) stopped before exit, as
// the program's shut-down does.
#include <benchmark/benchmark.h>

#include "orv_clipboard.h"

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    orv_clipboard_destroy();
    return 0;
}
