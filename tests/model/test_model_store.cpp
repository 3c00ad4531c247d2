#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <allegro5/allegro.h>

#include "platform/vrel_download.h"
#include "log_capture.h"
#include "model/model_store.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The digest as coreutils computes it, not as the program does.
std::string sha256sum(const std::string &path)
{
    std::string cmd = "sha256sum '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    char hex[65] = "";
    if (p) {
        if (fscanf(p, "%64s", hex) != 1)
            hex[0] = '\0';
        pclose(p);
    }
    return hex;
}

std::string fixture_zip()
{
    return std::string(VREL_TEST_DATA_DIR) + "/zip/sample.zip";
}

// A private data folder (and so cache), a source folder served as file://,
// and a catalogue of the same shape whose rows point at it.
class ModelStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-models-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char *old = getenv(var);
            saved_.emplace_back(var, old ? old : "", old != nullptr);
        }
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel-test");
        source_ = dir_ + "/source";
        fs::create_directories(source_);
        vrel_download_configure("curl", 0, nullptr);

        put("plain.onnx", std::string(3000, 'p'));
        put("split.onnx", "graph");
        put("split.onnx.data", std::string(5000, 'w'));
        fs::copy_file(fixture_zip(), source_ + "/bundle.zip");
        texts_ = {"file://" + source_ + "/plain.onnx",
                  sha256sum(source_ + "/plain.onnx"),
                  "file://" + source_ + "/split.onnx",
                  sha256sum(source_ + "/split.onnx"),
                  "file://" + source_ + "/split.onnx.data",
                  sha256sum(source_ + "/split.onnx.data"),
                  "file://" + source_ + "/bundle.zip",
                  sha256sum(source_ + "/bundle.zip")};
        for (int i = 0; i < model_store_count(); i++)
            rows_[i] = *model_store_at(i);
        rows_[0] = {"plain", "Plain model", 0, "plain.onnx", texts_[0].c_str(), 3000, texts_[1].c_str(),
                    nullptr, nullptr, 0, nullptr, "MIT", nullptr, nullptr, 0, nullptr};
        rows_[1] = {"split", "Split model", 1, "split.onnx", texts_[2].c_str(), 5, texts_[3].c_str(),
                    "split.onnx.data", texts_[4].c_str(), 5000, texts_[5].c_str(), "MIT", nullptr, nullptr, 0,
                    nullptr};
        member_digest_ = member_sha256();
        rows_[2] = {"zipped", "Zipped model", 2, "zipped.bin", texts_[6].c_str(),
                    (int64_t)fs::file_size(fixture_zip()), texts_[7].c_str(), nullptr, nullptr, 0, nullptr,
                    "GPL-3.0", nullptr, "sub/deflated.bin", 300000, member_digest_.c_str()};
        model_store_use_rows(rows_);
    }
    void TearDown() override
    {
        model_store_use_rows(nullptr);
        vrel_download_configure("curl", 0, nullptr);
        for (auto &[var, value, had] : saved_) {
            if (had)
                setenv(var.c_str(), value.c_str(), 1);
            else
                unsetenv(var.c_str());
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The member's content, regenerated as the archive's maker wrote it.
    std::string member_sha256()
    {
        std::string bytes(300000, '\0');
        for (int i = 0; i < 300000; i++)
            bytes[i] = (char)((i * 7 + i / 1000) % 251);
        std::ofstream(dir_ + "/member", std::ios::binary) << bytes;
        return sha256sum(dir_ + "/member");
    }
    void put(const std::string &name, const std::string &text)
    {
        std::ofstream(source_ + "/" + name, std::ios::binary) << text;
    }
    std::string folder() const
    {
        char path[4096];
        EXPECT_EQ(model_store_path(&rows_[0], path, sizeof path), 0);
        return fs::path(path).parent_path().string();
    }
    std::vector<std::string> cached() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(folder(), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A stand-in for the download program: records its arguments, copies
    // file:// addresses, and hangs on "slow" ones until it is ended.
    void fake_downloader()
    {
        std::string path = dir_ + "/fake-curl";
        std::ofstream(path) << "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" > '"
                            << dir_ << "/args.txt'\n"
                                       "out=''; url=''\n"
                                       "while [ $# -gt 0 ]; do\n"
                                       "  case \"$1\" in\n"
                                       "    --output) out=$2; shift;;\n"
                                       "    --url) url=$2; shift;;\n"
                                       "  esac\n"
                                       "  shift\n"
                                       "done\n"
                                       "case \"$url\" in *slow*) exec sleep 20;; esac\n"
                                       "exec cp \"${url#file://}\" \"$out\"\n";
        fs::permissions(path, fs::perms::owner_all);
        vrel_download_configure(path.c_str(), 0, nullptr);
    }
    std::string fetch(const MODEL_INFO *row, const char *source = nullptr, const int *cancel = nullptr)
    {
        char err[512] = "junk";
        int rc = model_store_fetch(row, source, cancel, err, sizeof err);
        EXPECT_EQ(rc == 0, err[0] == '\0') << err;
        return err;
    }
    std::string checked(const MODEL_INFO *row)
    {
        char path[4096], err[256] = "junk";
        int rc = model_store_checked_path(row, path, sizeof path, err, sizeof err);
        EXPECT_EQ(rc == 0, err[0] == '\0') << err;
        return rc == 0 ? std::string() : std::string(err);
    }

    std::string dir_, source_, member_digest_;
    std::vector<std::string> texts_;
    MODEL_INFO rows_[8];
    std::vector<std::tuple<std::string, std::string, bool>> saved_;
};

} // namespace

TEST(ModelCatalogue, RowsRolesAndNotes)
{
    ASSERT_EQ(model_store_count(), 8);
    struct Row {
        const char *key;
        int role;
        int64_t size;
        bool data, member;
    } want[] = {
        {"birefnet-general-tiny", 0, 224005088, false, false}, {"skyseg", 1, 175997079, false, false},
        {"scunet-real-psnr", 2, 3798678, true, false},          {"rawnind-linear", 2, 57700134, false, true},
        {"drunet-color", 2, 130589232, false, false},          {"seplut-fivek-srgb", 3, 486462, false, false},
        {"yunet-2023mar", 4, 232589, false, false},            {"mediapipe-face-landmarks", 4, 4920995, false, false},
    };
    for (int i = 0; i < 8; i++) {
        const MODEL_INFO *r = model_store_at(i);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->key, want[i].key);
        EXPECT_EQ(r->role, want[i].role) << r->key;
        EXPECT_EQ(r->size, want[i].size) << r->key;
        EXPECT_EQ(r->data_file != nullptr, want[i].data) << r->key;
        EXPECT_EQ(r->member != nullptr, want[i].member) << r->key;
        EXPECT_NE(r->licence, nullptr);
        EXPECT_EQ(model_store_find(r->key), r);
    }
    EXPECT_EQ(model_store_at(2)->data_size, 73138176);
    EXPECT_STREQ(model_store_at(3)->member, "rawdenoise-nind/model_linear.onnx");
    EXPECT_EQ(model_store_at(3)->member_size, 31053823);
    EXPECT_EQ(model_store_at(8), nullptr);
    EXPECT_EQ(model_store_at(-1), nullptr);
    EXPECT_EQ(model_store_find("skyseg "), nullptr);
    EXPECT_EQ(model_store_find(nullptr), nullptr);

    const int served[] = {0, 1, 2, 5, 6};
    for (int role = 0; role < 5; role++)
        EXPECT_EQ(model_store_for(role), model_store_at(served[role])) << role;
    EXPECT_EQ(model_store_for(5), nullptr);
    EXPECT_EQ(model_store_for(-1), nullptr);

    EXPECT_STREQ(model_store_note(model_store_find("skyseg")), "Published by a third party, not the model's authors.");
    EXPECT_EQ(model_store_note(model_store_find("yunet-2023mar")), nullptr);
    EXPECT_EQ(model_store_note(nullptr), nullptr);
}

