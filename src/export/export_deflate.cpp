/* Parallel zlib stream: blocks of rows deflated at once on the parallel team,
   written in order. */
#include "export/export_deflate.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

const size_t BLOCK_BYTES = 1u << 20;
const uint64_t MOST_SLOTS = 16;
const size_t FLUSH_ROOM = 1024; /* the full flush's empty block, the header and the check */

struct Slot {
    z_stream z;
    bool started;
    unsigned char *scratch;
    unsigned char *out;
    size_t cap;
    size_t have;
    uLong adler;
    int code;
};

struct Round {
    const EXPORT_DEFLATE *job;
    Slot *slots;
    uint64_t first_block;
    uint64_t blocks;
    uint32_t block_rows;
};

/* The two header bytes zlib itself writes for this level and a 32 KiB window. */
void zlib_header(int level, int strategy, unsigned char *out)
{
    if (level == Z_DEFAULT_COMPRESSION)
        level = 6;
    unsigned flags = strategy >= Z_HUFFMAN_ONLY || level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (Z_DEFLATED + (7 << 4)) << 8 | flags << 6;
    header += 31 - header % 31;
    out[0] = (unsigned char)(header >> 8);
    out[1] = (unsigned char)header;
}

void compress_blocks(uint64_t first, uint64_t end, void *user)
{
    Round *r = (Round *)user;
    const EXPORT_DEFLATE *job = r->job;
    for (uint64_t i = first; i < end; i++) {
        Slot &s = r->slots[i];
        const uint64_t b = r->first_block + i;
        const uint32_t y0 = (uint32_t)(b * r->block_rows);
        const uint32_t y1 = (uint32_t)std::min<uint64_t>(job->rows, (uint64_t)y0 + r->block_rows);
        const bool last = b + 1 == r->blocks;
        s.code = EXPORT_DEFLATE_OK;
        s.have = 0;
        s.adler = adler32(0, nullptr, 0);
        if (deflateReset(&s.z) != Z_OK) {
            s.code = EXPORT_DEFLATE_EWRITE;
            continue;
        }
        if (b == 0) {
            zlib_header(job->level, job->strategy, s.out);
            s.have = 2;
        }
        s.z.next_out = s.out + s.have;
        s.z.avail_out = (uInt)(s.cap - s.have - 4);
        for (uint32_t y = y0; y < y1 && s.code == EXPORT_DEFLATE_OK; y++) {
            const unsigned char *bytes = job->row(job->user, y, y == y0, s.scratch);
            s.adler = adler32(s.adler, bytes, (uInt)job->row_bytes);
            s.z.next_in = (Bytef *)bytes;
            s.z.avail_in = (uInt)job->row_bytes;
            const int flush = y + 1 < y1 ? Z_NO_FLUSH : last ? Z_FINISH : Z_FULL_FLUSH;
            const int rc = deflate(&s.z, flush);
            if (rc == Z_STREAM_ERROR || s.z.avail_in != 0 || (flush == Z_FINISH && rc != Z_STREAM_END) ||
                (flush == Z_FULL_FLUSH && s.z.avail_out == 0))
                s.code = EXPORT_DEFLATE_EWRITE;
        }
        s.have = (size_t)(s.z.next_out - s.out);
    }
}

void free_slots(Slot *slots, uint64_t n)
{
    for (uint64_t i = 0; i < n; i++) {
        if (slots[i].started)
            deflateEnd(&slots[i].z);
        free(slots[i].scratch);
        free(slots[i].out);
    }
    free(slots);
}

} // namespace

extern "C" int export_deflate_rows(const EXPORT_DEFLATE *job)
{
    if (!job || job->rows == 0 || job->row_bytes == 0 || !job->row || !job->sink)
        return EXPORT_DEFLATE_EWRITE;
    const uint32_t block_rows = (uint32_t)std::max<size_t>(1, std::min<size_t>(job->rows, BLOCK_BYTES / job->row_bytes));
    const uint64_t blocks = ((uint64_t)job->rows + block_rows - 1) / block_rows;
    long cores = get_nb_cpu_cores();
    const uint64_t n = std::min<uint64_t>(blocks, std::clamp<uint64_t>(cores > 0 ? (uint64_t)cores : 1, 1, MOST_SLOTS));
    Slot *slots = nullptr;
    ORV_CALLOC(slots, n, Slot);
    if (!slots)
        return EXPORT_DEFLATE_ENOMEM;
    int code = EXPORT_DEFLATE_OK;
    for (uint64_t i = 0; i < n && code == EXPORT_DEFLATE_OK; i++) {
        Slot &s = slots[i];
        if (deflateInit2(&s.z, job->level, Z_DEFLATED, -15, 8, job->strategy) != Z_OK) {
            code = EXPORT_DEFLATE_ESTART;
            break;
        }
        s.started = true;
        s.cap = deflateBound(&s.z, (uLong)(block_rows * job->row_bytes)) + FLUSH_ROOM;
        ORV_CALLOC(s.out, s.cap, unsigned char);
        if (job->scratch_bytes)
            ORV_CALLOC(s.scratch, job->scratch_bytes, unsigned char);
        if (!s.out || (job->scratch_bytes && !s.scratch))
            code = EXPORT_DEFLATE_ENOMEM;
    }
    Round round = {job, slots, 0, blocks, block_rows};
    uLong adler = adler32(0, nullptr, 0);
    for (uint64_t first = 0; first < blocks && code == EXPORT_DEFLATE_OK; first += n) {
        const uint64_t count = std::min(n, blocks - first);
        round.first_block = first;
        orv_parallel_for(0, count, 1, compress_blocks, &round);
        for (uint64_t i = 0; i < count && code == EXPORT_DEFLATE_OK; i++) {
            Slot &s = slots[i];
            const uint64_t b = first + i;
            const uint64_t rows = std::min<uint64_t>(block_rows, job->rows - b * block_rows);
            code = s.code;
            if (code != EXPORT_DEFLATE_OK)
                break;
            adler = adler32_combine(adler, s.adler, (z_off_t)(rows * job->row_bytes));
            if (b + 1 == blocks) {
                for (int k = 0; k < 4; k++)
                    s.out[s.have++] = (unsigned char)(adler >> (24 - 8 * k));
            }
            if (!job->sink(job->user, s.out, s.have))
                code = EXPORT_DEFLATE_EWRITE;
        }
    }
    free_slots(slots, n);
    return code;
}
