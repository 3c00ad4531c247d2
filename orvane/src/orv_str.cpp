/* Growable byte strings (growth is always to the exact size needed) and the
   small text tools built around them. */
#include "orv_str.h"

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "orv_files.h"
#include "orv_hash.h"
#include "orv_log.h"

/* The guard's text, for paths that must clean up before returning. */
#define ORV_GUARD_LINE(expr)                                                                       \
    orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", #expr, __LINE__, __FILE__)

// Text lives in an ORV_STR, where written counts the content bytes and length the usable size; the
// append and print functions grow it as needed and keep a terminator after the content. They
// accept a pointer to NULL and then create the string. The rest works on plain C strings:
// natural-order comparison with a matching sort key, wildcards, number parsing on a zero-filled
// copy, splitting and joining, a directory scan that filters paths through the wildcard matcher,
// and UTF-8 checking, cutting and mending. New buffers handed back belong to the caller.
ORV_STR *new_orvstr(size_t size)
{
    if (size == SIZE_MAX) {
        orv_log(LOG_ERR, "new_orvstr: size %zu would wrap the terminator allocation", size);
        return NULL;
    }
    ORV_STR *str = NULL;
    ORV_CALLOC(str, 1, ORV_STR);
    ORV_ASSERT(str, NULL);
    if (size > 0) {
        // One byte more than length is allocated, so a terminator exists even when all length
        // bytes are filled. With size 0 there is no buffer at all until something is appended.
        ORV_CALLOC(str->data, size + 1, char);
        if (!str->data) {
            ORV_GUARD_LINE(str->data);
            free(str);
            return NULL;
        }
        str->length = size;
    }
    return str;
}

// Clears the caller's pointer after freeing, so a second call finds NULL and returns 0 instead of
// freeing twice. free_orvstr_nolog answers 1 in that case.
int _free_orvstr(ORV_STR **ptr)
{
    ORV_ASSERT(ptr && (*ptr), 0);
    free((*ptr)->data);
    free(*ptr);
    *ptr = NULL;
    return 1;
}

int free_orvstr_nolog(ORV_STR **ptr)
{
    if (ptr && *ptr) {
        free((*ptr)->data);
        free(*ptr);
        *ptr = NULL;
    }
    return 1;
}

// Takes the string itself rather than its address, so it fits as an element destructor:
// scan_folder hands it to list_push. The caller's own pointer is not cleared.
void free_orvstr_ptr(void *ptr)
{
    ORV_STR *str = (ORV_STR *)ptr;
    if (!str)
        return;
    free(str->data);
    free(str);
}

void free_orvstr_ptr_nolog(void *ptr) { free_orvstr_ptr(ptr); }

// Keeps the buffer and its length for reuse. A string that has no buffer is refused.
int empty_orvstr(ORV_STR *orvstr)
{
    ORV_ASSERT(orvstr, 0);
    ORV_ASSERT(orvstr->data, 0);
    orvstr->written = 0;
    memset(orvstr->data, 0, orvstr->length);
    return 1;
}

// size counts the terminator: a string with 5 written bytes can shrink to 6 but not to 5. Size 0
// is the exception and drops the buffer with whatever it held. When the call fails, length and
// written keep their values.
int resize_orvstr(ORV_STR *orvstr, size_t size)
{
    ORV_ASSERT(orvstr, 0);
    if (size == 0) {
        ORV_FREE(orvstr->data);
        orvstr->length = 0;
        orvstr->written = 0;
        return 1;
    }
    /* A smaller buffer would put the terminator outside it. */
    if (size < orvstr->written + 1) {
        orv_log(LOG_ERR, "resize_orvstr: size %zu cannot hold the %zu written bytes", size,
                orvstr->written);
        return 0;
    }
    int ok = 0;
    ORV_REALLOC(orvstr->data, char, size, ok);
    if (!ok)
        return 0;
    // realloc leaves the added tail undefined, so it is cleared here; bytes beyond the old length
    // then read as zero.
    if (size > orvstr->length)
        memset(orvstr->data + orvstr->length, 0, size - orvstr->length);
    orvstr->length = size;
    return 1;
}

// The copy gets the same length, but only the written bytes are copied and the rest stays zero. A
// source without a buffer or with length 0 is an error, not an empty copy.
ORV_STR *orvstrdup(const ORV_STR *str)
{
    ORV_ASSERT(str, NULL);
    ORV_ASSERT(str->data, NULL);
    if (str->length == SIZE_MAX) {
        orv_log(LOG_ERR, "new_orvstr: size %zu would wrap the terminator allocation", str->length);
        orv_log(LOG_ERR, "Error duplicating ORV_STR %p", (const void *)str);
        return NULL;
    }
    if (str->length == 0) {
        orv_log(LOG_ERR, "Error duplicating ORV_STR %p -> data", (const void *)str);
        orv_log(LOG_ERR, "Error duplicating ORV_STR %p", (const void *)str);
        return NULL;
    }
    ORV_STR *copy = new_orvstr(str->length);
    if (!copy) {
        orv_log(LOG_ERR, "Error duplicating ORV_STR %p", (const void *)str);
        return NULL;
    }
    memcpy(copy->data, str->data, str->written);
    copy->written = str->written;
    return copy;
}

// Copies by count, so zero bytes inside the data survive. *to must be NULL on entry, because
// overwriting a live pointer would leak its string. from may be NULL only when size is 0, which
// gives an empty string of length 1.
int char_to_orvstr_ex(const char *from, size_t size, ORV_STR **to)
{
    ORV_ASSERT(to, 0);
    if (*to) {
        orv_log(LOG_ERR,
                "destination ORV_STR **str is not NULL (%p), it contain (%s). You must provide an "
                "empty destination.",
                (void *)*to, (*to)->data ? (*to)->data : "DATA_IS_NULL");
        orv_log(LOG_ERR, "Data to copy: %s", from ? from : "NULL");
        return 0;
    }
    if (size > 0)
        ORV_ASSERT(from, 0);
    /* size + 1 must not wrap, and new_orvstr refuses the largest word itself. */
    *to = new_orvstr(size >= SIZE_MAX - 1 ? SIZE_MAX : size + 1);
    ORV_ASSERT(to && (*to), 0);
    if (size > 0)
        memcpy((*to)->data, from, size);
    (*to)->written = size;
    return 1;
}

ORV_STR *char_to_orvstr(const char *src)
{
    ORV_ASSERT(src, NULL);
    ORV_STR *out = NULL;
    if (!char_to_orvstr_ex(src, strlen(src), &out))
        return NULL;
    return out;
}

// The string takes src over and later releases it with free, so src must come from malloc or a
// relative and the caller must not free it afterwards. On a NULL return src still belongs to the
// caller.
ORV_STR *char_to_orvstr_nocopy(char *src)
{
    ORV_ASSERT(src, NULL);
    ORV_STR *str = NULL;
    ORV_CALLOC(str, 1, ORV_STR);
    ORV_ASSERT(str, NULL);
    str->data = src;
    str->written = strlen(src);
    str->length = str->written + 1;
    return str;
}