TEST(ModelCatalogue, EveryRowCarriesItsPublishedAddressAndDigest)
{
    auto hex64 = [](const char *s) {
        return s && strlen(s) == 64 && strspn(s, "0123456789abcdef") == 64;
    };
    auto https = [](const char *s) { return s && strncmp(s, "https://", 8) == 0 && !strchr(s, '#'); };
    for (int i = 0; i < model_store_count(); i++) {
        const MODEL_INFO *r = model_store_at(i);
        SCOPED_TRACE(r->key);
        EXPECT_TRUE(https(r->address)) << r->address;
        EXPECT_TRUE(https(r->licence_address)) << r->licence_address;
        EXPECT_TRUE(hex64(r->digest)) << r->digest;
        if (r->data_file) {
            EXPECT_TRUE(https(r->data_address));
            EXPECT_TRUE(hex64(r->data_digest));
        }
        if (r->member)
            EXPECT_TRUE(hex64(r->member_digest));
    }
    // The values a fetch is checked against, as published.
    const MODEL_INFO *scunet = model_store_find("scunet-real-psnr");
    EXPECT_STREQ(scunet->data_address, "https://huggingface.co/Heliosoph/scunet-onnx/resolve/"
                                       "6d11417ee2fbcc73783c502a238ac115097754fe/scunet_color_real_psnr.onnx.data");
    EXPECT_STREQ(scunet->data_digest, "98825ea1210b641c71e5f052f582c70c49fd44b35387ebe2c034268c17df3feb");
    const MODEL_INFO *nind = model_store_find("rawnind-linear");
    EXPECT_STREQ(nind->address,
                 "https://github.com/darktable-org/darktable-ai/releases/download/release-5.6.0/rawdenoise-nind.dtmodel");
    EXPECT_STREQ(nind->digest, "d71b5f1e727c85a359e6f74dca9e2016c9d8fc3e2f7ac3e9b347d80ceca969af");
    EXPECT_STREQ(nind->member_digest, "df957efadcc152c007d5d3b0917bdff9e41c0d4a0efe56584ef30b36393cd181");
    // The address asks for the file whose name holds "#", not a fragment.
    EXPECT_STREQ(model_store_find("seplut-fivek-srgb")->address,
                 "https://raw.githubusercontent.com/ImCharlesY/SepLUT/49d8bc3f42c5dfc09140786d0da1e47e3adb0619/"
                 "pretrained/SepLUT-FiveK-sRGB-M8%233D17%231D17.pth");
    EXPECT_STREQ(model_store_find("mediapipe-face-landmarks")->digest,
                 "f38c3321ceffbc9e95103480ad38cc3f52e7e1bde2bcee7cd9355d0b9138ac0c");
}

