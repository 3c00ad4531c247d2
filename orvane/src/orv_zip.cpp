/* ZIP reader. Sizes and CRC come from the central directory; every offset
   is checked before use and no member may produce more than it declares. */
#include "orv_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "orv_files.h"
#include "orv_log.h"

namespace {

// Reads single members out of a ZIP archive, into a file or a block of memory. zip_scan finds the
// end record, loads the central directory and turns the first matching header into an
// ORV_ZIP_ENTRY. For extraction and reading, member_plausible then weighs the claimed sizes
// against the archive, and zip_unpack opens the archive again, copies or inflates the data into a
// Sink and compares length and CRC. No state lasts between calls, and the public functions give 0
// on success and -1 on failure.
const uint32_t SIG_END = 0x06054b50;
const uint32_t SIG_CENTRAL = 0x02014b50;
const uint32_t SIG_LOCAL = 0x04034b50;
// The end record has 22 fixed bytes and a comment of at most 65535, so it must start within this
// many bytes of the end of the file.
const size_t WINDOW = 22 + 65535;
const size_t PIECE = 262144;
const uint64_t LIMIT_31 = (uint64_t)1 << 31;

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
// Built byte by byte, so neither alignment nor the host's byte order matters. The casts come
// before the shifts because a high byte shifted by 24 could overflow a signed int.
uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

bool read_at(FILE *f, uint64_t offset, void *buf, size_t len)
{
    if (fseeko(f, (off_t)offset, SEEK_SET) != 0)
        return false;
    return len == 0 || fread(buf, 1, len, f) == len;
}

// Finds the first member whose name equals `name`, or ends with it if by_ending is set. The three
// outputs are optional. Each failure breaks out of the single-pass loop to the shared cleanup with
// result still -1.
int zip_scan(const char *zip_path, const char *name, bool by_ending, ORV_ZIP_ENTRY *entry, char *name_out,
             size_t name_out_len, uint64_t *archive_out = nullptr)
{
    if (!zip_path || !name)
        return -1;
    FILE *f = orv_file_fopen_regular(zip_path);
    if (!f)
        return -1;
    int result = -1;
    uint8_t *window = nullptr, *dir = nullptr;
    do {
        if (fseeko(f, 0, SEEK_END) != 0)
            break;
        off_t end = ftello(f);
        if (end < 22)
            break;
        uint64_t archive_size = (uint64_t)end;
        size_t wlen = archive_size < WINDOW ? (size_t)archive_size : WINDOW;
        window = (uint8_t *)malloc(wlen);
        if (!window || !read_at(f, archive_size - wlen, window, wlen))
            break;
        const uint8_t *rec = nullptr;
        // Searches backwards, so the signature nearest the end wins. Starting at wlen - 22 keeps
        // the whole fixed record inside the window.
        for (size_t i = wlen - 22 + 1; i-- > 0;)
            if (le32(window + i) == SIG_END) {
                rec = window + i;
                break;
            }
        if (!rec)
            break;
        uint16_t total = le16(rec + 10);
        uint32_t dir_size = le32(rec + 12), dir_offset = le32(rec + 16);
        // All ones in a field is the ZIP64 mark for a value kept elsewhere. The sum is taken in 64
        // bits so that it cannot wrap, and it also bounds the allocation below by the size of the
        // archive.
        if (dir_size == 0xFFFFFFFFu || dir_offset == 0xFFFFFFFFu ||
            (uint64_t)dir_offset + dir_size > archive_size) {
            orv_log(LOG_ERR, "zip: %s is ZIP64 or damaged, not read", zip_path);
            break;
        }
        if (dir_offset >= LIMIT_31)
            break;
        dir = (uint8_t *)malloc(dir_size ? dir_size : 1);
        if (!dir || !read_at(f, dir_offset, dir, dir_size))
            break;
        size_t name_len = strlen(name);
        size_t pos = 0;
        for (unsigned i = 0; i < total; i++) {
            // A header that does not fit, or has the wrong signature, ends the search as not
            // found, whatever number of entries the end record claims.
            if ((uint64_t)pos + 46 > dir_size)
                break;
            const uint8_t *h = dir + pos;
            if (le32(h) != SIG_CENTRAL)
                break;
            size_t n = le16(h + 28), e = le16(h + 30), c = le16(h + 32);
            if ((uint64_t)pos + 46 + n > dir_size)
                break;
            const char *member = (const char *)h + 46;
            // Names in the directory have no terminator, so lengths are compared first. For an
            // ending, "a/b.txt" (7) against "b.txt" (5) compares from byte 2.
            bool match = by_ending ? n >= name_len && memcmp(member + n - name_len, name, name_len) == 0
                                   : n == name_len && memcmp(member, name, n) == 0;
            if (!match) {
                // The extra field and comment are skipped unchecked, since the next round tests
                // pos before reading there.
                pos += 46 + n + e + c;
                continue;
            }
            if (name_out && name_out_len > 0) {
                size_t copy = n < name_out_len - 1 ? n : name_out_len - 1;
                memcpy(name_out, member, copy);
                name_out[copy] = 0;
            }
            ORV_ZIP_ENTRY found{};
            found.method = le16(h + 10);
            found.crc = le32(h + 16);
            found.comp_size = le32(h + 20);
            found.size = le32(h + 24);
            found.offset = le32(h + 42);
            if (found.comp_size == 0xFFFFFFFFu || found.size == 0xFFFFFFFFu)
                break;
            if (entry)
                *entry = found;
            if (archive_out)
                *archive_out = archive_size;
            result = 0;
            break;
        }
    } while (false);
    free(window);
    free(dir);
    fclose(f);
    return result;
}

/* Where unpacked bytes go: an open file, or a block of `cap` bytes. */
struct Sink {
    FILE *file;
    uint8_t *mem;
    size_t used;
    size_t cap;
};

// Needs an entry filled by zip_scan. On failure the sink may already hold part of the data, so the
// caller must throw it away.
int zip_unpack(const char *zip_path, const char *name, const ORV_ZIP_ENTRY *entry, Sink *sink)
{
    if (entry->method != 0 && entry->method != 8) {
        orv_log(LOG_ERR, "zip: %s in %s is compressed by method %u, not read", name, zip_path, entry->method);
        return -1;
    }
    FILE *f = orv_file_fopen_regular(zip_path);
    if (!f)
        return -1;
    uint8_t *in = nullptr, *out = nullptr;
    // Zeroed so that zlib uses its own default allocator.
    z_stream zs{};
    bool inflating = false, ok = false, overflow = false;
    uint64_t count = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    auto emit = [&](const uint8_t *p, size_t n) -> bool {
        if (n == 0)
            return true;
        // Nothing beyond the declared size is written: a crafted member must
        // not fill the disk or the block.
        if (n > entry->size - count) {
            overflow = true;
            return false;
        }
        if (sink->file) {
            if (fwrite(p, 1, n, sink->file) != n)
                return false;
        } else {
            if (n > sink->cap - sink->used)
                return false;
            memcpy(sink->mem + sink->used, p, n);
            sink->used += n;
        }
        // The CRC covers just the bytes the sink accepted, in the order they were written.
        crc = crc32(crc, p, (uInt)n);
        count += n;
        return true;
    };
    do {
        uint8_t local[30];
        if (entry->offset >= LIMIT_31 || !read_at(f, entry->offset, local, sizeof local) || le32(local) != SIG_LOCAL)
            break;
        // The lengths of name and extra field are taken from the local header, as its extra field
        // may differ from the directory's. An offset of 100, a name of 8 and an extra field of 4
        // put the data at 142.
        uint64_t data_offset = entry->offset + 30 + le16(local + 26) + le16(local + 28);
        if (data_offset >= LIMIT_31 || fseeko(f, (off_t)data_offset, SEEK_SET) != 0)
            break;
        /* Pieces of at most 256 KiB; small members need less. */
        size_t in_size = entry->comp_size < PIECE ? (size_t)entry->comp_size + 1 : PIECE;
        // The spare byte avoids a request for 0 bytes when a member is empty, and lets a small
        // member that inflates too far show its excess to emit.
        size_t out_size = entry->size < PIECE ? (size_t)entry->size + 1 : PIECE;
        in = (uint8_t *)malloc(in_size);
        out = (uint8_t *)malloc(out_size);
        if (!in || !out)
            break;
        if (entry->method == 8) {
            // Negative window bits mean raw deflate with no zlib header, which is how ZIP stores
            // it.
            if (inflateInit2_(&zs, -15, ZLIB_VERSION, (int)sizeof(z_stream)) != Z_OK)
                break;
            inflating = true;
        }
        uint64_t left = entry->comp_size;
        bool failed = false, ended = false;
        // The end of the deflate stream stops the loop even if compressed bytes are left. Stored
        // members run until left is 0.
        while (left > 0 && !failed && !ended) {
            size_t want = left < in_size ? (size_t)left : in_size;
            if (fread(in, 1, want, f) != want) {
                failed = true;
                break;
            }
            left -= want;
            if (entry->method == 0) {
                failed = !emit(in, want);
                continue;
            }
            zs.next_in = in;
            zs.avail_in = (uInt)want;
            do {
                zs.next_out = out;
                zs.avail_out = (uInt)out_size;
                uInt before_in = zs.avail_in;
                int ret = inflate(&zs, Z_NO_FLUSH);
                // Z_BUF_ERROR only says that no progress was possible. It is expected when the
                // last call filled the output exactly and the loop asks once more.
                if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
                    failed = true;
                    break;
                }
                size_t produced = out_size - zs.avail_out;
                if (!emit(out, produced)) {
                    failed = true;
                    break;
                }
                if (ret == Z_STREAM_END)
                    ended = true;
                else if (produced == 0 && zs.avail_in == before_in)
                    break; /* no progress: needs more input */
            } while (!ended && (zs.avail_in > 0 || zs.avail_out == 0));
        }
        if (overflow) {
            orv_log(LOG_ERR, "zip: %s in %s gives more than its declared %llu bytes, not read", name, zip_path,
                    (unsigned long long)entry->size);
            break;
        }
        if (failed)
            break;
        // A stream that broke off early has raised no error so far and is caught here by its
        // length or CRC.
        if (count != entry->size || (uint32_t)crc != entry->crc) {
            orv_log(LOG_ERR, "zip: %s in %s came out %llu bytes, crc %08lx; %llu, %08x expected", name, zip_path,
                    (unsigned long long)count, (unsigned long)crc, (unsigned long long)entry->size, entry->crc);
            break;
        }
        ok = true;
    } while (false);
    if (inflating)
        inflateEnd(&zs);
    free(in);
    free(out);
    fclose(f);
    return ok ? 0 : -1;
}