// An empty file gives a string with written 0, not NULL. The size is asked of the open descriptor
// and bounds the read, so bytes that another writer appends later are not taken.
ORV_STR *file_to_orvstr(const char *filename)
{
    if (!filename) {
        ORV_GUARD_LINE(filename);
        orv_log(LOG_ERR, "Unable to make a string from NULL filename");
        return NULL;
    }
    int fd = orv_file_open_regular(filename);
    if (fd < 0) {
        orv_log(LOG_ERR, "Unable to open %s for reading. Errno: %s", filename, strerror(errno));
        return NULL;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        if (errno == EOVERFLOW)
            orv_log(LOG_ERR, "%s size is too big ,EOVERFLOW)", filename);
        else
            orv_log(LOG_ERR, "Couldn't stat %s. Errno: %s", filename, strerror(errno));
        close(fd);
        return NULL;
    }
    long long size = (long long)st.st_size;
    // Files of 4294967295 bytes (2^32 - 1) or more are refused.
    if (size >= 4294967295LL) {
        orv_log(LOG_ERR, "file size >= 4GB is not possible yet. %s is %lld oct", filename, size);
        close(fd);
        return NULL;
    }
    orv_log(LOG_DEBUG, "%s file size is: %lld", filename, size);
    // Once fdopen succeeds the stream owns the descriptor: later exits call fclose alone, while
    // the exits above and a failed fdopen must close fd themselves.
    FILE *in = fdopen(fd, "rb");
    if (!in) {
        orv_log(LOG_ERR, "fdopen failed on %s (fd=%d)", filename, fd);
        close(fd);
        return NULL;
    }
    ORV_STR *tmpstr = new_orvstr((size_t)size + 1);
    if (!tmpstr) {
        ORV_GUARD_LINE(tmpstr);
        orv_log(LOG_ERR, "Unable to get a new orvstr of %lld octets", size + 1);
        fclose(in);
        return NULL;
    }
    if (size > 0) {
        size_t got = fread(tmpstr->data, 1, (size_t)size, in);
        // free_orvstr_nolog sets tmpstr to NULL, so both error branches can fall through to the
        // shared fclose and return NULL.
        if (got == 0) {
            orv_log(LOG_ERR, "Couldn't read %s, fread return 0", filename);
            free_orvstr_nolog(&tmpstr);
        } else if (ferror(in)) {
            orv_log(LOG_ERR, "There were some errors when reading %s", filename);
            free_orvstr_nolog(&tmpstr);
        } else {
            /* A file that shrank since the size query keeps only what was read. */
            tmpstr->written = got;
        }
    }
    fclose(in);
    return tmpstr;
}

namespace {

/* Whole-file advisory write lock, waiting for it; 1 when held. */
int lock_whole_file(int fd, short type)
{
    // l_start and l_len stay 0, which makes the range run from the first byte to the end of the
    // file, however far it grows.
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    int rc;
    // A signal can interrupt the wait, so EINTR tries again; another error ends it with 0.
    do
        rc = fcntl(fd, F_SETLKW, &fl);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

} // namespace

// Writes to a stdio stream, which stays open for the caller. Locking is asked for by lock == 1
// only, and a lock that cannot be had is logged while the write goes ahead.
int orvstr_to_fd(const ORV_STR *str, FILE *out, int lock)
{
    ORV_ASSERT(out, 0);
    ORV_ASSERT(str, 0);
    int locked = 0;
    if (lock == 1) {
        locked = lock_whole_file(fileno(out), F_WRLCK);
        if (!locked)
            orv_log(LOG_DEBUG, "no write lock on descriptor %d: %s", fileno(out), strerror(errno));
    }
    size_t done = 0;
    if (str->written > 0 && str->data)
        done = fwrite(str->data, 1, str->written, out);
    // The flush comes before the unlock so that buffered bytes reach the file while the lock is
    // held. A flush that fails shows up in the ferror test below.
    fflush(out);
    if (locked)
        lock_whole_file(fileno(out), F_UNLCK);
    if (done != str->written) {
        orv_log(LOG_ERR, "Couldn't write file, fwrite %zu of %zu octets", done, str->written);
        return 0;
    }
    if (ferror(out)) {
        orv_log(LOG_ERR, "There were some errors when writing to %d", fileno(out));
        return 0;
    }
    return 1;
}

/* Written to an exclusive temporary file beside the target, synced, then
   renamed over it, so a reader never sees a half-written file. */
int orvstr_to_file(const ORV_STR *str, const char *filename)
{
    ORV_ASSERT(str, 0);
    ORV_ASSERT(filename, 0);
    // The temporary name stays in the target's directory because rename cannot cross file systems.
    // mkostemp fills in the X's in place and creates the file with mode 0600, which the target
    // therefore has after the rename.
    std::string tmp = std::string(filename) + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        orv_log(LOG_ERR, "Couldn't open %s for writing (0600). Errno: %s", filename, strerror(errno));
        return 0;
    }
    FILE *out = fdopen(fd, "wb");
    if (!out) {
        orv_log(LOG_ERR, "fdopen failed for %s (fd=%d). Errno: %s", filename, fd, strerror(errno));
        close(fd);
        unlink(tmp.c_str());
        return 0;
    }
    int ok = orvstr_to_fd(str, out, 1);
    // fsync covers only what has left the stream's buffer; orvstr_to_fd has flushed it by now.
    if (ok && fsync(fd) != 0) {
        orv_log(LOG_ERR, "Couldn't sync %s. Errno: %s", tmp.c_str(), strerror(errno));
        ok = 0;
    }
    // fclose stands first in the condition so that the stream is closed even when an earlier step
    // failed.
    if (fclose(out) != 0 && ok) {
        orv_log(LOG_ERR, "Couldn't close %s. Errno: %s", tmp.c_str(), strerror(errno));
        ok = 0;
    }
    // The target is touched by this step alone, so each failure before it leaves the old file as
    // it was.
    if (ok && rename(tmp.c_str(), filename) != 0) {
        orv_log(LOG_ERR, "Couldn't replace %s. Errno: %s", filename, strerror(errno));
        ok = 0;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return 0;
    }
    orv_log(LOG_DEBUG, "%s file size is: %lld", filename, (long long)str->written);
    return 1;
}

// Appends size bytes, creating the string when *dest is NULL. With resize 0 it neither allocates
// nor grows: a lack of room returns NULL and leaves the content alone. src must not point into the
// string's own buffer, since growing may move that buffer.
ORV_STR *orvstrcat_ex(ORV_STR **dest, const void *src, size_t size, int resize)
{
    ORV_ASSERT(dest, NULL);
    ORV_ASSERT(src, NULL);
    if (size > SIZE_MAX - 2) {
        orv_log(LOG_ERR, "size too large in orvstrcat_ex: %zu", size);
        return NULL;
    }
    if (!*dest) {
        if (!resize) {
            orv_log(LOG_ERR,
                    "%p to %p: not enough space. Resize forbidden. %zu needed, destination is NULL",
                    src, (void *)NULL, size + 1);
            return NULL;
        }
        *dest = new_orvstr(size + 1);
        if (!*dest) {
            orv_log(LOG_ERR, "could not allocate new ORV_STR of size %zu", size + 1);
            return NULL;
        }
    }
    ORV_STR *str = *dest;
    // Written as a subtraction so that the test itself cannot wrap; it protects the sum in needed.
    if (str->written > SIZE_MAX - size - 1) {
        orv_log(LOG_ERR, "integer overflow in orvstrcat_ex size calculation");
        return NULL;
    }
    // With 5 bytes written and 3 to add, 9 are needed: the content and its terminator. needed is
    // at least 1, so a string of length 0 gets its first buffer here even for an empty append.
    size_t needed = str->written + size + 1;
    if (str->length < needed) {
        if (!resize) {
            orv_log(LOG_ERR, "%p to %p: not enough space. Resize forbidden. %zu needed, %zu available",
                    src, (void *)str, needed, str->length);
            return NULL;
        }
        int ok = 0;
        ORV_REALLOC((*dest)->data, char, needed, ok);
        if (!ok)
            return NULL; /* the old buffer is still the caller's */
        memset(str->data + str->written, 0, needed - str->written);
        str->length = needed;
    }
    if (size > 0)
        memcpy(str->data + str->written, src, size);
    str->written += size;
    str->data[str->written] = 0;
    return str;
}

// Unlike orvstrcat_ex it treats a zero size as an error, and it may grow the string.
ORV_STR *orvstrcat_bytes_ex(ORV_STR **dest, const void *src, size_t size)
{
    ORV_ASSERT(dest, NULL);
    if (size == 0) {
        orv_log(LOG_ERR, "Could not copy 0 or less (%zu) octet!", size);
        return NULL;
    }
    return orvstrcat_ex(dest, src, size, 1);
}

