/*
 * Drives the way around RAW files that the decoder refuses: reading goes through a DNG found
 * beside the RAW, or through one that an external converter writes into a disk cache. The fixture
 * makes unreadable RAWs and a shell script that plays the converter and logs each start, so the
 * tests can tell a new conversion from a reused one by counting log lines. raw_dng_init has to
 * come before anything that needs the cache, while the converter can be set before or after it.
 * The remaining tests cover cache names and keys, failures, the time limit, concurrent callers,
 * shutdown and expiry.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "dng_builder.h"
#include "log_capture.h"
#include "orv_disk_cache.h"
#include "raw/raw_dng.h"
#include "raw/raw_open.h"
#include "raw_env.h"

namespace fs = std::filesystem;

namespace {

// RAWs the decoder refuses, and a converter that writes a DNG for them.
class RawDng : public RawEnv {
protected:
    // `good_dng` is a readable DNG for the converter to copy, and `runs` is the file to which it
    // adds one line per start.
    std::string good_dng, runs;
    void SetUp() override
    {
        RawEnv::SetUp();
        good_dng = (root / "made.dng").string();
        runs = (root / "runs").string();
        ASSERT_TRUE(write_bytes(good_dng, dng_build(DngSpec{})));
    }
    // A file with a RAW's extension that is no RAW at all; long enough for
    // the decoder to call it unsupported rather than unreadable.
    std::string refused(const std::string &name)
    {
        std::string p = photo(name);
        std::ofstream out(p);
        // Gives well over 60000 bytes of text. The name is part of each line, so two refused files
        // with different names also differ in content.
        for (int i = 0; i < 2000; i++)
            out << "not a picture the decoder knows " << name << "\n";
        return p;
    }
    // Converter: logs its RAW argument, waits `pause`, then copies `source`
    // to the output, or exits with `fail_exit` for RAWs whose name holds "bad".
    std::string converter(const std::string &source, const char *pause = "0", int fail_exit = 1)
    {
        // The line is logged before the wait and before the exit, so failed and stopped runs count
        // too. The arguments are the word "convert", the RAW and the output path. The "bad"
        // pattern is matched against the whole RAW path, not just its last part.
        return script("convert.sh", "[ \"$1\" = convert ] || exit 9\n"
                                    "echo \"$2\" >> '" + runs + "'\n"
                                    "sleep " + pause + "\n"
                                    "case \"$2\" in *bad*) exit " + std::to_string(fail_exit) + ";; esac\n"
                                    "cp '" + source + "' \"$3\"\n");
    }
    int run_count()
    {
        // Before the first conversion the file does not exist; the stream then fails at once and
        // the count is 0.
        std::ifstream in(runs);
        int n = 0;
        std::string line;
        while (std::getline(in, line))
            n++;
        return n;
    }
    std::string cached_path(const std::string &raw, const char *suffix)
    {
        // Works out where the cache keeps the conversion of this RAW as it is now. Size and time
        // are read afresh, so the same name gives another path once the file has changed. Needs
        // raw_dng_init to have run.
        struct stat st;
        EXPECT_EQ(stat(raw.c_str(), &st), 0);
        unsigned long long key = raw_dng_key(raw.c_str(), (long long)st.st_size, (long long)st.st_mtime);
        unsigned char bytes[8];
        // The key is handed over low byte first whatever the host's byte order, as the cache
        // builds the entry's name from these eight bytes.
        for (int i = 0; i < 8; i++)
            bytes[i] = (unsigned char)(key >> (8 * i));
        char out[1024];
        EXPECT_TRUE(raw_dng_cache() && orv_disk_cache_path(raw_dng_cache(), bytes, 8, suffix, out, sizeof out));
        return out;
    }
};

TEST(RawDngKey, FollowsFnv1aOverPathSizeAndTime)
{
    // FNV-1a written out byte by byte.
    auto fnv = [](const std::vector<uint8_t> &bytes) {
        uint64_t k = 0x14650fb0739d0383ULL;
        // The byte goes in by XOR before the multiplication; the other order would be plain FNV-1
        // and give other keys.
        for (uint8_t b : bytes)
            k = (k ^ b) * 0x100000001b3ULL;
        return k;
    };
    // The path goes in without its terminating zero, then size and time as eight bytes each, low
    // byte first. The size 0x0102030405060708 has eight different bytes, 08 first, so a wrong
    // order or a cut to 32 bits would change the key.
    std::vector<uint8_t> bytes = {'/', 'a', '.', 'c', 'r', '2'};
    for (uint64_t v : {(uint64_t)0x0102030405060708ULL, (uint64_t)1700000000})
        for (int i = 0; i < 8; i++)
            bytes.push_back((uint8_t)(v >> (8 * i)));
    EXPECT_EQ(raw_dng_key("/a.cr2", 0x0102030405060708LL, 1700000000), fnv(bytes));
    EXPECT_NE(raw_dng_key("/a.cr2", 1, 2), raw_dng_key("/a.cr2", 1, 3));
    EXPECT_NE(raw_dng_key("/a.cr2", 1, 2), raw_dng_key("/b.cr2", 1, 2));
}

TEST(RawDngNames, LegacyNames)
{
    struct Case {
        const char *name;
        int legacy;
    } cases[] = {
        {"0123456789abcdef.dng", 1}, {"0123456789abcdef-part.dng", 1}, {"0123456789ABCDEF.dng", 0},
        {"0123456789abcde.dng", 0},  {"0123456789abcdef0.dng", 0},     {"0123456789abcdef.DNG", 0},
        {"0123456789abcdef.dng.x", 0}, {"0123456789abcdeg.dng", 0},    {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(raw_dng_is_legacy_name(c.name), c.legacy) << c.name;
    EXPECT_EQ(raw_dng_is_legacy_name(nullptr), 0);
}

TEST_F(RawDng, InitRemovesLegacyConversionsOnly)
{
    fs::create_directories(dng_dir());
    // Two of the four names are old ones. They have to be there before raw_dng_init, which does
    // the removal; the other two show that unknown files in the same directory are left alone.
    for (const char *n : {"0123456789abcdef.dng", "fedcba9876543210-part.dng", "0123456789ABCDEF.dng", "notes"})
        std::ofstream(dng_dir() / n) << "x";
    LogCapture log;
    ASSERT_EQ(raw_dng_init(), 0);
    EXPECT_EQ(raw_dng_init(), 0); // a second call does nothing
    EXPECT_TRUE(log.contains("raw_dng: removed 2 conversion(s) under their old names")) << log.text();
    EXPECT_FALSE(fs::exists(dng_dir() / "0123456789abcdef.dng"));
    EXPECT_FALSE(fs::exists(dng_dir() / "fedcba9876543210-part.dng"));
    EXPECT_TRUE(fs::exists(dng_dir() / "0123456789ABCDEF.dng"));
    EXPECT_TRUE(fs::exists(dng_dir() / "notes"));
    ASSERT_NE(raw_dng_cache(), nullptr);
    EXPECT_EQ(fs::path(orv_disk_cache_dir(raw_dng_cache())), dng_dir());
    EXPECT_NE(std::string(raw_decoder_version()).find("0."), std::string::npos);
}

TEST_F(RawDng, FindAnswersOnlyForRaws)
{
    ASSERT_EQ(raw_dng_init(), 0);
    raw_dng_set_converter(converter(good_dng).c_str());
    std::string raw = refused("IMG_1.CR3");
    ASSERT_TRUE(write_bytes(photo("IMG_1.DNG"), dng_build(DngSpec{})));
    // A DNG that is refused is not answered with its neighbour "pic.DNG", and a JPEG is not
    // answered with "shot.dng", though in both cases a file with a fitting name is there.
    refused("pic.dng");
    std::ofstream(photo("pic.DNG")) << "x";
    refused("shot.jpg");
    std::ofstream(photo("shot.dng")) << "x";
    char out[1024];
    EXPECT_EQ(raw_dng_find(raw.c_str(), 1, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), photo("IMG_1.DNG"));
    struct Case {
        std::string path;
        // The last case asks for the RAW that was just answered, but with a buffer of size 0, so
        // the refusal comes from the buffer alone.
        size_t size;
    } none[] = {{photo("pic.dng"), sizeof out}, {photo("shot.jpg"), sizeof out}, {raw, 0}};
    for (const Case &c : none)
        EXPECT_EQ(raw_dng_find(c.path.c_str(), 1, out, c.size), 0) << c.path;
    EXPECT_EQ(raw_dng_find(nullptr, 1, out, sizeof out), 0);
    EXPECT_EQ(raw_dng_find(raw.c_str(), 1, nullptr, 10), 0);
    // The converter was set and able to work, so zero runs show that a DNG beside the RAW is taken
    // first.
    EXPECT_EQ(run_count(), 0);
}

TEST_F(RawDng, RefusedRawIsReadThroughTheDngBesideIt)
{
    ASSERT_EQ(raw_dng_init(), 0);
    raw_dng_set_converter(converter(good_dng).c_str());
    std::string raw = refused("IMG_2.CR2");
    ASSERT_TRUE(write_bytes(photo("IMG_2.dng"), dng_build(DngSpec{})));
    int code = -1;
    RAW_IMAGE *img = raw_open(raw.c_str(), &code);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(code, RAW_OK);
    // Name and path stay those of the RAW the caller asked for, while the model comes from the DNG
    // that was really read. The caller does not see the detour.
    EXPECT_STREQ(img->name, "IMG_2.CR2");
    EXPECT_EQ(std::string(img->path), raw);
    EXPECT_STREQ(img->model, "Synth One");
    raw_image_free(&img);
    RAW_INFO info;
    EXPECT_EQ(raw_read_info(raw.c_str(), &info), RAW_OK);
    EXPECT_STREQ(info.model, "Synth One");
    float mul[4], xyz[9];
    EXPECT_EQ(raw_read_colour(raw.c_str(), mul, xyz), RAW_OK);
    EXPECT_FLOAT_EQ(mul[0], 2.0f);
    EXPECT_EQ(run_count(), 0);

    // A file too short to read (the decoder's read error) takes the same way
    // while it exists: converted (here refused by the converter), then read
    // through a DNG beside it.
    std::string short_raw = photo("bad_short.CR2");
    std::ofstream(short_raw) << "x";
    img = raw_open(short_raw.c_str(), &code);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(code, RAW_ERR_UNSUPPORTED);
    // The name holds "bad", so the script logs its start and exits with 1. The count staying at 1
    // further down shows that the DNG placed beside the file is used without another try at
    // converting.
    EXPECT_EQ(run_count(), 1);
    ASSERT_TRUE(write_bytes(photo("bad_short.DNG"), dng_build(DngSpec{})));
    img = raw_open(short_raw.c_str(), &code);
    EXPECT_NE(img, nullptr);
    EXPECT_EQ(code, RAW_OK);
    raw_image_free(&img);
    EXPECT_EQ(run_count(), 1);
}

TEST_F(RawDng, ConvertsOnceAndAgainWhenTheRawChanges)
{
    ASSERT_EQ(raw_dng_init(), 0);
    raw_dng_set_converter(converter(good_dng).c_str());
    std::string raw = refused("IMG_3.CR2");
    // The first round converts, and the second must be served from the cache, so one run is logged
    // for two pictures.
    for (int i = 0; i < 2; i++) {
        int code = -1;
        RAW_IMAGE *img = raw_open(raw.c_str(), &code);
        ASSERT_NE(img, nullptr) << i;
        EXPECT_STREQ(img->name, "IMG_3.CR2");
        raw_image_free(&img);
    }
    EXPECT_EQ(run_count(), 1);
    std::string entry = cached_path(raw, ".dng");
    EXPECT_TRUE(fs::exists(entry));
    // The converter writes under ".part" and the result gets its final name afterwards, so a
    // leftover here would mean that step was missed.
    EXPECT_FALSE(fs::exists(cached_path(raw, ".part")));
    // The entry is named from the key's bytes and ".dng" (32 hex digits).
    EXPECT_EQ(fs::path(entry).filename().string().size(), 36u);
    EXPECT_EQ(fs::path(entry).parent_path(), dng_dir());

    // A new modification time makes a new key.
    struct timeval later[2] = {{1700000000, 0}, {1700000000, 0}};
    // The content and size stay the same, so the new key comes from the time alone.
    ASSERT_EQ(utimes(raw.c_str(), later), 0);
    int code = -1;
    RAW_IMAGE *img = raw_open(raw.c_str(), &code);
    EXPECT_NE(img, nullptr);
    raw_image_free(&img);
    EXPECT_EQ(run_count(), 2);
    EXPECT_NE(cached_path(raw, ".dng"), entry);
    EXPECT_TRUE(fs::exists(cached_path(raw, ".dng")));
}

TEST_F(RawDng, MissingConverterIsReportedOnce)
{
    ASSERT_EQ(raw_dng_init(), 0);
    raw_dng_set_converter((root / "no-such-converter").c_str());
    LogCapture log;
    // Two different RAWs, as the missing program is remembered for the converter and not for one
    // file: the second RAW is refused without an attempt and without a second message.
    for (const char *name : {"a.CR2", "b.CR2"}) {
        int code = -1;
        EXPECT_EQ(raw_open(refused(name).c_str(), &code), nullptr);
        EXPECT_EQ(code, RAW_ERR_UNSUPPORTED);
    }
    std::string text = log.text();
    const std::string error = "raw_dng: the DNG converter " + (root / "no-such-converter").string() +
                              " could not be run; install dnglab or set one in Settings";
    size_t first = text.find(error);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(error, first + 1), std::string::npos);
    EXPECT_EQ(text.find("convert " + photo("b.CR2")), std::string::npos) << "no second attempt";

    // Setting the converter again tries again.
    raw_dng_set_converter(converter(good_dng).c_str());
    int code = -1;
    // b.CR2 was refused a moment ago for want of a converter. That must not count as a failure of
    // the file itself, or it would stay refused now.
    RAW_IMAGE *img = raw_open(photo("b.CR2").c_str(), &code);
    EXPECT_NE(img, nullptr);
    raw_image_free(&img);
}

TEST_F(RawDng, FailedConversionIsNotRetriedForThatRaw)
{
    ASSERT_EQ(raw_dng_init(), 0);
    raw_dng_set_converter(converter(good_dng).c_str());
    // The same converter fails for the first name and works for the second, so the failure has to
    // be remembered per RAW.
    std::string bad = refused("bad.CR2"), fine = refused("fine.CR2");
    LogCapture log;
    for (int i = 0; i < 2; i++) {
        int code = -1;
        EXPECT_EQ(raw_open(bad.c_str(), &code), nullptr);
        EXPECT_EQ(code, RAW_ERR_UNSUPPORTED);
    }
    EXPECT_EQ(run_count(), 1);
    EXPECT_TRUE(log.contains("raw_dng: " + (root / "convert.sh").string() + " could not convert " + bad +
                             " (exit 1)"))
        << log.text();
    // Neither a partial output nor a finished entry may remain, as a later lookup could take it
    // for a conversion.
    EXPECT_FALSE(fs::exists(cached_path(bad, ".part")));
    EXPECT_FALSE(fs::exists(cached_path(bad, ".dng")));
    int code = -1;
    RAW_IMAGE *img = raw_open(fine.c_str(), &code);
    EXPECT_NE(img, nullptr);
    raw_image_free(&img);
    // One run for the bad file despite two attempts to open it, and one for the good file.
    EXPECT_EQ(run_count(), 2);
}

TEST_F(RawDng, RefusedConversionReportsTheRawsCode)
{
    ASSERT_EQ(raw_dng_init(), 0);
    std::string junk = (root / "junk.dng").string();
    // The converter will exit with success but deliver this text, so the failure shows only when
    // its output is read. The caller still gets the code of the RAW, as if there had been no
    // conversion.
    std::ofstream(junk) << "not a DNG either";
    raw_dng_set_converter(converter(junk).c_str());
    int code = -1;
    EXPECT_EQ(raw_open(refused("IMG_4.CR2").c_str(), &code), nullptr);
    EXPECT_EQ(code, RAW_ERR_UNSUPPORTED);
    EXPECT_EQ(run_count(), 1);
}

TEST_F(RawDng, TwoThreadsConvertTheSameRawOnce)
{
    ASSERT_EQ(raw_dng_init(), 0);
    // The half second keeps the first conversion going while the second thread arrives, so that
    // one has to wait for the result instead of starting its own.
    raw_dng_set_converter(converter(good_dng, "0.5").c_str());
    std::string raw = refused("IMG_5.CR2");
    int codes[2] = {-1, -1};
    auto job = [&](int i) {
        RAW_IMAGE *img = raw_open(raw.c_str(), &codes[i]);
        // Runs on the picture even if opening failed; each thread frees its own.
        raw_image_free(&img);
    };
    std::thread a(job, 0), b(job, 1);
    a.join();
    b.join();
    EXPECT_EQ(codes[0], RAW_OK);
    EXPECT_EQ(codes[1], RAW_OK);
    EXPECT_EQ(run_count(), 1);
}

TEST_F(RawDng, HungConverterIsStoppedAtTheTimeLimit)
{
    ASSERT_EQ(raw_dng_init(), 0);
    // exec: the stopped program is the sleeper itself, leaving no child behind.
    raw_dng_set_converter(script("hang.sh", "echo \"$2\" >> '" + runs + "'\nexec sleep 30\n").c_str());
    // In milliseconds: 400 appears as "0.4 s" in the message below.
    raw_dng_set_time_limit(400);
    std::string raw = refused("IMG_6.CR2");
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    int code = -1;
    EXPECT_EQ(raw_open(raw.c_str(), &code), nullptr);
    EXPECT_EQ(code, RAW_ERR_UNSUPPORTED);
    // The sleeper would need 30 seconds, so staying under 10 proves that it was stopped and leaves
    // ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(log.contains("raw_dng: " + (root / "hang.sh").string() + " did not finish " + raw +
                             " within 0.4 s and was stopped"))
        << log.text();
    EXPECT_FALSE(fs::exists(cached_path(raw, ".part")));
    // Not run again for the same RAW.
    EXPECT_EQ(raw_open(raw.c_str(), &code), nullptr);
    EXPECT_EQ(run_count(), 1);
}

TEST_F(RawDng, ShutdownWaitsForCallersStillInside)
{
    raw_dng_set_converter(converter(good_dng).c_str());
    std::string raw = refused("IMG_8.CR2");
    for (int round = 0; round < 20; round++) {
        // Each round starts the module again after the shutdown of the round before, so restarting
        // is tested as well.
        ASSERT_EQ(raw_dng_init(), 0);
        std::atomic<bool> go{true};
        std::atomic<int> calls{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < 4; i++)
            callers.emplace_back([&] {
                char out[1024];
                // The callers do not stop for the shutdown, so calls can be inside the module when
                // it begins and others arrive when the cache is already gone. Two different
                // functions are called, as both have to cope with that.
                while (go.load()) {
                    raw_dng_find(raw.c_str(), 1, out, sizeof out);
                    raw_dng_set_time_limit(0);
                    calls++;
                }
            });
        // Waits until the threads are at work, so that the shutdown meets calls in progress and
        // not threads still starting.
        while (calls.load() < 50)
            std::this_thread::yield();
        raw_dng_shutdown(); // the callers go on through it and after it
        while (calls.load() < 100)
            std::this_thread::yield();
        // The threads use `go` and `calls` by reference, so they must be joined before the round
        // ends and these go out of scope.
        go = false;
        for (auto &t : callers)
            t.join();
        EXPECT_EQ(raw_dng_cache(), nullptr);
    }
    // Holds over 20 rounds with four threads each: the entry on disk outlives a shutdown, and the
    // next start finds it again.
    EXPECT_EQ(run_count(), 1); // converted once, then found in the cache
}

TEST_F(RawDng, WithoutInitOnlyDngsBesideAreFound)
{
    raw_dng_set_converter(converter(good_dng).c_str());
    std::string raw = refused("IMG_7.CR2");
    char out[1024];
    // The converter is set but there is no cache to write to, so the RAW gets no answer until a
    // DNG lies beside it.
    EXPECT_EQ(raw_dng_find(raw.c_str(), 1, out, sizeof out), 0);
    ASSERT_TRUE(write_bytes(photo("IMG_7.dng"), dng_build(DngSpec{})));
    EXPECT_EQ(raw_dng_find(raw.c_str(), 1, out, sizeof out), 1);
    EXPECT_EQ(run_count(), 0);
    EXPECT_EQ(raw_dng_expire(1), 0);
}

TEST_F(RawDng, ExpireRemovesConversionsUnusedForTheAge)
{
    ASSERT_EQ(raw_dng_init(), 0);
    raw_dng_set_converter(converter(good_dng).c_str());
    std::string raw = refused("IMG_8.CR2");
    char out[1024];
    ASSERT_EQ(raw_dng_find(raw.c_str(), 1, out, sizeof out), 1);
    // The conversion was made just now, far less than 3600 seconds ago, so it stays.
    EXPECT_EQ(raw_dng_expire(3600), 0);
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    // `out` still holds the path of the cached file from the lookup. utimes sets both its access
    // and modification time far back, so the entry counts as unused whichever of them is looked
    // at.
    ASSERT_EQ(utimes(out, old), 0);
    LogCapture log;
    EXPECT_EQ(raw_dng_expire(3600), 1);
    EXPECT_TRUE(log.contains("DNG cache: removed 1 conversion(s) unused for 3600 second(s)")) << log.text();
    EXPECT_FALSE(fs::exists(out));
}

} // namespace