/* Before anything is allocated or written: a member cannot hold more
   compressed bytes than the archive, nor inflate beyond deflate's greatest
   ratio (1032:1). */
bool member_plausible(const char *zip_path, const char *name, const ORV_ZIP_ENTRY &entry, uint64_t archive_size)
{
    // Nine compressed bytes may claim at most (9 + 1) * 1032 = 10320. Methods other than 0 and 8
    // pass this point and are turned down by zip_unpack.
    if (entry.comp_size > archive_size || (entry.method == 0 && entry.size != entry.comp_size) ||
        (entry.method == 8 && entry.size > (entry.comp_size + 1) * 1032)) {
        orv_log(LOG_ERR, "zip: %s in %s claims %llu bytes from %llu, not read", name, zip_path,
                (unsigned long long)entry.size, (unsigned long long)entry.comp_size);
        return false;
    }
    return true;
}

} // namespace

extern "C" int orv_zip_find(const char *zip_path, const char *name, ORV_ZIP_ENTRY *entry)
{
    return zip_scan(zip_path, name, false, entry, nullptr, 0);
}

// Gives the first match in directory order. A name longer than the buffer is cut to name_out_len -
// 1 bytes and still terminated.
extern "C" int orv_zip_find_ending(const char *zip_path, const char *ending, char *name_out, size_t name_out_len)
{
    if (!name_out || name_out_len == 0)
        return -1;
    return zip_scan(zip_path, ending, true, nullptr, name_out, name_out_len);
}