// Replaces the content from the start. An argument must not point into the string's own buffer,
// which is overwritten and may move. If the new text is shorter, old bytes remain after its
// terminator, so only written tells where the content ends.
ORV_STR *orvstrprintf_ex(ORV_STR **dest, const char *format, ...)
{
    ORV_ASSERT(dest, NULL);
    ORV_ASSERT(format, NULL);
    va_list args;
    va_start(args, format);
    // A first pass measures the text and vsnprintf then writes it from the same args, so this
    // relies on _vscprintf_so leaving args unread.
    int n = _vscprintf_so(format, args);
    if (n < 0) {
        orv_log(LOG_ERR,
                "there was an error while computing the new size according to format \"%s\" for "
                "ORV_STR %p",
                format, (void *)*dest);
        va_end(args);
        return NULL;
    }
    size_t need = (size_t)n + 1;
    if (!*dest) {
        *dest = new_orvstr(need);
        if (!*dest) {
            orv_log(LOG_ERR, "could not allocate ORV_STR of size %zu", need);
            va_end(args);
            return NULL;
        }
    } else if ((*dest)->length < need) {
        if (!resize_orvstr(*dest, need)) {
            orv_log(LOG_ERR, "could not resize ORV_STR %p to size %zu", (void *)*dest, need);
            va_end(args);
            return NULL;
        }
    }
    vsnprintf((*dest)->data, need, format, args);
    va_end(args);
    (*dest)->written = (size_t)n;
    return *dest;
}

// Works like orvstrprintf_ex but writes at offset written, over the old terminator. With 4 bytes
// held and 3 to add, total is 8. The arguments must not point into the string's buffer here
// either.
ORV_STR *orvstrprintf_cat_ex(ORV_STR **dest, const char *format, ...)
{
    ORV_ASSERT(dest, NULL);
    ORV_ASSERT(format, NULL);
    va_list args;
    va_start(args, format);
    int n = _vscprintf_so(format, args);
    if (n < 0) {
        orv_log(LOG_ERR, "vsnprintf size estimation failed for format \"%s\"", format);
        va_end(args);
        return NULL;
    }
    if (!*dest) {
        *dest = new_orvstr((size_t)n + 1);
        if (!*dest) {
            orv_log(LOG_ERR, "could not allocate ORV_STR of size %zu", (size_t)n + 1);
            va_end(args);
            return NULL;
        }
    }
    ORV_STR *str = *dest;
    if (str->written > SIZE_MAX - (size_t)n - 1) {
        orv_log(LOG_ERR, "integer overflow computing total_needed in orvstrprintf_cat_ex");
        va_end(args);
        return NULL;
    }
    size_t total = str->written + (size_t)n + 1;
    if (str->length < total && !resize_orvstr(str, total)) {
        orv_log(LOG_ERR, "could not resize ORV_STR %p to size %zu", (void *)str, total);
        va_end(args);
        return NULL;
    }
    int done = vsnprintf(str->data + str->written, (size_t)n + 1, format, args);
    va_end(args);
    if (done < 0) {
        orv_log(LOG_ERR, "vsnprintf failed while writing at offset %zu in ORV_STR %p", str->written,
                (void *)str);
        // vsnprintf may have left part of its output, so the terminator is put back where the old
        // content ended and written is unchanged.
        str->data[str->written] = 0;
        return NULL;
    }
    str->written += (size_t)done;
    str->data[str->written] = 0;
    return str;
}

// Appends to a plain buffer described by *size (allocated) and *position (content length). A NULL
// *dest starts afresh, whatever the two held. extra is spare room added at each growth to save
// later reallocations. A count of 0 succeeds before anything is looked at, so *dest may still be
// NULL afterwards.
int write_and_fit_ex(char **dest, size_t *size, size_t *position, const char *src, size_t count,
                     size_t extra)
{
    if (count == 0)
        return 1;
    ORV_ASSERT(dest, 0);
    ORV_ASSERT(size, 0);
    ORV_ASSERT(position, 0);
    ORV_ASSERT(src, 0);
    if (!*dest) {
        *position = 0;
        *size = 0;
    }
    size_t needed = 0;
    // The checked sum covers position + count + 1 as well, so the plain addition in the next test
    // cannot wrap.
    if (__builtin_add_overflow(extra, *position, &needed) ||
        __builtin_add_overflow(needed, count, &needed) || __builtin_add_overflow(needed, 1, &needed))
        return 0;
    // The comparison is >=, so the buffer also grows when the text would fit exactly. Starting
    // from NULL, 5 bytes with extra 8 allocate 14; 5 more need 11, which is below 14, and no
    // reallocation follows.
    if (*position + count + 1 >= *size || !*dest) {
        int ok = 0;
        ORV_REALLOC((*dest), char, needed, ok);
        if (!ok) {
            orv_log(LOG_ERR, "reallocation error !!!!");
            return 0;
        }
        memset(*dest + *size, 0, needed - *size);
        *size = needed;
    }
    memcpy(*dest + *position, src, count);
    *position += count;
    (*dest)[*position] = 0;
    return 1;
}

// Adds 8 spare bytes per growth.
int write_and_fit(char **dest, size_t *size, size_t *position, const char *src)
{
    ORV_ASSERT(src, 0);
    return write_and_fit_ex(dest, size, position, src, strlen(src), 8);
}

// Escapes each byte outside letters, digits and - . _ ~ on its own: a space becomes %20, and a
// two-byte UTF-8 character becomes two escapes.
ORV_STR *orv_str_url_encode(const char *text)
{
    ORV_ASSERT(text, NULL);
    size_t len = strlen(text);
    if (len > SIZE_MAX / 3 - 1)
        return NULL;
    // In the worst case every byte turns into three, so the appends below can forbid resizing and
    // still have room.
    ORV_STR *out = new_orvstr(3 * len + 1);
    if (!out)
        return NULL;
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < len; i++) {
        // The unsigned type keeps c >> 4 within 0..15 for bytes above 0x7F, as the index into hex
        // needs.
        unsigned char c = (unsigned char)text[i];
        int keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_' || c == '~';
        char esc[3] = {'%', hex[c >> 4], hex[c & 15]};
        if (!(keep ? orvstrcat_ex(&out, &c, 1, 0) : orvstrcat_ex(&out, esc, 3, 0))) {
            free_orvstr_nolog(&out);
            return NULL;
        }
    }
    return out;
}

// Replaces {{name}} by the table's value. The name is used exactly as written, so spaces inside
// the braces belong to it. Values go straight to the output and are not expanded again.
ORV_STR *orv_str_template_expand(const char *tmpl, HASH_TABLE *table)
{
    if (!tmpl)
        return NULL;
    size_t len = strlen(tmpl);
    if (len > SIZE_MAX - 257)
        return NULL;
    ORV_STR *out = new_orvstr(len + 256);
    if (!out)
        return NULL;
    size_t i = 0;
    while (i < len) {
        // Reading tmpl[i + 1] is within bounds, because i < len and the terminator follows the
        // last byte.
        if (tmpl[i] == '{' && tmpl[i + 1] == '{') {
            const char *key = tmpl + i + 2;
            const char *close = strstr(key, "}}");
            size_t key_len = close ? (size_t)(close - key) : 0;
            // 255 bytes and a terminator fill name. A longer name, or an opening without its
            // closing braces, is copied as ordinary text, one byte at a time.
            if (close && key_len <= 255) {
                char name[256];
                memcpy(name, key, key_len);
                name[key_len] = 0;
                char *value = NULL;
                ORV_STR *ok = NULL;
                // A name that is not found, or a NULL table, puts the placeholder back unchanged.
                // An empty value makes it vanish, and ok is then set to out only to mark success.
                if (table && ht_get_string(table, name, &value) == 1 && value)
                    ok = value[0] ? orvstrcat_ex(&out, value, strlen(value), 1) : out;
                else
                    ok = orvstrprintf_cat_ex(&out, "{{%s}}", name);
                if (!ok) {
                    free_orvstr_nolog(&out);
                    return NULL;
                }
                i = (size_t)(close - tmpl) + 2;
                continue;
            }
        }
        if (!orvstrcat_ex(&out, tmpl + i, 1, 1)) {
            free_orvstr_nolog(&out);
            return NULL;
        }
        i++;
    }
    return out;
}

