// vrel_bench's entry. A launcher (bench/<file's name> in the build) names its
// file's benchmarks with --vrel_bench_only=REGEX; a filter of the caller's own
// then picks among them, as it did in that file's own program. Google
// Benchmark takes one filter, a POSIX extended regex with no look-ahead to
// join two, so the names both match are listed first and given exactly.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "orv_clipboard.h"
#include "pipe/pipe_image.h"

namespace {

const char ONLY_FLAG[] = "--vrel_bench_only=";

// The names `filter` picks among those `only` matches, as one exact regex;
// empty when none.
std::string names_within(const std::string &only, const std::string &filter, char *program)
{
    // No output file for the listing: the run after it writes the caller's.
    std::string list_flag = "--benchmark_list_tests=true", filter_flag = "--benchmark_filter=" + filter,
                out_flag = "--benchmark_out=";
    char *args[] = {program, list_flag.data(), filter_flag.data(), out_flag.data(), nullptr};
    int n = 4;
    benchmark::Initialize(&n, args);
    benchmark::ConsoleReporter listing;
    std::ostringstream out, err;
    listing.SetOutputStream(&out);
    listing.SetErrorStream(&err);
    benchmark::RunSpecifiedBenchmarks(&listing);
    const std::regex own(only, std::regex::extended);
    const std::regex special(R"([][\\.*^$+?(){}|])");
    std::istringstream lines(out.str());
    std::string name, exact;
    while (std::getline(lines, name))
        if (std::regex_search(name, own))
            exact += (exact.empty() ? "" : "|") + std::regex_replace(name, special, "\\$&");
    return exact.empty() ? exact : "^(" + exact + ")$";
}

} // namespace

int main(int argc, char **argv)
{
    // The program's allocator set-up, so the benches measure what it does.
    pipe_malloc_setup();
    std::string only;
    std::vector<char *> args;
    std::string no_list = "--benchmark_list_tests=false";
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], ONLY_FLAG, sizeof ONLY_FLAG - 1) == 0)
            only = argv[i] + sizeof ONLY_FLAG - 1;
        else
            args.push_back(argv[i]);
    }
    if (!only.empty())
        // The listing below leaves its flag set; the caller's own comes after.
        args.insert(args.begin() + 1, no_list.data());
    int n = (int)args.size();
    args.push_back(nullptr);
    // Initialize takes the flags it knows out of the list: kept for a second pass.
    std::vector<char *> again(args);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    if (!only.empty()) {
        const std::string theirs = benchmark::GetBenchmarkFilter();
        const bool given = theirs != "." && !theirs.empty();
        std::string filter = given ? names_within(only, theirs, argv[0]) : only;
        if (filter.empty()) {
            fprintf(stderr, "Failed to match any benchmarks against regex: %s\n", theirs.c_str());
            return 0;
        }
        int m = (int)again.size() - 1;
        benchmark::Initialize(&m, again.data());
        benchmark::SetBenchmarkFilter(filter);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    orv_clipboard_destroy();
    return 0;
}