extern "C" int orv_zip_extract(const char *zip_path, const char *name, const char *out_path)
{
    ORV_ZIP_ENTRY entry;
    uint64_t archive_size = 0;
    if (!out_path || zip_scan(zip_path, name, false, &entry, nullptr, 0, &archive_size) != 0 ||
        !member_plausible(zip_path, name, entry, archive_size))
        return -1;
    /* Written beside the target and renamed only once verified. */
    size_t plen = strlen(out_path);
    // Eight more bytes hold the seven of the suffix and the terminator. Keeping the same directory
    // lets rename replace the target in one step.
    char *tmp = (char *)malloc(plen + 8);
    if (!tmp)
        return -1;
    memcpy(tmp, out_path, plen);
    memcpy(tmp + plen, ".XXXXXX", 8);
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        free(tmp);
        return -1;
    }
    // mkostemp makes the file readable by its owner only, hence the wider mode. Until fdopen
    // succeeds the descriptor must be closed by hand; afterwards fclose does it.
    FILE *out = fchmod(fd, 0644) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!out) {
        close(fd);
        unlink(tmp);
        free(tmp);
        return -1;
    }
    Sink sink{out, nullptr, 0, 0};
    int rc = zip_unpack(zip_path, name, &entry, &sink);
    // The data is forced to disk before the rename, so that after a crash the target's name does
    // not stand for a half-written file.
    if (rc == 0 && (fflush(out) != 0 || fsync(fileno(out)) != 0))
        rc = -1;
    if (fclose(out) != 0)
        rc = -1;
    if (rc == 0 && rename(tmp, out_path) != 0)
        rc = -1;
    // On any failure the temporary file goes and an existing out_path keeps its old content.
    if (rc != 0)
        unlink(tmp);
    free(tmp);
    return rc;
}