namespace {

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

} // namespace

// Natural order, ignoring case: digit runs compare by value, so "img2" comes before "img12". Names
// that tie are told apart first by leading zeros and then by raw bytes, so 0 comes back only for
// identical content. NULL sorts before empty text, and empty text before the rest.
int str_natncasecmp(const char *left, size_t left_len, const char *right, size_t right_len)
{
    if (!left || !right)
        return left ? 1 : (right ? -1 : 0);
    if (left_len == 0 || right_len == 0)
        return left_len ? 1 : (right_len ? -1 : 0);
    const unsigned char *l = (const unsigned char *)left;
    const unsigned char *r = (const unsigned char *)right;
    size_t i = 0, j = 0;
    int zeros_tie = 0; /* first run whose values matched with different leading zeros */
    while (i < left_len && j < right_len) {
        unsigned char a = l[i], b = r[j];
        if (is_digit(a) && is_digit(b)) {
            size_t ri = i, rj = j;
            // Leading zeros are skipped first, so that the lengths of the remaining digits can be
            // compared.
            while (ri < left_len && l[ri] == '0')
                ri++;
            while (rj < right_len && r[rj] == '0')
                rj++;
            size_t zl = ri - i, zr = rj - j;
            size_t el = ri, er = rj;
            while (el < left_len && is_digit(l[el]))
                el++;
            while (er < right_len && is_digit(r[er]))
                er++;
            size_t nl = el - ri, nr = er - rj;
            // Without leading zeros the longer run is the larger number. At equal length the first
            // differing digit decides, so runs of any length compare without overflow.
            if (nl != nr)
                return nl < nr ? -1 : 1;
            for (size_t k = 0; k < nl; k++)
                if (l[ri + k] != r[rj + k])
                    return l[ri + k] < r[rj + k] ? -1 : 1;
            // Only the first difference in zeros is kept, and it counts only if the rest ties:
            // "a01" follows "a1", yet "a01b" precedes "a1c".
            if (!zeros_tie && zl != zr)
                zeros_tie = zl > zr ? 1 : -1;
            i = el;
            j = er;
            continue;
        }
        // A digit against a non-digit goes by byte order, so '-' sorts before a digit and a letter
        // after it.
        if (is_digit(a))
            return b > '9' ? -1 : 1;
        unsigned char fa = fold(a), fb = fold(b);
        if (fa != fb)
            return fa < fb ? -1 : 1;
        i++;
        j++;
    }
    if (i == left_len && j < right_len)
        return -1;
    if (j == right_len && i < left_len)
        return 1;
    if (zeros_tie)
        return zeros_tie;
    // All that is left to differ is case: "File" precedes "file" because 'F' has the lower byte
    // value.
    size_t shorter = left_len < right_len ? left_len : right_len;
    int c = memcmp(l, r, shorter);
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (left_len != right_len)
        return left_len < right_len ? -1 : 1;
    return 0;
}

int str_natcasecmp(const char *left, const char *right)
{
    return str_natncasecmp(left, left ? strlen(left) : 0, right, right ? strlen(right) : 0);
}

/* The key: the name with each non-digit folded and each digit run as '0',
   its length without leading zeros plus one, and those digits; then a 0 byte,
   each run's count of leading zeros plus one, and the name's own bytes for
   the last ties. Every byte before the 0 is at least 1, so a name whose
   first part is a prefix of another's still sorts first. */
size_t str_natkey(const char *text, size_t len, unsigned char *key, size_t cap)
{
    // A one-digit run costs most: '0', the length byte, the digit, the zero count and the name's
    // own byte make 5, and the separator adds the 1. A return of 0 means refused, since even empty
    // text gives a key of one byte.
    if (!text || !key || cap < 5 * len + 1)
        return 0;
    const unsigned char *t = (const unsigned char *)text;
    size_t n = 0;
    for (size_t i = 0; i < len;) {
        if (!t[i])
            return 0; // would read as the parts' separator
        if (!is_digit(t[i])) {
            key[n++] = fold(t[i++]);
            continue;
        }
        size_t start = i;
        while (i < len && t[i] == '0')
            i++;
        size_t first = i;
        while (i < len && is_digit(t[i]))
            i++;
        // Both counts are stored plus one in a single byte, so 254 is the largest that fits.
        if (i - first > 254 || first - start > 254)
            return 0;
        // The '0' places a number among other characters as a digit would stand, and the length
        // byte makes longer numbers sort later. "a07" becomes 'a' '0' 2 '7', then 0, then 2 for
        // its one leading zero, then 'a' '0' '7'.
        key[n++] = '0';
        key[n++] = (unsigned char)(i - first + 1);
        memcpy(key + n, t + first, i - first);
        n += i - first;
    }
    key[n++] = 0;
    // A second walk is needed because the zero counts must come after the whole first part;
    // otherwise they would outweigh later characters.
    for (size_t i = 0; i < len;) {
        if (!is_digit(t[i])) {
            i++;
            continue;
        }
        size_t start = i;
        while (i < len && t[i] == '0')
            i++;
        key[n++] = (unsigned char)(i - start + 1);
        while (i < len && is_digit(t[i]))
            i++;
    }
    memcpy(key + n, t, len);
    return n + len;
}

/* ---- Wildcard matching ---- */

namespace {

inline int fold_if(int c, bool fold) { return fold ? toupper(c) : c; }

// Returns 1 for a match, 0 for a mismatch and -2 when the text ends before the pattern does. The
// -2 lets an enclosing * give up at once, since later starts have even less text: "*ab" against
// "xa" stops when the text ends at the 'b'.
int do_match(const unsigned char *text, const unsigned char *p, bool fold)
{
    for (; *p; text++, p++) {
        if (*text == 0 && *p != '*')
            return -2;
        int t = fold_if(*text, fold);
        switch (*p) {
        case '\\':
            /* A trailing backslash stands for itself. */
            if (p[1])
                p++;
            if (t != fold_if(*p, fold))
                return 0;
            continue;
        case '?':
            continue;
        case '*':
            while (*++p == '*')
                ;
            // A * at the end of the pattern takes all that is left, including nothing.
            if (!*p)
                return 1;
            // Tries the rest of the pattern at each position. A 0 moves on to the next one, while
            // 1 and -2 are final and passed up.
            while (*text) {
                int matched = do_match(text++, p, fold);
                if (matched != 0)
                    return matched;
            }
            return -2;
        case '[': {
            bool reverse = p[1] == '^';
            if (reverse)
                p++;
            bool matched = false;
            // A ']' or '-' directly after the opening, or after its '^', is an ordinary member:
            // "[]a]" matches ']' or 'a'. A backslash has no special meaning inside a class.
            if (p[1] == ']' || p[1] == '-')
                if (fold_if(*++p, fold) == t)
                    matched = true;
            // last remembers the previous member as the possible lower end of a range.
            signed char last = (signed char)fold_if(*p, fold);
            for (p++; *p && *p != ']'; last = (signed char)fold_if(*p, fold), p++) {
                // A '-' just before the closing bracket is a plain member. In "[a-z]" last holds
                // 'a' when the '-' is met, and p moves on to 'z' as the upper end. The ends are
                // compared as signed char, so bytes from 0x80 up count as negative.
                if (*p == '-' && p[1] && p[1] != ']') {
                    p++;
                    signed char st = (signed char)t;
                    if (st <= (signed char)fold_if(*p, fold) && st >= last)
                        matched = true;
                } else if (fold_if(*p, fold) == t) {
                    matched = true;
                }
            }
            if (!*p)
                return 0; /* a class that is never closed matches nothing */
            // Equal flags mean a miss: not found in a plain class, or found in a negated one.
            if (matched == reverse)
                return 0;
            continue;
        }
        default:
            if (t != fold_if(*p, fold))
                return 0;
        }
    }
    return *text == 0 ? 1 : 0;
}

} // namespace