TEST_F(ModelStore, UncheckableRowsAreRefusedBeforeAnyDownload)
{
    // Rows of the catalogue's shape with no digest to check against.
    MODEL_INFO bare[8];
    for (int i = 0; i < model_store_count(); i++) {
        bare[i] = *model_store_at(i);
        bare[i].digest = bare[i].data_digest = bare[i].member_digest = nullptr;
    }
    model_store_use_rows(bare);
    fake_downloader();
    // A source would give an address, but still no digest to check against.
    for (const char *source : {(const char *)nullptr, "file:///srv/models"}) {
        for (int i = 0; i < model_store_count(); i++) {
            std::string err = fetch(&bare[i], source);
            EXPECT_NE(err.find("not fetched"), std::string::npos) << i << ": " << err;
        }
    }
    EXPECT_FALSE(fs::exists(dir_ + "/args.txt"));
    EXPECT_EQ(fetch(nullptr), "no model");
}

TEST_F(ModelStore, FetchesChecksAndKeepsNoPartFile)
{
    VREL_SKIP_WITHOUT_TOOL("curl");
    LogCapture log;
    EXPECT_EQ(model_store_state(&rows_[0]), 0);
    EXPECT_EQ(checked(&rows_[0]), "the model is not here yet");
    EXPECT_EQ(fetch(&rows_[0]), "");
    EXPECT_EQ(cached(), std::vector<std::string>{"plain.onnx"});
    EXPECT_EQ(model_store_state(&rows_[0]), 1);
    EXPECT_EQ(checked(&rows_[0]), "");
    EXPECT_TRUE(log.contains("model: fetching Plain model from " + texts_[0]));
    EXPECT_TRUE(log.contains("model: plain.onnx fetched and checked, 3000 bytes"));

    // Present and sound: no download starts (this program would fail).
    vrel_download_configure((dir_ + "/none/curl").c_str(), 0, nullptr);
    EXPECT_EQ(fetch(&rows_[0]), "");

    // The external data file comes first, and both must be there.
    vrel_download_configure("curl", 0, nullptr);
    EXPECT_EQ(fetch(&rows_[1]), "");
    EXPECT_EQ(model_store_state(&rows_[1]), 1);
    fs::remove(folder() + "/split.onnx.data");
    EXPECT_EQ(model_store_state(&rows_[1]), 0);
}

