/* The model catalogue and its checked downloads. */
#include "model/model_store.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/vrel_download.h"
#include "platform/vrel_paths.h"
#include "orv_log.h"
#include "orv_sha256.h"
#include "orv_str.h"
#include "orv_zip.h"

namespace {

// Lists the models the program can use, brings their files into the cache and opens sessions on
// them. A fetch downloads to a temporary name, compares size and SHA-256 and only then renames;
// opening goes through the checked path, which hashes a row's files unless they are already marked
// verified. The table in use and the verified flags are shared between threads as atomics. A row
// is known by its position in that table, so callers must pass the pointers handed out here, not
// copies.
constexpr int ROWS = 8;
constexpr size_t PATH_MAX_BYTES = 4096;

/* Hugging Face addresses are pinned to a commit, so the bytes behind each
   digest cannot change under us; the digest, never the size, decides. */
#define HF "https://huggingface.co/"
#define GH "https://github.com/"
// The empty last element has a null key, which ends the search in model_store_find. The order
// matters as well: model_store_for refers to rows by position. For a row with a member, size and
// digest describe the archive, and member_size and member_digest the model inside it.
const MODEL_INFO catalogue[ROWS + 1] = {
    {"birefnet-general-tiny", "BiRefNet general (Swin tiny)", MODEL_ROLE_SUBJECT,
     "BiRefNet-general-bb_swin_v1_tiny-epoch_232.onnx",
     GH "ZhengPeng7/BiRefNet/releases/download/v1/BiRefNet-general-bb_swin_v1_tiny-epoch_232.onnx", 224005088,
     "5600024376f572a557870a5eb0afb1e5961636bef4e1e22132025467d0f03333", nullptr, nullptr, 0, nullptr, "MIT",
     GH "ZhengPeng7/BiRefNet/blob/main/LICENSE", nullptr, 0, nullptr},
    {"skyseg", "Sky segmentation (U2-Net)", MODEL_ROLE_SKY, "skyseg.onnx",
     HF "JianyuanWang/skyseg/resolve/3ba8c6df1d9ba9ff26f637c7ba9568ac11a9aa7f/skyseg.onnx", 175997079,
     "ab9c34c64c3d821220a2886a4a06da4642ffa14d5b30e8d5339056a089aa1d39", nullptr, nullptr, 0, nullptr, "MIT",
     GH "xiongzhu666/Sky-Segmentation-and-Post-processing/blob/main/LICENSE", nullptr, 0, nullptr},
    {"scunet-real-psnr", "SCUNet real noise (PSNR)", MODEL_ROLE_DENOISE, "scunet_color_real_psnr.onnx",
     HF "Heliosoph/scunet-onnx/resolve/6d11417ee2fbcc73783c502a238ac115097754fe/scunet_color_real_psnr.onnx",
     3798678, "231be201ab413dbc999d7951caa9844846b93a12a40a41e037d6b5888ed4e88c", "scunet_color_real_psnr.onnx.data",
     HF "Heliosoph/scunet-onnx/resolve/6d11417ee2fbcc73783c502a238ac115097754fe/scunet_color_real_psnr.onnx.data",
     73138176, "98825ea1210b641c71e5f052f582c70c49fd44b35387ebe2c034268c17df3feb", "Apache-2.0",
     GH "cszn/SCUNet/blob/main/LICENSE", nullptr, 0, nullptr},
    {"rawnind-linear", "RawNIND UtNet2 (linear)", MODEL_ROLE_DENOISE, "rawdenoise-nind-linear.onnx",
     GH "darktable-org/darktable-ai/releases/download/release-5.6.0/rawdenoise-nind.dtmodel", 57700134,
     "d71b5f1e727c85a359e6f74dca9e2016c9d8fc3e2f7ac3e9b347d80ceca969af", nullptr, nullptr, 0, nullptr, "GPL-3.0",
     GH "darktable-org/darktable-ai/blob/master/LICENSE", "rawdenoise-nind/model_linear.onnx", 31053823,
     "df957efadcc152c007d5d3b0917bdff9e41c0d4a0efe56584ef30b36393cd181"},
    {"drunet-color", "DRUNet colour (noise level)", MODEL_ROLE_DENOISE, "drunet_color.onnx",
     HF "synthscript/drunet-color-onnx/resolve/a2b9fccfa27b197f44a3876c567f5e48970c44a7/drunet_color.onnx",
     130589232, "2ae3ab5eb15daac2ee79be984d584b908ce7f0f60b27be87d005f728c2aa0087", nullptr, nullptr, 0, nullptr,
     "MIT", GH "cszn/KAIR/blob/master/LICENSE", nullptr, 0, nullptr},
    {"seplut-fivek-srgb", "SepLUT tone curves (FiveK)", MODEL_ROLE_LOOK, "SepLUT-FiveK-sRGB-M8#3D17#1D17.pth",
     "https://raw.githubusercontent.com/ImCharlesY/SepLUT/49d8bc3f42c5dfc09140786d0da1e47e3adb0619/pretrained/"
     "SepLUT-FiveK-sRGB-M8%233D17%231D17.pth",
     486462, "f0388be5c37b03305d646188bb0fe3dbce9886a6fc895b22a21f5b820701dd28", nullptr, nullptr, 0, nullptr,
     "Apache-2.0", GH "ImCharlesY/SepLUT/blob/main/LICENSE", nullptr, 0, nullptr},
    {"yunet-2023mar", "YuNet face detector", MODEL_ROLE_FACE, "face_detection_yunet_2023mar.onnx",
     HF "opencv/face_detection_yunet/resolve/3cc26e7f1014a5ee5d74a42acee58bafc9d0a310/"
        "face_detection_yunet_2023mar.onnx",
     232589, "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4", nullptr, nullptr, 0, nullptr, "MIT",
     GH "opencv/opencv_zoo/blob/main/models/face_detection_yunet/LICENSE", nullptr, 0, nullptr},
    {"mediapipe-face-landmarks", "MediaPipe face landmarks", MODEL_ROLE_FACE, "face_landmarks.onnx",
     HF "naklitechie/face-landmarks-onnx/resolve/575c33816c840c5b156398adb485e4f8d138adc2/face_landmarks.onnx",
     4920995, "f38c3321ceffbc9e95103480ad38cc3f52e7e1bde2bcee7cd9355d0b9138ac0c", nullptr, nullptr, 0, nullptr,
     "Apache-2.0", HF "naklitechie/face-landmarks-onnx", nullptr, 0, nullptr},
    {},
};
#undef HF
#undef GH

// Matched by key text rather than by position, so the notes need not follow the catalogue's order,
// and a row without one is simply not listed.
const struct {
    const char *key, *note;
} notes[] = {
    {"seplut-fivek-srgb", "Trained on MIT-Adobe FiveK, whose photographs are licensed for research only."},
    {"drunet-color",
     "Exported to ONNX by a third party; one of its training sets (DIV2K) is for academic research only."},
    {"scunet-real-psnr", "Exported to ONNX by a third party; the authors publish none."},
    {"skyseg", "Published by a third party, not the model's authors."},
    {"mediapipe-face-landmarks", "Google's weights converted to ONNX, unchanged, by a third party."},
};

// The table in use, which model_store_use_rows can exchange. Only the pointer is kept, so a
// replacement must outlive its use.
std::atomic<const MODEL_INFO *> rows{catalogue};

/* Set once this run has fetched or checked a row, so large files are hashed
   once; cleared when the row's files are removed. Openings on any worker
   read them. */
std::atomic<int> verified[ROWS];

// Turns a row pointer into its flag's index by its distance from the table's start. A row from
// elsewhere, even an exact copy, gives -1.
int index_of(const MODEL_INFO *row)
{
    const MODEL_INFO *base = rows.load();
    if (!row || row < base || row >= base + ROWS)
        return -1;
    return (int)(row - base);
}

void set_verified(const MODEL_INFO *row, int value)
{
    // A row outside the table is ignored here and reads as unverified below, so its files are
    // hashed at each opening.
    int i = index_of(row);
    if (i >= 0)
        verified[i].store(value);
}

bool is_verified(const MODEL_INFO *row)
{
    int i = index_of(row);
    return i >= 0 && verified[i].load();
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void say(char *err, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void say(char *err, size_t size, const char *format, ...)
{
    // Callers may pass a null or empty buffer straight through. A message that is too long is cut
    // by vsnprintf and still terminated.
    if (!err || size == 0)
        return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(err, size, format, ap);
    va_end(ap);
}

bool cache_path(const char *file, std::string &out)
{
    char folder[PATH_MAX_BYTES];
    // An empty name would yield the folder itself, so it is refused like a null one.
    if (!file || !*file || vrel_paths_cache_dir(folder, sizeof folder, "models") != 0)
        return false;
    out = folder;
    // Trailing slashes are dropped so that exactly one separates folder and file:
    // "/cache/models//" becomes "/cache/models/" plus the name. The size test keeps a lone "/"
    // from being emptied.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    out += "/";
    out += file;
    return out.size() < PATH_MAX_BYTES;
}

/* The size of a regular file, or -1. */
int64_t file_size(const std::string &path)
{
    struct stat st;
    // A directory of that name counts as missing. The -1 matches no catalogue size, so callers can
    // compare the result directly.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return (int64_t)st.st_size;
}

bool digest_is(const std::string &path, const char *digest)
{
    uint8_t sum[32];
    char hex[65];
    // A missing digest or an unreadable file counts as a mismatch, not as a separate error.
    if (!digest || orv_sha256_file(path.c_str(), sum) != 0)
        return false;
    orv_sha256_hex(sum, hex);
    // The comparison is case-sensitive, so digests in the table must use the same letter case as
    // orv_sha256_hex.
    return strcmp(hex, digest) == 0;
}

/* A file name as one path segment of an address: a "#" or "?" in it would
   otherwise end the path, so everything but the unreserved characters is
   percent-encoded. */
std::string url_escaped(const char *name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are read as unsigned so that those above 127 split into two valid hex digits. "#" is
    // 0x23 and becomes "%23". The loop stops before the zero byte, which strchr would otherwise
    // find in its set.
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
        unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || strchr("-._~", c)) {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool cancelled(const int *cancel)
{
    // The caller's flag is a plain int that another thread may set during the download, hence the
    // atomic read. Relaxed order is enough for a flag that carries no other data.
    return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED);
}

/* One file into the cache: downloaded under ".part", moved to its name only
   once its size and digest match. */
int fetch_one(const char *name, const char *file, const char *address, int64_t size, const char *digest,
              const char *source, const int *cancel, char *err, size_t errsize)
{
    std::string target;
    // The 5 is the length of ".part", so the temporary path fits the limit too.
    if (!cache_path(file, target) || target.size() + 5 >= PATH_MAX_BYTES) {
        say(err, errsize, "no place in the cache for the model");
        return -1;
    }
    // A good copy in the cache ends the call before any address is needed. The size is compared
    // first because it spares hashing a file that cannot match.
    if (digest && file_size(target) == size && digest_is(target, digest))
        return 0;
    std::string url;
    // A source is a folder that replaces the catalogue's address, and the file name is appended to
    // it escaped. The catalogue's own address is used as it stands, being already encoded.
    if (source && *source) {
        url = source;
        if (url.back() != '/')
            url += "/";
        url += url_escaped(file);
    } else if (address) {
        url = address;
    }
    /* Nothing unchecked is fetched: without a digest the file could never
       be accepted, and without an address there is nothing to ask for. */
    if (!digest || !*digest) {
        say(err, errsize, "no published checksum is known for %s, so it is not fetched", file);
        return -1;
    }
    if (url.empty()) {
        say(err, errsize, "no download address is known for %s", file);
        return -1;
    }

    /* A user and password in the address go to the program on its standard
       input; command lines and logs get the address without them. */
    std::vector<char> bare(url.size() + 1), user(3 * url.size() + 32);
    if (vrel_download_split_user(url.c_str(), bare.data(), bare.size(), user.data(), user.size()) != 0) {
        say(err, errsize, "the address is too long");
        return -1;
    }
    url = bare.data();

    // The temporary file sits in the target's folder, so the rename stays on one file system and
    // puts the complete file in place in one step. Other readers do not meet a half-written model
    // under the real name.
    std::string part = target + ".part";
    // An interrupted attempt may have left its part file behind; the size and digest must be those
    // of this download alone.
    unlink(part.c_str());
    // With "--fail" an HTTP error becomes a failed exit instead of an error page saved as the
    // model. The first address may be https or a local file, but a redirect may lead only to
    // https.
    static const char *const options[] = {"--fail",        "--location", "--silent", "--show-error",
                                          "--proto",       "=https,file", "--proto-redir", "=https",
                                          "--retry",       "2",          nullptr};
    DOWNLOAD_CONFIG config;
    vrel_download_get(&config);
    orv_log(LOG_NOTICE, "model: fetching %s from %s", name, url.c_str());
    int status = -1;
    int ok = vrel_download_run(&config, options, 1, user.data(), part.c_str(), url.c_str(), cancel, &status);
    int64_t got = ok ? file_size(part) : -1;
    // The tests run from cheap to costly: exit status, size, digest. The rename is the last
    // condition, so it is tried only when all three have passed.
    if (!ok) {
        // Asked first, because a stopped download also ends as a failure and would otherwise be
        // reported as one. Exit status 127 is the shell's convention for a command that was not
        // found.
        if (cancelled(cancel))
            say(err, errsize, "stopped");
        else if (status == 127)
            say(err, errsize, "%.*s is not installed", orv_str_utf8_cut(config.program, 200), config.program);
        else
            say(err, errsize, "the download failed (%.*s exit %d)", orv_str_utf8_cut(config.program, 200),
                config.program, status);
    } else if (got != size) {
        say(err, errsize, "the file is %lld bytes, %lld were expected", (long long)got, (long long)size);
    } else if (!digest_is(part, digest)) {
        say(err, errsize, "the file is not the published one: its SHA-256 differs");
        orv_log(LOG_ERR, "model: %s from %s does not match its SHA-256, deleted", name, url.c_str());
    } else if (rename(part.c_str(), target.c_str()) != 0) {
        say(err, errsize, "cannot move the file into the cache");
    } else {
        orv_log(LOG_NOTICE, "model: %s fetched and checked, %lld bytes", file, (long long)size);
        return 0;
    }
    // Each failure after the download starts ends here, so no rejected file stays in the cache.
    unlink(part.c_str());
    return -1;
}

/* A model delivered inside a ZIP archive: the archive is fetched and checked,
   the member unpacked and checked, and the archive deleted. */
int fetch_member(const MODEL_INFO *row, const char *source, const int *cancel, char *err, size_t errsize)
{
    std::string model, archive;
    const char *address = row->address ? row->address : "";
    const char *slash = strrchr(address, '/');
    // The archive is cached under the last segment of its address, "rawdenoise-nind.dtmodel" for
    // instance. An address without a slash is taken whole.
    const char *archive_name = slash ? slash + 1 : address;
    if (!cache_path(row->file, model) || model.size() + 5 >= PATH_MAX_BYTES) {
        say(err, errsize, "no place in the cache for the model");
        return -1;
    }
    // The unpacked model is looked for first: the archive is deleted after use, so without this
    // test each call would download it again.
    if (row->member_digest && file_size(model) == row->member_size && digest_is(model, row->member_digest))
        return 0;
    if (!*archive_name || !row->member_digest || !*row->member_digest) {
        say(err, errsize, "no checked download is known for %s, so it is not fetched", row->file);
        return -1;
    }
    if (!cache_path(archive_name, archive)) {
        say(err, errsize, "no place in the cache for the model");
        return -1;
    }
    // This checks the archive against the row's own size and digest, and the unpacked member is
    // then checked against the member's. When a source is given, the archive is expected there
    // under archive_name.
    if (fetch_one(row->name, archive_name, row->address, row->size, row->digest, source, cancel, err, errsize) != 0)
        return -1;

    std::string part = model + ".part";
    int rc = -1;
    if (orv_zip_extract(archive.c_str(), row->member, part.c_str()) != 0) {
        say(err, errsize, "the model is not in the archive, or cannot be unpacked");
    } else if (file_size(part) != row->member_size || !digest_is(part, row->member_digest)) {
        say(err, errsize, "the unpacked model is not the published one: its SHA-256 differs");
        orv_log(LOG_ERR, "model: %s unpacked from %s does not match its SHA-256, deleted", row->member,
                archive_name);
    } else if (rename(part.c_str(), model.c_str()) != 0) {
        say(err, errsize, "cannot move the file into the cache");
    } else {
        orv_log(LOG_NOTICE, "model: %s unpacked and checked, %lld bytes", row->file, (long long)row->member_size);
        rc = 0;
    }
    // After a successful rename there is no part file left and this does nothing. The archive goes
    // in either case, so a retry after a failed unpacking downloads it afresh.
    unlink(part.c_str());
    unlink(archive.c_str());
    return rc;
}

/* Deletes a file that is there; false when it stays. */
bool remove_file(const char *file)
{
    std::string path;
    // Rows without a data file pass null here; having nothing to delete counts as success.
    if (!file)
        return true;
    if (!cache_path(file, path))
        return false;
    // A file that is already absent is a success too, so removing a model twice does not fail.
    if (file_size(path) < 0)
        return true;
    return unlink(path.c_str()) == 0;
}

} // namespace

extern "C" int model_store_count(void)
{
    return ROWS;
}

extern "C" const MODEL_INFO *model_store_at(int index)
{
    // The closing empty row is out of range here and is not handed out.
    return index >= 0 && index < ROWS ? rows.load() + index : nullptr;
}

extern "C" const MODEL_INFO *model_store_find(const char *key)
{
    if (!key)
        return nullptr;
    for (const MODEL_INFO *row = rows.load(); row->key; row++)
        if (strcmp(row->key, key) == 0)
            return row;
    return nullptr;
}

extern "C" const MODEL_INFO *model_store_for(int role)
{
    // Indexed by role, with positions in the table as values: role 3 gives row 5. Each names the
    // first row of its kind in the catalogue; rows 3, 4 and 7 are reached by key or index instead.
    // Moving a row means changing this list.
    static const int row_of_role[] = {0, 1, 2, 5, 6};
    if (role < 0 || role >= (int)(sizeof row_of_role / sizeof row_of_role[0]))
        return nullptr;
    return rows.load() + row_of_role[role];
}

extern "C" const char *model_store_note(const MODEL_INFO *row)
{
    if (!row || !row->key)
        return nullptr;
    for (const auto &n : notes)
        if (strcmp(n.key, row->key) == 0)
            return n.note;
    return nullptr;
}

extern "C" int model_store_path(const MODEL_INFO *row, char *buf, size_t size)
{
    std::string path;
    // A size equal to the length is refused as well, because the terminator needs one more byte.
    // The path is not shortened to fit.
    if (!row || !buf || size == 0 || !cache_path(row->file, path) || path.size() >= size)
        return -1;
    memcpy(buf, path.c_str(), path.size() + 1);
    return 0;
}

extern "C" int model_store_state(const MODEL_INFO *row)
{
    std::string path;
    if (!row || !cache_path(row->file, path))
        return 0;
    // Only sizes are compared, which keeps this cheap enough to ask often; damage that leaves the
    // length unchanged shows up in model_store_checked_path. For an archived model the member's
    // size counts, 31053823 rather than the archive's 57700134.
    if (file_size(path) != (row->member ? row->member_size : row->size))
        return 0;
    // A model with a separate data file is present only when both files are.
    if (row->data_file && (!cache_path(row->data_file, path) || file_size(path) != row->data_size))
        return 0;
    return 1;
}

extern "C" int model_store_fetch(const MODEL_INFO *row, const char *source, const int *cancel, char *err,
                                 size_t size)
{
    if (err && size)
        err[0] = '\0';
    if (!row) {
        say(err, size, "no model");
        return -1;
    }
    // The data file comes first. If the main file then fails, the data file stays, and the next
    // attempt finds it good in fetch_one and does not download it again.
    if (row->data_file && fetch_one(row->name, row->data_file, row->data_address, row->data_size,
                                    row->data_digest, source, cancel, err, size) != 0)
        return -1;
    int rc = row->member ? fetch_member(row, source, cancel, err, size)
                         : fetch_one(row->name, row->file, row->address, row->size, row->digest, source, cancel,
                                     err, size);
    if (rc != 0)
        return -1;
    // Both files have just been hashed on this path, so the next opening need not do it again.
    set_verified(row, 1);
    return 0;
}

extern "C" int model_store_remove(const MODEL_INFO *row)
{
    char folder[PATH_MAX_BYTES];
    // The folder is looked up only to fail early, before the flag is cleared, when there is no
    // cache to delete from.
    if (!row || vrel_paths_cache_dir(folder, sizeof folder, "models") != 0)
        return -1;
    /* A model fetched again after this must be checked again. */
    set_verified(row, 0);
    // Both files are tried even if the first cannot be deleted; the result is 0 only when neither
    // remains.
    bool gone = remove_file(row->file);
    if (!remove_file(row->data_file))
        gone = false;
    return gone ? 0 : -1;
}

extern "C" int model_store_checked_path(const MODEL_INFO *row, char *buf, size_t size, char *err, size_t errsize)
{
    if (err && errsize)
        err[0] = '\0';
    // Emptied at the start so that a failed call leaves an empty string, not an old path.
    if (buf && size)
        buf[0] = '\0';
    std::string path, data;
    // Presence and size are tested even for a verified row, so files that were deleted or cut
    // short since the last check are noticed.
    if (!row || !buf || !model_store_state(row) || !cache_path(row->file, path) || path.size() >= size) {
        say(err, errsize, "the model is not here yet");
        return -1;
    }
    // Two threads may both find the flag unset and hash the same files; each then stores the same
    // value, so this costs only time.
    if (!is_verified(row)) {
        bool good = digest_is(path, row->member ? row->member_digest : row->digest);
        // The data file is hashed only when the main file matched, and one bad file of the two
        // rejects the model.
        if (good && row->data_file)
            good = cache_path(row->data_file, data) && digest_is(data, row->data_digest);
        if (!good) {
            say(err, errsize, "the model file is damaged; fetch it again");
            orv_log(LOG_ERR, "model: %s in the cache does not match its SHA-256", row->name);
            return -1;
        }
        // Reached only when each of the row's files matched. After a mismatch the flag stays 0 and
        // the file stays in the cache, where the next fetch finds the wrong digest and replaces
        // it.
        set_verified(row, 1);
    }
    memcpy(buf, path.c_str(), path.size() + 1);
    return 0;
}

extern "C" MODEL_SESSION *model_store_open_where(const MODEL_INFO *row, int gpu, char *err, size_t size)
{
    char path[PATH_MAX_BYTES];
    // A session is opened only on a path that passed the check; otherwise null is returned and
    // `err` holds the reason given there.
    if (model_store_checked_path(row, path, sizeof path, err, size) != 0)
        return nullptr;
    return model_session_open_where(path, gpu, err, size);
}

extern "C" MODEL_SESSION *model_store_open(const MODEL_INFO *row, char *err, size_t size)
{
    return model_store_open_where(row, 1, err, size);
}

extern "C" void model_store_use_rows(const MODEL_INFO *replacement)
{
    // Null brings the built-in catalogue back. A replacement needs ROWS rows and a closing one
    // with a null key, since the count stays ROWS and the search runs to that key.
    rows.store(replacement ? replacement : catalogue);
    // The flags belong to positions, not to models, so those of the former table must not vouch
    // for the new rows. Pointer and flags change one after the other: exchange tables only while
    // no other thread is using the store.
    for (auto &flag : verified)
        flag.store(0);
}