// Passes do_match's value on, so callers must compare with 1: text that ends too early gives -2,
// which is also nonzero.
int wildmat(const char *text, const char *p)
{
    ORV_ASSERT(text, 0);
    ORV_ASSERT(p, 0);
    return do_match((const unsigned char *)text, (const unsigned char *)p, false);
}

// Folds both sides with toupper, range ends included; the return values are those of wildmat.
int wildmatcase(const char *text, const char *p)
{
    ORV_ASSERT(text, 0);
    ORV_ASSERT(p, 0);
    return do_match((const unsigned char *)text, (const unsigned char *)p, true);
}

/* ---- Checked number conversions ---- */

namespace {

/* The platform's strtoll, plus the "0b" prefix for bases 0 and 2, which this
   C library does not know yet. */
long long convert(const char *text, char **end, int base)
{
    const char *q = text;
    while (isspace((unsigned char)*q))
        q++;
    const char *digits = (*q == '+' || *q == '-') ? q + 1 : q;
    // The prefix counts only when a binary digit follows. "0b2" goes on to strtoll, which reads
    // the 0 and stops at the b.
    if ((base == 0 || base == 2) && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B') &&
        (digits[2] == '0' || digits[2] == '1')) {
        errno = 0;
        unsigned long long mag = strtoull(digits + 2, end, 2);
        // The magnitude is parsed without its sign, so the limit is 2^63 - 1, or 2^63 after a
        // minus.
        if (errno == ERANGE || mag > (unsigned long long)LLONG_MAX + (*q == '-')) {
            errno = ERANGE;
            return *q == '-' ? LLONG_MIN : LLONG_MAX;
        }
        // 2^63 does not fit a long long and cannot be negated as one, so it maps to LLONG_MIN
        // directly. "-0b101" gives -5.
        if (*q == '-')
            return mag == (unsigned long long)LLONG_MAX + 1 ? LLONG_MIN : -(long long)mag;
        return (long long)mag;
    }
    errno = 0;
    return strtoll(text, end, base);
}

/* Copies s[start, end) into a zero-filled temporary, never reading past the
   text's terminator. */
char *range_copy(const char *s, size_t start, size_t end, bool whole)
{
    // strnlen stops at end or at the terminator, so SIZE_MAX as end means the whole text. "12345"
    // with start 1 and end 3 gives "23"; a start beyond the text gives an empty copy.
    size_t avail = strnlen(s, end);
    size_t from = start < avail ? start : avail;
    size_t count = avail - from;
    char *tmpstr = NULL;
    // The sizeof(int) bytes beyond count stay zero and terminate the copy.
    ORV_CALLOC(tmpstr, sizeof(int) + count, char);
    if (!tmpstr) {
        ORV_GUARD_LINE(tmpstr);
        orv_log(LOG_ERR, "Unable to Malloc( tmpstr , char ,  sizeof( int ) + %zu - %zu )",
                whole ? avail : end, whole ? (size_t)0 : start);
        return NULL;
    }
    memcpy(tmpstr, s + from, count);
    return tmpstr;
}

// After the number only the end or a newline is accepted: "42\n" passes and "42abc" does not,
// whereas the long forms tolerate any rest. *i is written on success only. whole affects nothing
// but the wording of an allocation message.
int int_conversion(const char *s, size_t start, size_t end, int *i, int base, ORV_STR **infos,
                   bool whole, bool quiet)
{
    char *tmpstr = range_copy(s, start, end, whole);
    if (!tmpstr)
        return 0;
    char *stop = NULL;
    long long value = convert(tmpstr, &stop, base);
    const char *why = NULL;
    // EINVAL must be tested first: with an unsupported base stop may still be NULL, and the last
    // test reads through it. Out-of-range input arrives as a long long limit, so the INT_MAX and
    // INT_MIN tests catch that too.
    if (errno == EINVAL)
        why = "Impossible conversion for %s";
    else if (value > INT_MAX)
        why = "OVERFLOW reached when converting %s to int";
    else if (value < INT_MIN)
        why = "UNDERFLOW reached when converting %s to int";
    else if (*stop != 0 && *stop != '\n')
        why = "Impossible conversion for %s";
    if (why) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // A quiet caller gets the reason in *infos, which orvstrprintf_ex creates or overwrites;
        // without infos it is dropped. tmpstr is freed only afterwards because the message quotes
        // it.
        if (quiet) {
            if (infos)
                orvstrprintf_ex(infos, why, tmpstr);
        } else {
            orv_log(LOG_ERR, why, tmpstr);
        }
#pragma GCC diagnostic pop
        free(tmpstr);
        return 0;
    }
    free(tmpstr);
    *i = (int)value;
    return 1;
}

// The two LONG_OK values are accepted results, without and with characters left after the number;
// the others are refusals that long_reason puts into words.
enum LongVerdict { LONG_OK_ALL, LONG_OK_REST, LONG_NO_DIGITS, LONG_UNDER, LONG_OVER, LONG_BASE, LONG_OTHER };

// The order of the tests matters. An unsupported base comes first because stop may then be unset,
// and missing digits come before the range. ERANGE does not tell the direction, so the returned
// limit, lo or hi, does.
LongVerdict judge(const char *tmpstr, const char *stop, long long value, long long lo, long long hi,
                  int err)
{
    if (err == EINVAL)
        return LONG_BASE;
    if (stop == tmpstr)
        return LONG_NO_DIGITS;
    if (err == ERANGE && value == lo)
        return LONG_UNDER;
    if (err == ERANGE && value == hi)
        return LONG_OVER;
    if (err != 0 && value == 0)
        return LONG_OTHER;
    return *stop ? LONG_OK_REST : LONG_OK_ALL;
}

/* Why a conversion was refused, as the log lines word it. */
const char *long_reason(LongVerdict verdict)
{
    switch (verdict) {
    case LONG_NO_DIGITS:
        return "no digits found, 0 returned";
    case LONG_UNDER:
        return "underflow occurred";
    case LONG_OVER:
        return "overflow occurred";
    case LONG_BASE:
        return "base contains unsupported value";
    default:
        return "unspecified error occurred";
    }
}

// Characters after the number do not fail the call: "42abc" stores 42. On a refusal *i keeps its
// old value.
int long_conversion(const char *s, size_t start, size_t end, long *i, int base, bool whole)
{
    char *tmpstr = range_copy(s, start, end, whole);
    if (!tmpstr)
        return 0;
    char *stop = NULL;
    long long value = convert(tmpstr, &stop, base);
    // errno is saved at once, since the logging that follows may change it.
    int err = errno;
    long v = (long)value;
    int ok = 1;
    LongVerdict verdict = judge(tmpstr, stop, value, LONG_MIN, LONG_MAX, err);
    switch (verdict) {
    default:
        orv_log(LOG_ERR, " number : %ld  invalid  (%s)", v, long_reason(verdict));
        ok = 0;
        break;
    case LONG_OK_ALL:
        if (err == 0)
            orv_log(LOG_DEBUG, " number : %ld    valid  (and represents all characters read)", v);
        break;
    case LONG_OK_REST:
        if (err == 0)
            orv_log(LOG_DEBUG, " number : %ld    valid  (but additional characters remain", v);
        break;
    }
    free(tmpstr);
    if (ok)
        *i = v;
    return ok;
}

// Follows long_conversion. The limits given to judge are the very values that convert returns on
// overflow, which is how it recognises one.
int long_long_conversion(const char *s, size_t start, size_t end, long long *i, int base, bool whole)
{
    char *tmpstr = range_copy(s, start, end, whole);
    if (!tmpstr)
        return 0;
    char *stop = NULL;
    long long value = convert(tmpstr, &stop, base);
    int err = errno;
    int ok = 1;
    LongVerdict verdict = judge(tmpstr, stop, value, LLONG_MIN, LLONG_MAX, err);
    switch (verdict) {
    default:
        orv_log(LOG_ERR, "number: '%s' invalid (%s)", s, long_reason(verdict));
        ok = 0;
        break;
    case LONG_OK_ALL:
        if (err == 0)
            orv_log(LOG_DEBUG, "number : '%llu' valid (and represents all characters read)",
                    (unsigned long long)value);
        break;
    case LONG_OK_REST:
        if (err == 0)
            orv_log(LOG_DEBUG, " number : '%llu' valid (remaining characters: '%s')",
                    (unsigned long long)value, stop);
        break;
    }
    free(tmpstr);
    if (ok)
        *i = value;
    return ok;
}

} // namespace