TEST_F(ModelStore, FailedFetchesSayWhyAndLeaveNothing)
{
    VREL_SKIP_WITHOUT_TOOL("curl");
    std::string short_text(2999, 'p'), other_text(3000, 'q');
    struct Case {
        std::string content;
        const char *program;
        std::string want;
    } cases[] = {
        {short_text, "curl", "the file is 2999 bytes, 3000 were expected"},
        {other_text, "curl", "the file is not the published one: its SHA-256 differs"},
        {"", "curl", "the download failed (curl exit 37)"}, // no such file
        {other_text, "/nonexistent/curl", "/nonexistent/curl is not installed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        fs::remove(source_ + "/plain.onnx");
        if (!c.content.empty())
            put("plain.onnx", c.content);
        vrel_download_configure(c.program, 0, nullptr);
        LogCapture log;
        EXPECT_EQ(fetch(&rows_[0]), c.want);
        EXPECT_TRUE(cached().empty());
        if (c.want.find("SHA-256") != std::string::npos) {
            EXPECT_TRUE(log.contains("model: Plain model from " + texts_[0] + " does not match its SHA-256, deleted"));
        }
    }
}

TEST_F(ModelStore, CancellingEndsTheDownload)
{
    fake_downloader();
    int cancel = 1;
    EXPECT_EQ(fetch(&rows_[0], "file:///slow", &cancel), "stopped");
    EXPECT_TRUE(cached().empty());
}

TEST_F(ModelStore, CommandLineAndSourceAddresses)
{
    fake_downloader();
    std::string part = folder() + "/plain.onnx.part";
    std::string fixed = "--fail\n--location\n--silent\n--show-error\n--proto\n=https,file\n--proto-redir\n=https\n"
                        "--retry\n2\n";
    struct Case {
        const char *source;
        std::string url;
    } cases[] = {
        {nullptr, texts_[0]},
        {"", texts_[0]},
        {"file://SRC", "file://" + source_ + "/plain.onnx"},
        {"file://SRC/", "file://" + source_ + "/plain.onnx"},
    };
    for (const Case &c : cases) {
        std::string source = c.source ? c.source : "";
        size_t at = source.find("SRC");
        if (at != std::string::npos)
            source.replace(at, 3, source_);
        fs::remove(folder() + "/plain.onnx");
        EXPECT_EQ(fetch(&rows_[0], c.source ? source.c_str() : nullptr), "");
        EXPECT_EQ(read_text(dir_ + "/args.txt"), fixed + "--output\n" + part + "\n--url\n" + c.url + "\n") << source;
    }

    // The download settings come before the output; a proxy password stays
    // off the command line.
    vrel_download_configure((dir_ + "/fake-curl").c_str(), 60, "http://user:secret@proxy.lan:3128");
    fs::remove(folder() + "/plain.onnx");
    EXPECT_EQ(fetch(&rows_[0]), "");
    EXPECT_EQ(read_text(dir_ + "/args.txt"),
              fixed + "--max-time\n60\n--config\n-\n--output\n" + part + "\n--url\n" + texts_[0] + "\n");

    // So does a user and password in the source, which no log line shows.
    fs::remove(folder() + "/plain.onnx");
    vrel_download_configure((dir_ + "/fake-curl").c_str(), 0, nullptr);
    std::string with_user = "file://someone:pa%2455@" + source_;
    {
        LogCapture log;
        EXPECT_EQ(fetch(&rows_[0], with_user.c_str()), "");
        EXPECT_EQ(read_text(dir_ + "/args.txt"), fixed + "--config\n-\n--output\n" + part + "\n--url\nfile://" +
                                                     source_ + "/plain.onnx\n");
        EXPECT_FALSE(log.contains("pa%24"));
        EXPECT_TRUE(log.contains("model: fetching Plain model from file://" + source_ + "/plain.onnx"));
    }

    // An address that looks like an option is still the address.
    std::string dash = "-K" + source_ + "/plain.onnx";
    rows_[0].address = dash.c_str();
    fs::remove(folder() + "/plain.onnx");
    vrel_download_configure((dir_ + "/fake-curl").c_str(), 0, nullptr);
    fetch(&rows_[0]);
    EXPECT_EQ(read_text(dir_ + "/args.txt"), fixed + "--output\n" + part + "\n--url\n" + dash + "\n");
}

TEST_F(ModelStore, ArchiveLeavesOnlyTheUnpackedModel)
{
    VREL_SKIP_WITHOUT_TOOL("curl");
    LogCapture log;
    EXPECT_EQ(fetch(&rows_[2]), "");
    EXPECT_EQ(cached(), std::vector<std::string>{"zipped.bin"});
    EXPECT_EQ(model_store_state(&rows_[2]), 1);
    EXPECT_EQ(checked(&rows_[2]), "");
    EXPECT_TRUE(log.contains("model: zipped.bin unpacked and checked, 300000 bytes"));

    // A member whose content differs is refused, and both files go.
    fs::remove(folder() + "/zipped.bin");
    std::string wrong(64, '0');
    rows_[2].member_digest = wrong.c_str();
    EXPECT_EQ(fetch(&rows_[2]), "the unpacked model is not the published one: its SHA-256 differs");
    EXPECT_TRUE(log.contains("model: sub/deflated.bin unpacked from bundle.zip does not match its SHA-256, deleted"));
    rows_[2].member_digest = member_digest_.c_str();
    rows_[2].member = "no/such/member";
    EXPECT_EQ(fetch(&rows_[2]), "the model is not in the archive, or cannot be unpacked");
    EXPECT_TRUE(cached().empty());
}

TEST_F(ModelStore, DigestsAreCheckedOncePerRunAndAfterRemoval)
{
    VREL_SKIP_WITHOUT_TOOL("curl");
    ASSERT_EQ(fetch(&rows_[0]), "");
    ASSERT_EQ(checked(&rows_[0]), "");
    std::string path = folder() + "/plain.onnx";
    std::ofstream(path, std::ios::binary) << std::string(3000, 'x');
    // Changed after its check in this run: still opened without hashing.
    EXPECT_EQ(checked(&rows_[0]), "");
    // At the next start it is found damaged.
    model_store_use_rows(rows_);
    LogCapture log;
    EXPECT_EQ(checked(&rows_[0]), "the model file is damaged; fetch it again");
    EXPECT_TRUE(log.contains("model: Plain model in the cache does not match its SHA-256"));

    // Removing forgets the check: a damaged file put back is caught.
    ASSERT_EQ(fetch(&rows_[0]), "");
    ASSERT_EQ(checked(&rows_[0]), "");
    EXPECT_EQ(model_store_remove(&rows_[0]), 0);
    EXPECT_EQ(model_store_state(&rows_[0]), 0);
    EXPECT_EQ(checked(&rows_[0]), "the model is not here yet");
    std::ofstream(path, std::ios::binary) << std::string(3000, 'x');
    EXPECT_EQ(checked(&rows_[0]), "the model file is damaged; fetch it again");

    // The data file is removed too, and counts in the check.
    ASSERT_EQ(fetch(&rows_[1]), "");
    std::ofstream(folder() + "/split.onnx.data", std::ios::binary) << std::string(5000, 'v');
    model_store_use_rows(rows_);
    EXPECT_EQ(checked(&rows_[1]), "the model file is damaged; fetch it again");
    EXPECT_EQ(model_store_remove(&rows_[1]), 0);
    EXPECT_FALSE(fs::exists(folder() + "/split.onnx"));
    EXPECT_FALSE(fs::exists(folder() + "/split.onnx.data"));
    EXPECT_EQ(model_store_remove(&rows_[1]), 0);
    EXPECT_EQ(model_store_remove(nullptr), -1);
}

// Every row of the catalogue under its real file names, served from a
// file:// folder with digests taken at test time by sha256sum: the names
// with "#" (and one with every awkward character) reach the right file.
TEST_F(ModelStore, RealNamesAreFetchedFromASourceFolder)
{
    VREL_SKIP_WITHOUT_TOOL("curl");
    VREL_SKIP_WITHOUT_TOOL("python3");
    MODEL_INFO real[8];
    std::vector<std::string> keep;
    keep.reserve(64);
    std::vector<std::string> want;
    auto serve = [&](const char *name, const std::string &content, int64_t &size, const char *&digest) {
        put(name, content);
        size = (int64_t)content.size();
        keep.push_back(sha256sum(source_ + "/" + name));
        digest = keep.back().c_str();
        want.push_back(name);
    };
    for (int i = 0; i < model_store_count(); i++) {
        real[i] = *model_store_at(i);
        MODEL_INFO &r = real[i];
        if (r.data_file)
            serve(r.data_file, "weights of " + std::string(r.key), r.data_size, r.data_digest);
        if (!r.member) {
            serve(r.file, "model " + std::string(r.key), r.size, r.digest);
            continue;
        }
        // The archive under the last part of its address, with the member.
        std::string archive = strrchr(r.address, '/') + 1, member = "unpacked " + std::string(r.key);
        std::ofstream(dir_ + "/member", std::ios::binary) << member;
        std::string zip = "python3 -c 'import sys,zipfile; zipfile.ZipFile(sys.argv[1],\"w\").write(sys.argv[2],"
                          "sys.argv[3])' '" + source_ + "/" + archive + "' '" + dir_ + "/member' '" + r.member + "'";
        ASSERT_EQ(system(zip.c_str()), 0);
        r.size = (int64_t)fs::file_size(source_ + "/" + archive);
        keep.push_back(sha256sum(source_ + "/" + archive));
        r.digest = keep.back().c_str();
        keep.push_back(sha256sum(dir_ + "/member"));
        r.member_digest = keep.back().c_str();
        r.member_size = (int64_t)member.size();
        want.push_back(r.file);
    }
    const std::string odd = "odd name 100% ?x#y\xc3\xa9.onnx";
    real[0].file = odd.c_str();
    serve(odd.c_str(), "odd", real[0].size, real[0].digest);
    want.erase(std::find(want.begin(), want.end(), std::string(model_store_at(0)->file)));
    std::sort(want.begin(), want.end());
    model_store_use_rows(real);

    const std::string source = "file://" + source_;
    LogCapture log;
    for (int i = 0; i < model_store_count(); i++) {
        SCOPED_TRACE(real[i].key);
        EXPECT_EQ(fetch(&real[i], source.c_str()), "");
        EXPECT_EQ(model_store_state(&real[i]), 1);
        EXPECT_EQ(checked(&real[i]), "");
    }
    EXPECT_EQ(cached(), want);
    EXPECT_TRUE(log.contains("from " + source + "/SepLUT-FiveK-sRGB-M8%233D17%231D17.pth"));
    EXPECT_TRUE(log.contains("from " + source + "/odd%20name%20100%25%20%3Fx%23y%C3%A9.onnx"));

    // A file that is not the one whose digest the row carries is refused,
    // and nothing of it stays in the cache.
    const MODEL_INFO *look = &real[5];
    ASSERT_EQ(model_store_remove(look), 0);
    put(look->file, "model seplut-fivek-srgC");
    EXPECT_EQ(fetch(look, source.c_str()), "the file is not the published one: its SHA-256 differs");
    std::vector<std::string> left = want;
    left.erase(std::find(left.begin(), left.end(), std::string(look->file)));
    EXPECT_EQ(cached(), left);
}