// On success the caller owns the block and must free() it. After a failure in the steps below,
// *data is null and *len is 0.
extern "C" int orv_zip_read(const char *zip_path, const char *name, size_t max_len, void **data, size_t *len)
{
    if (!data || !len)
        return -1;
    *data = nullptr;
    *len = 0;
    ORV_ZIP_ENTRY entry;
    uint64_t archive_size = 0;
    if (zip_scan(zip_path, name, false, &entry, nullptr, 0, &archive_size) != 0)
        return -1;
    if (!member_plausible(zip_path, name, entry, archive_size))
        return -1;
    // Tested before the allocation, so max_len also limits the memory used.
    if (entry.size > max_len) {
        orv_log(LOG_ERR, "zip: %s in %s is %llu bytes, more than the %zu allowed", name, zip_path,
                (unsigned long long)entry.size, max_len);
        return -1;
    }
    uint8_t *block = (uint8_t *)malloc((size_t)entry.size + 1);
    if (!block)
        return -1;
    Sink sink{nullptr, block, 0, (size_t)entry.size};
    if (zip_unpack(zip_path, name, &entry, &sink) != 0 || sink.used != entry.size) {
        free(block);
        return -1;
    }
    // The extra byte ends the data with a zero, so text can be used as a C string; len does not
    // count it.
    block[entry.size] = 0;
    *data = block;
    *len = (size_t)entry.size;
    return 0;
}