int str_to_int_ex(const char *s, size_t start, size_t end, int *i, int base)
{
    ORV_ASSERT(s, 0);
    ORV_ASSERT(i, 0);
    if (end < start)
        return 0;
    return int_conversion(s, start, end, i, base, NULL, false, false);
}

// Reads the whole text. A NULL s is refused without passing through ORV_ASSERT, while a NULL i
// does pass through it.
int str_to_int(const char *s, int *i, int base)
{
    if (!s)
        return 0;
    ORV_ASSERT(i, 0);
    return int_conversion(s, 0, SIZE_MAX, i, base, NULL, true, false);
}

// Differs from str_to_int_ex in reporting a refusal through infos, which may be NULL, instead of
// the log.
int str_to_int_nolog(const char *s, size_t start, size_t end, int *i, int base, ORV_STR **infos)
{
    ORV_ASSERT(s, 0);
    ORV_ASSERT(i, 0);
    if (end < start)
        return 0;
    return int_conversion(s, start, end, i, base, infos, false, true);
}

int str_to_long_ex(const char *s, size_t start, size_t end, long *i, int base)
{
    ORV_ASSERT(s, 0);
    ORV_ASSERT(i, 0);
    if (end < start)
        return 0;
    return long_conversion(s, start, end, i, base, false);
}

int str_to_long(const char *s, long *i, int base)
{
    if (!s)
        return 0;
    ORV_ASSERT(i, 0);
    return long_conversion(s, 0, SIZE_MAX, i, base, true);
}

int str_to_long_long_ex(const char *s, size_t start, size_t end, long long *i, int base)
{
    ORV_ASSERT(s, 0);
    ORV_ASSERT(i, 0);
    if (end < start)
        return 0;
    return long_long_conversion(s, start, end, i, base, false);
}

int str_to_long_long(const char *s, long long *i, int base)
{
    if (!s)
        return 0;
    ORV_ASSERT(i, 0);
    return long_long_conversion(s, 0, SIZE_MAX, i, base, true);
}

/* ---- Trimming, lines, skipping, case and delimiters ---- */

char *trim_nocopy(char *s)
{
    ORV_ASSERT(s, NULL);
    while (isspace((unsigned char)*s))
        s++;
    // Blank text ends up at its terminator, which is returned as an empty string. It also means
    // strlen(s) is at least 1 below, so the subtraction cannot wrap.
    if (!*s)
        return s;
    char *last = s + strlen(s) - 1;
    while (last > s && isspace((unsigned char)*last))
        last--;
    // The cut is made in the caller's buffer, so s must be writable. The returned pointer may lie
    // inside that buffer and must not be passed to free.
    last[1] = 0;
    return s;
}

char *trim(const char *s)
{
    ORV_ASSERT(s, NULL);
    char *copy = strdup(s);
    ORV_ASSERT(copy, NULL);
    // The trimmed text may start inside copy, where free cannot be used, so it is duplicated again
    // and copy is released by its own start.
    char *result = strdup(trim_nocopy(copy));
    free(copy);
    return result;
}

char *orvfgets(char *buffer, size_t size, FILE *stream)
{
    ORV_ASSERT(buffer, NULL);
    ORV_ASSERT(stream, NULL);
    // fgets takes its size as an int, so a larger one would not survive the cast below.
    if (size >= INT_MAX) {
        orv_log(LOG_ERR, "size of %zu too big, >INT_MAX for buffer %p", size, (void *)buffer);
        return NULL;
    }
    if (size == 0)
        return NULL;
    return fgets(buffer, (int)size, stream);
}

namespace {

// A wanted space stands for any whitespace, tabs and newlines included; other characters must be
// equal.
inline bool same_class(char wanted, char c)
{
    return wanted == ' ' ? isspace((unsigned char)c) != 0 : c == wanted;
}

/* Walks while the byte at the position keeps `go_on` true. */
int skip_walk(const char *string, char c, size_t *it, int inc, bool while_matching)
{
    // The terminator's position, len, is still a valid start; one beyond it is refused.
    size_t len = strlen(string);
    if (*it > len || inc == 0)
        return 0; /* a zero step could never end the walk */
    // The terminator is examined like any byte. Skipping spaces stops on it and returns 1, while a
    // search for a character walks past it and returns 0 with *it beyond len, so a repeated call
    // returns 0 at once.
    while (same_class(c, string[*it]) == while_matching) {
        if (inc > 0) {
            *it += (size_t)inc;
            if (*it > len)
                return 0;
        } else {
            // inc is widened before the sign change because -INT_MIN does not fit an int.
            size_t back = (size_t)(-(long long)inc);
            // A step that would reach or pass the start is held at 0, and the first byte decides
            // the result: from 3 by -5, position 0 is examined and gives 1 only if it ends the
            // walk.
            if (*it <= back) {
                *it = 0;
                return same_class(c, string[0]) == while_matching ? 0 : 1;
            }
            *it -= back;
        }
    }
    return 1;
}

} // namespace

// Moves past bytes equal to toskip: on "  ab" with a space, from 0 by 1, it stops at 2 and returns
// 1.
int skipw(const char *string, char toskip, size_t *iterator, int inc)
{
    ORV_ASSERT(string, 0);
    ORV_ASSERT(iterator, 0);
    return skip_walk(string, toskip, iterator, inc, true);
}

// Moves up to the next toskip: on "key=val" with '=', from 0 by 1, it stops at 3 and returns 1.
int skipu(const char *string, char toskip, size_t *iterator, int inc)
{
    ORV_ASSERT(string, 0);
    ORV_ASSERT(iterator, 0);
    return skip_walk(string, toskip, iterator, inc, false);
}

// The loop tests after copying, so the terminator is carried over and dest needs strlen(string) +
// 1 bytes. dest may be string itself, since a nonzero byte stays nonzero.
int strup(const char *string, char *dest)
{
    ORV_ASSERT(string, 0);
    ORV_ASSERT(dest, 0);
    size_t i = 0;
    do
        dest[i] = (char)toupper((unsigned char)string[i]);
    while (string[i++]);
    return 1;
}

// Room and use in place are as for strup.
int strlo(const char *string, char *dest)
{
    ORV_ASSERT(string, 0);
    ORV_ASSERT(dest, 0);
    size_t i = 0;
    do
        dest[i] = (char)tolower((unsigned char)string[i]);
    while (string[i++]);
    return 1;
}

// *it is left on the delimiter, not after it, so the caller must step over it before reading the
// next piece. From "ab=c" with '=' and *it 0 it copies "ab" and leaves *it at 2.
int strcpy_u(const char *from, char *to, size_t to_size, char delim, size_t *it)
{
    ORV_ASSERT(from, 0);
    ORV_ASSERT(to, 0);
    ORV_ASSERT(it, 0);
    size_t n = 0;
    while (n < to_size) {
        char c = from[*it];
        // Tested before the terminator, so a delim of 0 copies the rest of the text and counts as
        // found.
        if (c == delim) {
            to[n] = 0;
            return 1;
        }
        if (c == 0) {
            to[n] = 0;
            orv_log(LOG_DEBUG,
                    "strcpy_u: delim value not found, written %zu octet to dest (%zu max) , %s: %d", n,
                    to_size, __FILE__, __LINE__);
            return 0;
        }
        to[n++] = c;
        (*it)++;
    }
    // The last byte copied gives way to the terminator although *it has moved past it: "abc:" into
    // 3 bytes leaves "ab" and *it at 3.
    if (to_size > 0)
        to[to_size - 1] = 0;
    orv_log(LOG_DEBUG, "strcpy_u: not enough space to write %zu octet to dest (%zu max) , %s: %d", n,
            to_size, __FILE__, __LINE__);
    return 0;
}

