/*
 * Checks the ZIP reader against a committed archive and damaged copies of it, and the checkpoint
 * loader against archives built in memory. The ZIP tests patch header fields at known offsets,
 * write the result to a temporary directory and look at return codes, log text and the files left
 * behind. The checkpoint tests assemble a pickle opcode by opcode, pack it with raw storages into
 * a stored ZIP, load that and compare tensors. The sample's expected contents are regenerated by
 * formula, so the formulas and the archive must change together.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orv_pth.h"
#include "orv_zip.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

// Stream iterators keep zero bytes and line ends as they are. A file that cannot be opened gives
// an empty string, just like an empty file.
Bytes read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the bytes are on file before the
// next call opens it.
void write_file(const std::string &path, const Bytes &b) { std::ofstream(path, std::ios::binary) << b; }

// A scratch directory that lives as long as the object. Pass it by reference: a copy's destructor
// would delete the directory while the original still uses it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp fills in the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/vrel-zip-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Counts direct entries without descending, so a leftover temporary file shows up as a higher
    // number.
    size_t count() const { return (size_t)std::distance(fs::directory_iterator(path_), fs::directory_iterator()); }

private:
    std::string path_;
};

// Overwrites two bytes in place, low byte first as ZIP stores its fields. The string must already
// reach at + 1; unlike app16, this does not grow it.
void put16(Bytes &b, size_t at, uint32_t v)
{
    b[at] = (char)v;
    b[at + 1] = (char)(v >> 8);
}

// Low byte first as well: 0x12345678 is written as 78 56 34 12.
void put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (char)(v >> (8 * i));
}

// Starts at the highest byte and shifts it up as the lower ones join. Without the cast to uint8_t,
// a byte such as 0xFF would set all the higher bits where char is signed.
uint32_t get32(const Bytes &b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | (uint8_t)b[at + i];
    return v;
}

// The casts keep the low bits only, so a value above 65535 would lose its upper half here.
void app16(Bytes &b, uint32_t v) { b.append({(char)v, (char)(v >> 8)}); }
void app32(Bytes &b, uint32_t v) { b.append({(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}); }

// A ZIP of stored members, in the layout the format describes.
Bytes make_zip(const std::vector<std::pair<std::string, Bytes>> &members)
{
    // Central headers are gathered apart because the directory follows the last member's data.
    Bytes out, central;
    for (const auto &[name, data] : members) {
        uint32_t crc = (uint32_t)crc32(0, (const Bytef *)data.data(), (uInt)data.size());
        // Taken before the local header is appended, since the directory must point at that
        // header's start. After a first member with an 8-byte name and 10 bytes of data, the
        // second starts at 30 + 8 + 10 = 48.
        uint32_t offset = (uint32_t)out.size();
        app32(out, 0x04034b50);
        // Version, flags, method, time and date. Method 0 means stored, which is why the two sizes
        // that follow are equal.
        app16(out, 20); app16(out, 0); app16(out, 0); app16(out, 0); app16(out, 0);
        app32(out, crc); app32(out, (uint32_t)data.size()); app32(out, (uint32_t)data.size());
        app16(out, (uint32_t)name.size()); app16(out, 0);
        out += name + data;
        app32(central, 0x02014b50);
        app16(central, 20); app16(central, 20); app16(central, 0); app16(central, 0); app16(central, 0);
        app16(central, 0);
        app32(central, crc); app32(central, (uint32_t)data.size()); app32(central, (uint32_t)data.size());
        app16(central, (uint32_t)name.size()); app16(central, 0); app16(central, 0); app16(central, 0);
        app16(central, 0); app32(central, 0); app32(central, offset);
        central += name;
    }
    // Must be read before the directory is appended, because the end record holds where the
    // directory starts.
    uint32_t dir_offset = (uint32_t)out.size();
    out += central;
    app32(out, 0x06054b50);
    app16(out, 0); app16(out, 0);
    app16(out, (uint32_t)members.size()); app16(out, (uint32_t)members.size());
    app32(out, (uint32_t)central.size()); app32(out, dir_offset); app16(out, 0);
    return out;
}

// Offset of the central header of the n-th member (0-based) of an archive.
size_t central_header(const Bytes &zip, int n)
{
    // Searching from the back finds the end record; the directory's offset is 16 bytes into it. n
    // must be below the member count, as the walk does not look for the directory's end.
    size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    size_t pos = get32(zip, eocd + 16);
    // A central header is 46 fixed bytes plus name, extra field and comment, whose lengths sit at
    // 28, 30 and 32. With a 10-byte name and nothing else, pos moves by 56.
    for (int i = 0; i < n; i++)
        pos += 46 + (uint8_t)zip[pos + 28] + ((uint8_t)zip[pos + 29] << 8) + (uint8_t)zip[pos + 30] +
               ((uint8_t)zip[pos + 31] << 8) + (uint8_t)zip[pos + 32] + ((uint8_t)zip[pos + 33] << 8);
    return pos;
}

// Contents of the committed sample archive (see tests/data/zip/make-fixtures.sh).
Bytes stored_content()
{
    // 300 lines of 14 bytes make the 4200 bytes that the lookup test expects.
    Bytes s;
    for (int i = 0; i < 300; i++)
        s += "stored member\n";
    return s;
}

// The i / 1000 term shifts the pattern by one every 1000 bytes: at i = 1000 the value is 7001 %
// 251 = 224, where 7000 alone would give 223.
Bytes deflated_content()
{
    Bytes s(300000, 0);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (char)((i * 7 + i / 1000) % 251);
    return s;
}

const std::string SAMPLE = std::string(VREL_TEST_DATA_DIR) + "/zip/sample.zip";

} // namespace

TEST(Zip, FindExactAndByEnding)
{
    ORV_ZIP_ENTRY e{};
    ASSERT_EQ(orv_zip_find(SAMPLE.c_str(), "stored.txt", &e), 0);
    EXPECT_EQ(e.method, 0u);
    EXPECT_EQ(e.size, 4200u);
    EXPECT_EQ(e.comp_size, 4200u);
    EXPECT_EQ(e.crc, 0xefeb93c9u);
    ASSERT_EQ(orv_zip_find(SAMPLE.c_str(), "sub/deflated.bin", &e), 0);
    EXPECT_EQ(e.method, 8u);
    // The exact lookup wants the whole path in the same case; the bare file name is matched only
    // by the lookup by ending.
    EXPECT_EQ(orv_zip_find(SAMPLE.c_str(), "deflated.bin", nullptr), -1);
    EXPECT_EQ(orv_zip_find(SAMPLE.c_str(), "Stored.txt", nullptr), -1);

    char name[64];
    ASSERT_EQ(orv_zip_find_ending(SAMPLE.c_str(), "deflated.bin", name, sizeof name), 0);
    EXPECT_STREQ(name, "sub/deflated.bin");
    // Five bytes hold four characters and the terminator. A name cut short still counts as found.
    ASSERT_EQ(orv_zip_find_ending(SAMPLE.c_str(), "deflated.bin", name, 5), 0);
    EXPECT_STREQ(name, "sub/");
    EXPECT_EQ(orv_zip_find_ending(SAMPLE.c_str(), "deflated.bin", nullptr, 10), -1);
    EXPECT_EQ(orv_zip_find_ending(SAMPLE.c_str(), "deflated.bin", name, 0), -1);
    EXPECT_EQ(orv_zip_find_ending(SAMPLE.c_str(), "nothing", name, sizeof name), -1);
    EXPECT_EQ(orv_zip_find("/nonexistent/archive.zip", "stored.txt", nullptr), -1);
}

TEST(Zip, StoredAndDeflatedMembersComeOutAsWritten)
{
    TempDir t;
    struct {
        const char *name;
        Bytes want;
    } cases[] = {{"stored.txt", stored_content()}, {"sub/deflated.bin", deflated_content()}};
    for (auto &c : cases) {
        void *data = nullptr;
        size_t len = 0;
        // The limit passed is the member's exact size, so this also pins that the limit is
        // inclusive; 4199 further down is one too few.
        ASSERT_EQ(orv_zip_read(SAMPLE.c_str(), c.name, c.want.size(), &data, &len), 0) << c.name;
        EXPECT_EQ(Bytes((char *)data, len), c.want) << c.name;
        // A zero byte follows the contents and is not counted in len.
        EXPECT_EQ(((char *)data)[len], 0);
        // The buffer belongs to the caller and is released with free.
        free(data);
        std::string out = t.file("out.bin");
        ASSERT_EQ(orv_zip_extract(SAMPLE.c_str(), c.name, out.c_str()), 0) << c.name;
        EXPECT_EQ(read_file(out), c.want) << c.name;
    }
    LogCapture cap(7);
    // Both outputs start with junk so that the checks show a failed read resetting them.
    void *data = (void *)1;
    size_t len = 5;
    EXPECT_EQ(orv_zip_read(SAMPLE.c_str(), "stored.txt", 4199, &data, &len), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(cap.contains("zip: stored.txt in " + SAMPLE + " is 4200 bytes, more than the 4199 allowed"));
    EXPECT_EQ(orv_zip_read(SAMPLE.c_str(), "stored.txt", 100, nullptr, &len), -1);
}

TEST(Zip, DamagedMembersLeaveNoOutput)
{
    Bytes sample = read_file(SAMPLE);
    Bytes bad_crc = sample, method12 = sample, too_small = sample;
    // In a central header the method is at 10, the CRC at 16 and the uncompressed size at 24.
    // Member 0 is stored.txt, member 1 is sub/deflated.bin.
    put32(bad_crc, central_header(bad_crc, 1) + 16, 0x12345678);
    put16(method12, central_header(method12, 0) + 10, 12);
    // A member that inflates past its declared size must stop there.
    put32(too_small, central_header(too_small, 1) + 24, 1000);
    // Sizes no archive of this length can hold: refused before a byte is
    // written, so a crafted member cannot fill the disk.
    Bytes bomb = sample, stored_bigger = sample;
    // 0xFFFFFFF0 is 4294967280, just under the all-ones value that ZIP64 reserves.
    put32(bomb, central_header(bomb, 1) + 24, 0xFFFFFFF0u);
    // The compressed size stays 4200, and a stored member needs both sizes equal.
    put32(stored_bigger, central_header(stored_bigger, 0) + 24, 1u << 30);
    struct {
        const char *what;
        Bytes zip;
        const char *member;
        std::string message;
    } cases[] = {
        {"wrong crc", bad_crc, "sub/deflated.bin", "came out 300000 bytes, crc 5dc3e678; 300000, 12345678 expected"},
        {"method 12", method12, "stored.txt", "zip: stored.txt in "},
        {"larger than declared", too_small, "sub/deflated.bin", "gives more than its declared 1000 bytes"},
        {"beyond deflate's ratio", bomb, "sub/deflated.bin", "claims 4294967280 bytes from"},
        {"stored, sizes differ", stored_bigger, "stored.txt", "claims 1073741824 bytes from 4200, not read"},
    };
    for (auto &c : cases) {
        // A fresh directory for each case, so that a count of 1 means the archive alone.
        TempDir t;
        write_file(t.file("a.zip"), c.zip);
        std::string out = t.file("out.bin");
        LogCapture cap(7);
        EXPECT_EQ(orv_zip_extract(t.file("a.zip").c_str(), c.member, out.c_str()), -1) << c.what;
        EXPECT_TRUE(cap.contains(c.message)) << c.what << ": " << cap.text();
        EXPECT_FALSE(fs::exists(out)) << c.what;
        EXPECT_EQ(t.count(), 1u) << c.what; // no temporary file either
        void *data = nullptr;
        size_t len = 0;
        // The limit of 1048576 is above the real 300000 bytes, so for a case that declares an
        // ordinary size it is the damage that makes the read fail.
        EXPECT_EQ(orv_zip_read(t.file("a.zip").c_str(), c.member, 1 << 20, &data, &len), -1) << c.what;
        EXPECT_EQ(data, nullptr);
    }
    TempDir t;
    write_file(t.file("a.zip"), method12);
    LogCapture cap(7);
    // The table checks only the start of this message, since the archive's path comes next and
    // differs for each directory. The tail is checked here.
    orv_zip_extract(t.file("a.zip").c_str(), "stored.txt", t.file("o").c_str());
    EXPECT_TRUE(cap.contains("is compressed by method 12, not read"));

    // A failed extraction leaves an earlier file at the target alone.
    write_file(t.file("bad.zip"), bad_crc);
    write_file(t.file("keep"), "earlier");
    // A wrong CRC shows only after all the data has come out, so the target must not be touched
    // until that check has passed.
    EXPECT_EQ(orv_zip_extract(t.file("bad.zip").c_str(), "sub/deflated.bin", t.file("keep").c_str()), -1);
    EXPECT_EQ(read_file(t.file("keep")), "earlier");
}

TEST(Zip, EndRecordSearch)
{
    Bytes sample = read_file(SAMPLE);
    TempDir t;
    Bytes comment = sample;
    // The sample's end record has no comment, so its last two bytes are the comment length. 65535
    // is the most that field holds, and it must match the bytes appended.
    put16(comment, comment.size() - 2, 65535);
    comment += Bytes(65535, 'c');
    write_file(t.file("comment.zip"), comment);
    EXPECT_EQ(orv_zip_find(t.file("comment.zip").c_str(), "stored.txt", nullptr), 0);
    void *data = nullptr;
    size_t len = 0;
    ASSERT_EQ(orv_zip_read(t.file("comment.zip").c_str(), "sub/deflated.bin", 1 << 20, &data, &len), 0);
    EXPECT_EQ(Bytes((char *)data, len), deflated_content());
    free(data);

    // The end record is 22 bytes, so with the longest comment it starts 65557 bytes from the end.
    // One more byte puts it farther back than a valid one can be.
    write_file(t.file("far.zip"), comment + "x");
    EXPECT_EQ(orv_zip_find(t.file("far.zip").c_str(), "stored.txt", nullptr), -1);

    LogCapture cap(7);
    // One byte short of the smallest end record. This comes before the ZIP64 case because that one
    // logs to the same capture, which must still be empty here.
    write_file(t.file("tiny.zip"), sample.substr(sample.size() - 21));
    EXPECT_EQ(orv_zip_find(t.file("tiny.zip").c_str(), "stored.txt", nullptr), -1);
    EXPECT_EQ(cap.text(), "");

    Bytes zip64 = sample;
    // Six bytes from the end is the directory offset; all ones there says that the real value is
    // in a ZIP64 record.
    put32(zip64, zip64.size() - 6, 0xFFFFFFFF);
    write_file(t.file("zip64.zip"), zip64);
    EXPECT_EQ(orv_zip_find(t.file("zip64.zip").c_str(), "stored.txt", nullptr), -1);
    EXPECT_TRUE(cap.contains("zip: " + t.file("zip64.zip") + " is ZIP64 or damaged, not read"));

    // The count claims more headers than there are: the walk stops cleanly.
    Bytes more = sample;
    // Twelve bytes from the end is the total member count.
    put16(more, more.size() - 12, 40);
    write_file(t.file("more.zip"), more);
    EXPECT_EQ(orv_zip_find(t.file("more.zip").c_str(), "sub/deflated.bin", nullptr), 0);
    EXPECT_EQ(orv_zip_find(t.file("more.zip").c_str(), "missing", nullptr), -1);
}

// ---------------------------------------------------------------- checkpoints

namespace {

// Writes pickle opcodes.
struct Pickle {
    // The stream so far. The methods add fragments and return the object for chaining; the caller
    // writes the protocol header and the final STOP.
    Bytes b;
    // Also used for one-byte arguments, such as the version after 0x80.
    Pickle &op(uint8_t o)
    {
        b += (char)o;
        return *this;
    }
    // The length is in bytes, not characters, and is written low byte first.
    Pickle &text(const std::string &s)
    {
        op(0x58);
        app32(b, (uint32_t)s.size());
        b += s;
        return *this;
    }
    // Both parts end at a newline and carry no length, so neither may contain one.
    Pickle &global(const std::string &module, const std::string &name)
    {
        op(0x63);
        b += module + "\n" + name + "\n";
        return *this;
    }
    // 0 to 255 take the short form; the rest, negatives included, are written as eight
    // little-endian bytes. 300 becomes 8a 08 2c 01 and six zeros.
    Pickle &integer(int64_t v)
    {
        if (v >= 0 && v < 256)
            return op(0x4b).op((uint8_t)v);
        op(0x8a).op(8);
        for (int i = 0; i < 8; i++)
            b += (char)((uint64_t)v >> (8 * i));
        return *this;
    }
    // The closing opcode collects everything above the mark, so an empty vector gives an empty
    // tuple, as a scalar's shape needs.
    Pickle &tuple(const std::vector<int64_t> &v)
    {
        op(0x28);
        for (auto x : v)
            integer(x);
        return op(0x74);
    }
    // A tensor the way torch.save writes one.
    Pickle &tensor(const std::string &cls, const std::string &key, int64_t count, int64_t offset,
                   const std::vector<int64_t> &sizes, const std::vector<int64_t> &strides, bool parameter = false)
    {
        // REDUCE calls what lies beneath its argument tuple, so the outer function has to be
        // pushed before the inner one and its arguments.
        if (parameter)
            global("torch._utils", "_rebuild_parameter");
        global("torch._utils", "_rebuild_tensor_v2");
        op(0x28);
        // The persistent id of the storage: tag, class, key, device and element count. The key
        // must match a storage name given to checkpoint().
        op(0x28).text("storage").global("torch", cls).text(key).text("cpu").integer(count).op(0x74).op(0x51);
        // Offset and strides count elements, not bytes.
        integer(offset).tuple(sizes).tuple(strides).op(0x89);
        global("collections", "OrderedDict").op(0x29).op(0x52);
        op(0x74).op(0x52);
        // The finished tensor is still on the stack; it is paired with true and handed to
        // _rebuild_parameter.
        if (parameter)
            op(0x88).op(0x86).op(0x52);
        return *this;
    }
};

// Copies the host's byte order, whereas halves() writes the low byte first on any host.
Bytes floats(std::initializer_list<float> v)
{
    Bytes b;
    for (float f : v)
        b.append((const char *)&f, 4);
    return b;
}

Bytes halves(std::initializer_list<uint16_t> v)
{
    Bytes b;
    for (uint16_t h : v)
        app16(b, h);
    return b;
}

// Each call writes the same model.pth, so a second checkpoint in one directory replaces the first.
std::string checkpoint(const TempDir &t, const Bytes &pickle, std::vector<std::pair<std::string, Bytes>> storages,
                       const std::string &prefix = "archive/")
{
    std::vector<std::pair<std::string, Bytes>> members = {{prefix + "data.pkl", pickle}};
    for (auto &[key, data] : storages)
        members.push_back({prefix + "data/" + key, data});
    std::string path = t.file("model.pth");
    write_file(path, make_zip(members));
    return path;
}

} // namespace

TEST(Pth, NestedDictionariesGiveDottedNames)
{
    Pickle p;
    p.op(0x80).op(2);
    // The memo write leaves the dictionary on the stack, where the final SETITEMS fills it with
    // every pair after the mark.
    p.global("collections", "OrderedDict").op(0x29).op(0x52).op(0x71).op(0);
    p.op(0x28);
    p.text("a").op(0x7d).text("b").tensor("FloatStorage", "0", 6, 0, {2, 3}, {3, 1}).op(0x73);
    // Same storage as a.b, read with strides 1 and 3: element (i, j) is at i + 3j, which gives 0,
    // 3, 1, 4, 2, 5.
    p.text("view").tensor("FloatStorage", "0", 6, 0, {3, 2}, {1, 3});
    // Offset 1 in a storage of 10 and 20 picks 20.
    p.text("param").tensor("FloatStorage", "1", 2, 1, {1}, {1}, true);
    p.integer(7).tensor("FloatStorage", "1", 2, 0, {2}, {1}); // int key: skipped
    p.text("scalar").tensor("DoubleStorage", "2", 1, 0, {}, {});
    p.text("other").integer(3);
    p.op(0x75).op(0x2e);
    TempDir t;
    double d = 0.1;
    std::string path = checkpoint(t, p.b,
                                  {{"0", floats({0, 1, 2, 3, 4, 5})}, {"1", floats({10, 20})},
                                   {"2", Bytes((const char *)&d, 8)}});
    ORV_PTH *pth = orv_pth_load(path.c_str());
    ASSERT_NE(pth, nullptr);
    // Six keys give four tensors: the integer key and the plain number are left out without
    // failing the load.
    ASSERT_EQ(pth->nb_tensors, 4u);
    struct {
        const char *name;
        std::vector<int64_t> shape;
        std::vector<float> values;
    } cases[] = {{"a.b", {2, 3}, {0, 1, 2, 3, 4, 5}},
                 {"view", {3, 2}, {0, 3, 1, 4, 2, 5}},
                 {"param", {1}, {20}},
                 {"scalar", {}, {0.1f}}};
    for (auto &c : cases) {
        ORV_PTH_TENSOR *tn = orv_pth_find(pth, c.name);
        ASSERT_NE(tn, nullptr) << c.name;
        EXPECT_EQ(tn->ndim, (int32_t)c.shape.size()) << c.name;
        EXPECT_EQ(std::vector<int64_t>(tn->shape, tn->shape + tn->ndim), c.shape) << c.name;
        EXPECT_EQ(std::vector<float>(tn->values, tn->values + tn->nb_values), c.values) << c.name;
    }
    EXPECT_EQ(orv_pth_find(pth, "A.B"), nullptr);
    EXPECT_EQ(orv_pth_find(pth, nullptr), nullptr);
    orv_pth_free(&pth);
    EXPECT_EQ(pth, nullptr);
    // The pointer is null by now, so this pins that freeing twice is harmless.
    orv_pth_free(&pth);
}

TEST(Pth, BareTensorAndHalfFormats)
{
    Pickle p;
    p.op(0x80).op(2).tensor("HalfStorage", "h", 9, 0, {9}, {1}).op(0x2e);
    TempDir t;
    std::string path = checkpoint(
        t, p.b, {{"h", halves({0x0001, 0x7c00, 0x8000, 0x3c00, 0xfc00, 0x0400, 0x03ff, 0x7bff, 0xc000})}}, "");
    ORV_PTH *pth = orv_pth_load(path.c_str());
    ASSERT_NE(pth, nullptr);
    ASSERT_EQ(pth->nb_tensors, 1u);
    EXPECT_STREQ(pth->tensors[0].name, "");
    const float *v = pth->tensors[0].values;
    float want[] = {std::ldexp(1.0f, -24), std::numeric_limits<float>::infinity(), -0.0f, 1.0f,
                    -std::numeric_limits<float>::infinity(), std::ldexp(1.0f, -14), std::ldexp(1023.0f, -24),
                    65504.0f, -2.0f};
    // Compared as bytes because == would take -0.0 and 0.0 for equal.
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(std::memcmp(&v[i], &want[i], 4), 0) << i << ": " << v[i];
    orv_pth_free(&pth);

    Pickle q;
    q.op(0x80).op(2).tensor("HalfStorage", "n", 1, 0, {}, {}).op(0x2e);
    Pickle bf;
    bf.op(0x80).op(2).op(0x7d).text("w").tensor("BFloat16Storage", "b", 3, 0, {3}, {1}).op(0x73).op(0x2e);
    // A BFloat16 is the upper half of a float: 0xc040 becomes 0xc0400000, which is -3.
    path = checkpoint(t, bf.b, {{"b", halves({0x3f80, 0xc040, 0x7f80})}});
    pth = orv_pth_load(path.c_str());
    ASSERT_NE(pth, nullptr);
    ORV_PTH_TENSOR *w = orv_pth_find(pth, "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::vector<float>(w->values, w->values + 3),
              (std::vector<float>{1.0f, -3.0f, std::numeric_limits<float>::infinity()}));
    orv_pth_free(&pth);

    path = checkpoint(t, q.b, {{"n", halves({0x7e01})}});
    pth = orv_pth_load(path.c_str());
    ASSERT_NE(pth, nullptr);
    // The mantissa 0x201 moves up 13 bits to 0x402000, and with the exponent 0x7f800000 that makes
    // 0x7fc02000.
    uint32_t bits;
    std::memcpy(&bits, pth->tensors[0].values, 4);
    EXPECT_EQ(bits, 0x7fc02000u); // NaN keeps its payload
    orv_pth_free(&pth);
}

TEST(Pth, RefusedCheckpoints)
{
    // Wraps one value as the entry t of a dictionary, which is why the messages speak of t.
    auto dict_of = [](const std::function<void(Pickle &)> &value) {
        Pickle p;
        p.op(0x80).op(2).op(0x7d).text("t");
        value(p);
        p.op(0x73).op(0x2e);
        return p.b;
    };
    // Large enough to overflow in small steps: 2^62 + 2^62 passes the signed limit, and 2^62 * 4
    // wraps to 0. The element count case uses zero strides so that its extent stays inside the
    // storage.
    const int64_t big = (int64_t)1 << 62;
    Bytes deep;
    {
        Pickle p;
        p.op(0x80).op(2);
        // Opens 33 dictionaries, each waiting for the value of k; the SETITEMs then close them
        // from the inside out.
        for (int i = 0; i < 33; i++)
            p.op(0x7d).text("k");
        p.integer(1);
        for (int i = 0; i < 33; i++)
            p.op(0x73);
        p.op(0x2e);
        deep = p.b;
    }
    Bytes deep_ok;
    {
        Pickle p;
        p.op(0x80).op(2);
        for (int i = 0; i < 32; i++)
            p.op(0x7d).text("k");
        p.integer(1);
        for (int i = 0; i < 32; i++)
            p.op(0x73);
        p.op(0x2e);
        deep_ok = p.b;
    }
    // Six floats, 24 bytes. Offset 1 with shape 2 by 3 reaches index 1 + 3 + 2 = 6, one too far,
    // and a declared count of 7 would need 28 bytes.
    Bytes storage = floats({1, 2, 3, 4, 5, 6});
    struct Case {
        const char *what;
        Bytes pickle;
        std::string message; // empty: only that it fails
        bool loads = false;
    } cases[] = {
        {"integer storage", dict_of([](Pickle &p) { p.tensor("IntStorage", "0", 6, 0, {6}, {1}); }),
         "pth: t has storage of type torch IntStorage, not read"},
        {"protocol 0 INT", Bytes("\x80\x02I1\n.", 6), "pth: pickle opcode 0x49 at 2 is not read"},
        {"9 dimensions",
         dict_of([](Pickle &p) { p.tensor("FloatStorage", "0", 6, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1}); }),
         ""},
        {"stride count", dict_of([](Pickle &p) { p.tensor("FloatStorage", "0", 6, 0, {2, 3}, {3}); }), ""},
        {"past the storage", dict_of([](Pickle &p) { p.tensor("FloatStorage", "0", 6, 1, {2, 3}, {3, 1}); }), ""},
        {"storage larger than its member", dict_of([](Pickle &p) { p.tensor("FloatStorage", "0", 7, 0, {6}, {1}); }), ""},
        {"extent overflows", dict_of([=](Pickle &p) { p.tensor("FloatStorage", "0", 6, 0, {2, 2}, {big, big}); }), ""},
        {"storage bytes overflow",
         dict_of([=](Pickle &p) { p.tensor("FloatStorage", "0", big + (big - 1), 0, {2}, {1}); }), ""},
        {"element count overflows",
         dict_of([=](Pickle &p) { p.tensor("FloatStorage", "0", 6, 0, {big, 4}, {0, 0}); }), ""},
        {"33 keys deep", deep, ""},
        {"32 keys deep", deep_ok, "", true},
        {"no STOP", Bytes("\x80\x02}", 3), "could not be read"},
        {"empty pickle", Bytes(), "could not be read"},
        {"mark at the top", Bytes("\x80\x02(.", 4), "could not be read"},
        {"BINGET of an empty slot", Bytes("\x80\x02h\x05.", 5), "could not be read"},
        {"LONG_BINPUT index too large", Bytes("\x80\x02Nr\x00\x09\x3d\x00.", 9), "could not be read"},
    };
    for (auto &c : cases) {
        TempDir t;
        std::string path = checkpoint(t, c.pickle, {{"0", storage}});
        LogCapture cap(7);
        ORV_PTH *pth = orv_pth_load(path.c_str());
        EXPECT_EQ(pth != nullptr, c.loads) << c.what;
        if (!c.message.empty()) {
            EXPECT_TRUE(cap.contains(c.message)) << c.what << ": " << cap.text();
        }
        // An unread opcode is logged twice, once by position and once for the file as a whole.
        if (c.message.find("opcode") != std::string::npos) {
            EXPECT_TRUE(cap.contains("pth: the pickle in " + path + " could not be read"));
        }
        orv_pth_free(&pth);
    }

    TempDir t;
    write_file(t.file("plain.zip"), make_zip({{"weights.bin", "x"}}));
    LogCapture cap(7);
    EXPECT_EQ(orv_pth_load(t.file("plain.zip").c_str()), nullptr);
    EXPECT_TRUE(cap.contains("pth: " + t.file("plain.zip") + " is not a checkpoint this reads (no data.pkl)"));
    EXPECT_EQ(orv_pth_load(nullptr), nullptr);
}

TEST(Pth, ResultWithoutTensors)
{
    TempDir t;
    Pickle p;
    // The list [1, 2]: a readable pickle without tensors loads as an empty result, not as a
    // failure.
    p.op(0x80).op(2).op(0x5d).op(0x28).integer(1).integer(2).op(0x65).op(0x2e);
    std::string path = checkpoint(t, p.b, {});
    ORV_PTH *pth = orv_pth_load(path.c_str());
    ASSERT_NE(pth, nullptr);
    EXPECT_EQ(pth->nb_tensors, 0u);
    orv_pth_free(&pth);
}
