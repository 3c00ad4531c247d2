/* Parallel zlib stream: blocks of rows deflated on the parallel team as
   threads come free, written in order while later blocks compress. */
#include "export/export_deflate.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

const size_t BLOCK_BYTES = 1u << 20;
const uint64_t MOST_THREADS = 16;
const uint64_t SLOTS_PER_THREAD = 2; /* a block waiting to be written while the next compresses */
const size_t FLUSH_ROOM = 1024; /* the full flush's empty block, the header and the check */

struct Slot {
    z_stream z;
    bool started;
    bool done; /* compressed, not written yet */
    unsigned char *scratch;
    unsigned char *out;
    size_t cap;
    size_t have;
    uLong adler;
};

/* Blocks are taken in order by whichever thread is free and compressed into
   a ring of slots; the thread that finishes the oldest unwritten block writes
   every finished block from there on, while the others go on compressing. A
   block waits for its slot until the block that slot held is written. */
struct Pipe {
    const EXPORT_DEFLATE *job;
    Slot *slots;
    uint64_t slot_count;
    uint64_t blocks;
    uint32_t block_rows;
    std::mutex lock;
    std::condition_variable freed;
    uint64_t next;    /* the next block to take */
    uint64_t written; /* blocks handed to the sink */
    bool writing;     /* a thread is writing */
    uLong adler;      /* of the rows written, only touched while writing */
    int code;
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

/* Block `b` into its slot: raw deflate ended by a full flush, the last one
   finished; the first one carries the zlib header. */
int compress_block(const Pipe *p, Slot &s, uint64_t b)
{
    const EXPORT_DEFLATE *job = p->job;
    const uint32_t y0 = (uint32_t)(b * p->block_rows);
    const uint32_t y1 = (uint32_t)std::min<uint64_t>(job->rows, (uint64_t)y0 + p->block_rows);
    const bool last = b + 1 == p->blocks;
    s.have = 0;
    s.adler = adler32(0, nullptr, 0);
    if (deflateReset(&s.z) != Z_OK)
        return EXPORT_DEFLATE_EWRITE;
    if (b == 0) {
        zlib_header(job->level, job->strategy, s.out);
        s.have = 2;
    }
    s.z.next_out = s.out + s.have;
    s.z.avail_out = (uInt)(s.cap - s.have - 4);
    for (uint32_t y = y0; y < y1; y++) {
        const unsigned char *bytes = job->row(job->user, y, y == y0, s.scratch);
        s.adler = adler32(s.adler, bytes, (uInt)job->row_bytes);
        s.z.next_in = (Bytef *)bytes;
        s.z.avail_in = (uInt)job->row_bytes;
        const int flush = y + 1 < y1 ? Z_NO_FLUSH : last ? Z_FINISH : Z_FULL_FLUSH;
        const int rc = deflate(&s.z, flush);
        if (rc == Z_STREAM_ERROR || s.z.avail_in != 0 || (flush == Z_FINISH && rc != Z_STREAM_END) ||
            (flush == Z_FULL_FLUSH && s.z.avail_out == 0))
            return EXPORT_DEFLATE_EWRITE;
    }
    s.have = (size_t)(s.z.next_out - s.out);
    return EXPORT_DEFLATE_OK;
}

/* A slot's stream and buffers, made by the first thread to use it so the
   setup and the first touch of its pages run on every core. */
int start_slot(const Pipe *p, Slot &s)
{
    const EXPORT_DEFLATE *job = p->job;
    if (deflateInit2(&s.z, job->level, Z_DEFLATED, -15, 8, job->strategy) != Z_OK)
        return EXPORT_DEFLATE_ESTART;
    s.started = true;
    s.cap = deflateBound(&s.z, (uLong)(p->block_rows * job->row_bytes)) + FLUSH_ROOM;
    ORV_CALLOC(s.out, s.cap, unsigned char);
    if (job->scratch_bytes)
        ORV_CALLOC(s.scratch, job->scratch_bytes, unsigned char);
    return !s.out || (job->scratch_bytes && !s.scratch) ? EXPORT_DEFLATE_ENOMEM : EXPORT_DEFLATE_OK;
}

/* Hands block `b` to the sink, the stream's check after the last one. */
int write_block(Pipe *p, Slot &s, uint64_t b)
{
    const EXPORT_DEFLATE *job = p->job;
    const uint64_t rows = std::min<uint64_t>(p->block_rows, job->rows - b * p->block_rows);
    p->adler = adler32_combine(p->adler, s.adler, (z_off_t)(rows * job->row_bytes));
    if (b + 1 == p->blocks)
        for (int k = 0; k < 4; k++)
            s.out[s.have++] = (unsigned char)(p->adler >> (24 - 8 * k));
    return job->sink(job->user, s.out, s.have) ? EXPORT_DEFLATE_OK : EXPORT_DEFLATE_EWRITE;
}

void run_pipe(uint64_t first, uint64_t end, void *user)
{
    Pipe *p = (Pipe *)user;
    for (uint64_t t = first; t < end; t++) {
        std::unique_lock<std::mutex> hold(p->lock);
        for (;;) {
            if (p->code != EXPORT_DEFLATE_OK || p->next >= p->blocks)
                break;
            const uint64_t b = p->next++;
            p->freed.wait(hold, [p, b] { return p->code != EXPORT_DEFLATE_OK || p->written + p->slot_count > b; });
            if (p->code != EXPORT_DEFLATE_OK)
                break;
            Slot &s = p->slots[b % p->slot_count];
            hold.unlock();
            int code = s.started ? EXPORT_DEFLATE_OK : start_slot(p, s);
            if (code == EXPORT_DEFLATE_OK)
                code = compress_block(p, s, b);
            hold.lock();
            s.done = code == EXPORT_DEFLATE_OK;
            // Once a write failed nothing more reaches the sink: a block
            // finished after it must not become the next writer.
            if (code == EXPORT_DEFLATE_OK && (p->writing || p->written != b || p->code != EXPORT_DEFLATE_OK))
                continue;
            if (code == EXPORT_DEFLATE_OK) {
                p->writing = true;
                while (code == EXPORT_DEFLATE_OK && p->code == EXPORT_DEFLATE_OK && p->written < p->blocks &&
                       p->slots[p->written % p->slot_count].done) {
                    Slot &w = p->slots[p->written % p->slot_count];
                    hold.unlock();
                    code = write_block(p, w, p->written);
                    hold.lock();
                    w.done = false;
                    p->written++;
                    p->freed.notify_all();
                }
                p->writing = false;
            }
            if (code != EXPORT_DEFLATE_OK && p->code == EXPORT_DEFLATE_OK) {
                p->code = code;
                p->freed.notify_all();
            }
        }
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
    const uint64_t threads = std::min<uint64_t>(blocks, std::clamp<uint64_t>(cores > 0 ? (uint64_t)cores : 1, 1, MOST_THREADS));
    const uint64_t n = std::min<uint64_t>(blocks, threads * SLOTS_PER_THREAD);
    Slot *slots = nullptr;
    ORV_CALLOC(slots, n, Slot);
    if (!slots)
        return EXPORT_DEFLATE_ENOMEM;
    Pipe pipe;
    pipe.job = job;
    pipe.slots = slots;
    pipe.slot_count = n;
    pipe.blocks = blocks;
    pipe.block_rows = block_rows;
    pipe.next = 0;
    pipe.written = 0;
    pipe.writing = false;
    pipe.adler = adler32(0, nullptr, 0);
    pipe.code = EXPORT_DEFLATE_OK;
    orv_parallel_for(0, threads, 1, run_pipe, &pipe);
    int code = pipe.code;
    if (code == EXPORT_DEFLATE_OK && pipe.written != blocks)
        code = EXPORT_DEFLATE_EWRITE;
    free_slots(slots, n);
    return code;
}