/* ---- Split, join, replace, sanitize ---- */

char **split(const char *str, const char *delim, int empty)
{
    ORV_ASSERT(str, NULL);
    ORV_ASSERT(delim, NULL);
    size_t dlen = strlen(delim);
    if (dlen == 0) {
        orv_log(LOG_ERR, "split: empty delimiter");
        return NULL;
    }
    char **tab = NULL;
    size_t sizeTab = 0;
    /* Adds one piece and keeps the array null-terminated; false on failure. */
    auto add = [&](const char *piece, size_t n) -> bool {
        // Only empty == 1 keeps empty pieces: "a,,b" then gives "a", "" and "b", otherwise "a" and
        // "b".
        if (n == 0 && empty != 1)
            return true;
        char **tmp = (char **)realloc(tab, (sizeTab + 2) * sizeof(char *));
        if (!tmp) {
            ORV_GUARD_LINE(tmp);
            return false;
        }
        // tab must take the new block before another step can fail, because realloc may have
        // released the old one.
        tab = tmp;
        sizeTab++;
        // The end marker is set before the piece is allocated. If that allocation fails, the array
        // ends at its NULL and free_split_result can still release the earlier pieces.
        tab[sizeTab] = NULL;
        ORV_CALLOC(tab[sizeTab - 1], n + 1, char);
        if (!tab[sizeTab - 1]) {
            ORV_GUARD_LINE(tab[sizeTab - 1]);
            return false;
        }
        memcpy(tab[sizeTab - 1], piece, n);
        return true;
    };
    const char *at = str;
    bool ok = true;
    for (const char *hit; ok && (hit = strstr(at, delim)); at = hit + dlen)
        ok = add(at, (size_t)(hit - at));
    if (ok)
        ok = add(at, strlen(at));
    // When no piece was kept, an array holding just the end marker is returned, so that NULL means
    // failure alone.
    if (ok && !tab) {
        ORV_CALLOC(tab, 1, char *);
        ok = tab != NULL;
    }
    if (!ok) {
        free_split_result(&tab);
        return NULL;
    }
    return tab;
}

// Gives -1 rather than 0 for an array without pieces, the same as for NULL.
int split_count(char **split_result)
{
    ORV_ASSERT(split_result, -1);
    ORV_ASSERT(split_result[0], -1);
    int count = 0;
    while (split_result[count])
        count++;
    return count;
}

int free_split_result(char ***tab)
{
    if (!tab || !*tab)
        return 0;
    // Relies on the NULL marker that split keeps at the end of the array.
    for (char **p = *tab; *p; p++)
        free(*p);
    free(*tab);
    *tab = NULL;
    return 1;
}

// Measures first, then copies: "a", "b" and "c" with ", " measure 3 + 4 = 7, and 8 bytes are
// allocated. A NULL delim joins without a separator, and an array without pieces gives an empty
// string.
char *join(char **splitted, const char *delim)
{
    ORV_ASSERT(splitted, NULL);
    size_t dlen = delim ? strlen(delim) : 0;
    size_t total = 0;
    for (int k = 0; splitted[k]; k++) {
        if (__builtin_add_overflow(total, strlen(splitted[k]), &total)) {
            orv_log(LOG_ERR, "join: total_length overflow accumulating entry %d", k);
            return NULL;
        }
        if (splitted[k + 1] && __builtin_add_overflow(total, dlen, &total)) {
            orv_log(LOG_ERR, "join: total_length overflow accumulating delimiter at entry %d", k);
            return NULL;
        }
    }
    // Otherwise total + 1 would wrap to 0 in the allocation.
    if (total == SIZE_MAX) {
        orv_log(LOG_ERR, "join: total_length overflow accumulating entry %d", 0);
        return NULL;
    }
    char *result = NULL;
    ORV_CALLOC(result, total + 1, char);
    if (!result)
        return NULL;
    char *w = result;
    for (int k = 0; splitted[k]; k++) {
        size_t n = strlen(splitted[k]);
        memcpy(w, splitted[k], n);
        w += n;
        if (splitted[k + 1] && dlen) {
            memcpy(w, delim, dlen);
            w += dlen;
        }
    }
    return result;
}

// Even when there is nothing to replace the result is a new allocation, so the caller can free it
// in each case.
char *str_replace(const char *string, const char *substr, const char *replacement)
{
    if (!string)
        return NULL;
    if (!substr || !*substr || !replacement)
        return strdup(string);
    size_t len = strlen(string), sublen = strlen(substr), replen = strlen(replacement);
    size_t count = 0;
    // This loop and the copying one both step by sublen, so they find the same matches, left to
    // right without overlap. "aaa" with "aa" replaced by "b" has one match and gives "ba", in 3 -
    // 2 + 1 + 1 = 3 bytes.
    for (const char *at = string; (at = strstr(at, substr)); at += sublen)
        count++;
    size_t size = 0, added = 0;
    if (__builtin_mul_overflow(count, replen, &added) ||
        __builtin_add_overflow(len - count * sublen, added, &size) ||
        __builtin_add_overflow(size, 1, &size)) {
        orv_log(LOG_ERR, "str_replace: the result would be too large (%zu occurrences of %zu bytes)",
                count, replen);
        return NULL;
    }
    char *result = NULL;
    ORV_CALLOC(result, size, char);
    if (!result) {
        orv_log(LOG_ERR, "str_replace: could not allocate %zu bytes", size);
        return NULL;
    }
    char *w = result;
    const char *at = string;
    // The search runs over the source only, so a replacement that contains substr is not replaced
    // again.
    for (const char *hit; (hit = strstr(at, substr)); at = hit + sublen) {
        memcpy(w, at, (size_t)(hit - at));
        w += hit - at;
        memcpy(w, replacement, replen);
        w += replen;
    }
    memcpy(w, at, strlen(at));
    return result;
}

int str_sanitize_ex(char *string, size_t string_len, const char *mask, size_t masklen,
                    char replacement)
{
    ORV_ASSERT(string, 0);
    ORV_ASSERT(mask, 0);
    // Cutting the mask at its terminator keeps 0 out of the set, so zero bytes within string_len
    // are left alone.
    size_t mlen = strnlen(mask, masklen);
    if (mlen == 0)
        return 1;
    for (size_t k = 0; k < string_len; k++)
        if (memchr(mask, string[k], mlen))
            string[k] = replacement;
    return 1;
}

int str_sanitize(char *string, const char *mask, char replacement)
{
    ORV_ASSERT(string, 0);
    ORV_ASSERT(mask, 0);
    return str_sanitize_ex(string, strlen(string), mask, strlen(mask), replacement);
}

/* ---- Directory scan ---- */

