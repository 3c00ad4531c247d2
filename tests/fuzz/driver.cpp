// Stand-in for libFuzzer when building with g++: replays every file of the
// corpus folder, then a fixed number of deterministic mutations of each, so a
// fuzz target doubles as a crash test in the ordinary (sanitized) test run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void run(const std::vector<uint8_t> &in)
{
    // A copy in an exact-size block lets AddressSanitizer see overreads.
    std::vector<uint8_t> buf(in);
    LLVMFuzzerTestOneInput(buf.empty() ? nullptr : buf.data(), buf.size());
}

int main(int argc, char **argv)
{
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        if (!std::filesystem::is_directory(argv[i], ec))
            continue;
        for (auto &e : std::filesystem::directory_iterator(argv[i])) {
            std::ifstream f(e.path(), std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    }
    corpus.emplace_back();
    std::mt19937 rng(12345);
    size_t runs = 0;
    for (auto &seed : corpus) {
        run(seed);
        runs++;
        for (int m = 0; m < 2000; m++) {
            std::vector<uint8_t> v(seed);
            int edits = 1 + (int)(rng() % 8);
            for (int k = 0; k < edits; k++) {
                switch (rng() % 4) {
                case 0: if (!v.empty()) v[rng() % v.size()] = (uint8_t)rng(); break;
                case 1: if (!v.empty()) v[rng() % v.size()] ^= (uint8_t)(1u << (rng() % 8)); break;
                case 2: v.resize(v.empty() ? 0 : rng() % (v.size() + 1)); break;
                default: v.push_back((uint8_t)rng()); break;
                }
            }
            run(v);
            runs++;
        }
    }
    printf("fuzz driver: %zu inputs, no crash\n", runs);
    return 0;
}