namespace {

// Device and inode together identify a folder whatever path led to it.
struct FolderId {
    dev_t dev;
    ino_t ino;
};

// ancestors holds the folders from the scan's root down to the current one. A subfolder that
// cannot be opened is logged by the level above, which carries on, so only the top folder's
// failure reaches the caller of scan_dir_ex.
int scan_folder(const char *dir, const char *pattern, LIST *result, int recurse, int mode,
                std::vector<FolderId> &ancestors)
{
    DIR *dp = opendir(dir);
    if (!dp) {
        orv_log(LOG_ERR, "cannot open directory: %s", dir);
        return 0;
    }
    struct stat self;
    // Something is pushed in either case, because the pop_back at the end takes one entry off
    // unconditionally.
    if (fstat(dirfd(dp), &self) == 0)
        ancestors.push_back({self.st_dev, self.st_ino});
    else
        ancestors.push_back({0, 0});
    while (struct dirent *entry = readdir(dp)) {
        const char *name = entry->d_name;
        if (!strcmp(name, ".") || !strcmp(name, ".."))
            continue;
        // The 2 covers the slash and the terminator: "a/b" and "c" need 6 bytes.
        size_t size = strlen(dir) + strlen(name) + 2;
        char *newname = (char *)malloc(size);
        if (!newname) {
            orv_log(LOG_ERR, "could not allocate newname for %s/%s", dir, name);
            orv_log(LOG_DEBUG, "%s is already NULL", "&newname");
            continue;
        }
        snprintf(newname, size, "%s/%s", dir, name);
        struct stat st;
        // stat follows links, so a link to a regular file is listed and a dangling one is skipped.
        if (stat(newname, &st) != 0) {
            free(newname);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            /* Only real folders, and never one already on the way down: a
               link or bind mount pointing upwards would recurse forever. */
            struct stat lst;
            bool real = lstat(newname, &lst) == 0 && S_ISDIR(lst.st_mode);
            bool seen = false;
            for (const FolderId &a : ancestors)
                seen = seen || (a.dev == st.st_dev && a.ino == st.st_ino);
            if (recurse && real && !seen &&
                !scan_folder(newname, pattern, result, recurse, mode, ancestors))
                orv_log(LOG_ERR, "scan_dir_ex( %s , %s , %p , %d , %d ) returned FALSE !", newname,
                        pattern, (void *)result, recurse, mode);
        } else if (S_ISREG(st.st_mode) && wildmatcase(newname, pattern) == 1) {
            // Each kind of copy is pushed together with the function that releases it. With a mode
            // other than 0 or 1 nothing is listed.
            if (mode == 0) {
                char *copy = strdup(newname);
                if (!copy || !list_push(result, copy, free)) {
                    free(copy);
                    orv_log(LOG_ERR, "Error adding %s/%s to list", dir, name);
                }
            } else if (mode == 1) {
                ORV_STR *copy = char_to_orvstr(newname);
                if (!copy || !list_push(result, copy, free_orvstr_ptr)) {
                    free_orvstr_ptr(copy);
                    orv_log(LOG_ERR, "Error adding %s/%s to list", dir, name);
                }
            }
        }
        free(newname);
    }
    closedir(dp);
    // The list describes the current path only, so this folder must come off before its siblings
    // are scanned.
    ancestors.pop_back();
    return 1;
}

} // namespace

// The pattern is matched, ignoring case, against the path built from dir, and a * also crosses
// slashes: "*.txt" finds "d/a.TXT", but "a.txt" does not find "d/a.txt".
int scan_dir_ex(const char *dir, const char *pattern, LIST *result, int recurse, int mode)
{
    if (!result)
        return 0;
    ORV_ASSERT(dir, 0);
    ORV_ASSERT(pattern, 0);
    std::vector<FolderId> ancestors;
    return scan_folder(dir, pattern, result, recurse, mode, ancestors);
}

// Mode 0 is used, so the list holds plain char * paths.
int scan_dir(const char *dir, LIST *result, int recurse)
{
    return scan_dir_ex(dir, "*", result, recurse, 0);
}

/* ---- UTF-8 ---- */

int orv_str_utf8_valid(const char *bytes, size_t length)
{
    // NULL counts as valid only when it stands for no bytes.
    if (!bytes)
        return length == 0;
    const unsigned char *b = (const unsigned char *)bytes;
    size_t k = 0;
    while (k < length) {
        unsigned char c = b[k];
        if (c < 0x80) {
            k++;
            continue;
        }
        size_t extra;
        // cp collects the payload bits, and min is the smallest code point that needs this many
        // bytes.
        unsigned long cp, min;
        if (c >= 194 && c <= 223) {
            extra = 1;
            cp = c & 0x1f;
            min = 0x80;
        } else if (c >= 224 && c <= 239) {
            extra = 2;
            cp = c & 0x0f;
            min = 0x800;
        } else if (c >= 240 && c <= 244) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            return 0;
        }
        // k is below length, so this subtraction cannot wrap, and it keeps b[k + m] within the
        // input.
        if (length - k - 1 < extra)
            return 0;
        for (size_t m = 1; m <= extra; m++) {
            unsigned char cc = b[k + m];
            if (cc < 0x80 || cc > 0xbf)
                return 0;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // E0 80 80 decodes to 0, below 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80
        // gives 0x110000. Each is refused here.
        if (cp < min || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
            return 0;
        k += extra + 1;
    }
    return 1;
}

/* Bytes of the first `max` that end between characters. A run of bytes
   that is not UTF-8 is left as it is: only a whole lead's own sequence is
   looked at. */
static size_t utf8_keep(const char *text, size_t max)
{
    const size_t n = strnlen(text, max);
    // The text ended before the limit, so nothing was cut.
    if (n < max)
        return n;
    const unsigned char *b = (const unsigned char *)text;
    for (size_t back = 1; back <= 4 && back <= n; back++) {
        const unsigned char c = b[n - back];
        if ((c & 0xC0) == 0x80)
            continue;
        // With 61 C3 A9 and max 2 the last byte is the lead C3, which needs 2 bytes but has 1, so
        // the result is 1. With max 3 the lead is found at back 2, its sequence is whole and 3 is
        // returned.
        const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return len > back ? n - back : n;
    }
    return n;
}

// The result cannot exceed max, so the cast back to int loses nothing.
int orv_str_utf8_cut(const char *text, int max)
{
    if (!text || max <= 0)
        return 0;
    return (int)utf8_keep(text, (size_t)max);
}

size_t orv_str_utf8_copy(char *dst, size_t size, const char *src)
{
    if (!dst || size == 0)
        return 0;
    // One byte is kept for the terminator, so size 3 leaves at most 2 bytes of text. A NULL src
    // gives an empty string.
    const size_t n = src ? utf8_keep(src, size - 1) : 0;
    // memmove allows src and dst to overlap, for instance when a buffer is shortened in place.
    if (n)
        memmove(dst, src, n);
    dst[n] = 0;
    return n;
}

/* The bytes of the character at `b` (`n` readable) when *valid comes back 1;
   else the bytes of the longest start of one, at least 1, which a decoder
   replaces by one U+FFFD. The second byte's range excludes overlongs,
   surrogates and code points above U+10FFFF. */
static size_t utf8_sequence(const unsigned char *b, size_t n, int *valid)
{
    *valid = 1;
    const unsigned char c = b[0];
    if (c < 0x80)
        return 1;
    size_t need;
    // Bounds for the next byte. The lead narrows them for the second byte only, and the loop
    // widens them again after it.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        need = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        need = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4)
        need = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else
        return *valid = 0, 1;
    size_t k = 1;
    // For E2 82 41 the 82 is accepted and the 41 is not, so k ends at 2 with *valid 0, and the
    // next call starts at the 41.
    for (; k < need && k < n; k++) {
        if (b[k] < lo || b[k] > hi)
            break;
        lo = 0x80, hi = 0xBF;
    }
    if (k < need)
        *valid = 0;
    return k;
}

// dst and src must not overlap, because a single bad byte becomes three and the output could
// overtake unread input. The return value is the length written, without the terminator.
size_t orv_str_utf8_mend(char *dst, size_t size, const char *src)
{
    if (!dst || size == 0)
        return 0;
    const unsigned char *b = (const unsigned char *)(src ? src : "");
    size_t n = strlen((const char *)b), at = 0, out = 0;
    while (at < n) {
        int valid;
        const size_t step = utf8_sequence(b + at, n - at, &valid);
        const char *put = valid ? (const char *)b + at : "\xEF\xBF\xBD";
        const size_t len = valid ? step : 3;
        // Stops before the first character that does not fit, so the result never ends in part of
        // one.
        if (out + len > size - 1)
            break;
        memcpy(dst + out, put, len);
        out += len;
        at += step;
    }
    dst[out] = 0;
    return out;
}

// The caller releases the result with free. The bytes FF 41 come back as EF BF BD 41.
char *orv_str_utf8_mended(const char *src)
{
    if (!src)
        return NULL;
    // At most three bytes for each one.
    const size_t size = 3 * strlen(src) + 1;
    char *out = (char *)malloc(size);
    if (!out) {
        orv_log(LOG_ERR, "cannot allocate %zu bytes for a UTF-8 copy", size);
        return NULL;
    }
    orv_str_utf8_mend(out, size, src);
    return out;
}
