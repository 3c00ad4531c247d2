/* Growable byte strings. Growth is always to the exact size needed. */
#include "orv_str.h"

#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "orv_log.h"

/* The guard's text, for paths that must clean up before returning. */
#define ORV_GUARD_LINE(expr)                                                                       \
    orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", #expr, __LINE__, __FILE__)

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

void free_orvstr_ptr(void *ptr)
{
    ORV_STR *str = (ORV_STR *)ptr;
    if (!str)
        return;
    free(str->data);
    free(str);
}

void free_orvstr_ptr_nolog(void *ptr) { free_orvstr_ptr(ptr); }

int empty_orvstr(ORV_STR *orvstr)
{
    ORV_ASSERT(orvstr, 0);
    ORV_ASSERT(orvstr->data, 0);
    orvstr->written = 0;
    memset(orvstr->data, 0, orvstr->length);
    return 1;
}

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
    if (size > orvstr->length)
        memset(orvstr->data + orvstr->length, 0, size - orvstr->length);
    orvstr->length = size;
    return 1;
}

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

ORV_STR *file_to_orvstr(const char *filename)
{
    if (!filename) {
        ORV_GUARD_LINE(filename);
        orv_log(LOG_ERR, "Unable to make a string from NULL filename");
        return NULL;
    }
    int fd = open(filename, O_RDONLY | O_CLOEXEC);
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
    if (size >= 4294967295LL) {
        orv_log(LOG_ERR, "file size >= 4GB is not possible yet. %s is %lld oct", filename, size);
        close(fd);
        return NULL;
    }
    orv_log(LOG_DEBUG, "%s file size is: %lld", filename, size);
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
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    int rc;
    do
        rc = fcntl(fd, F_SETLKW, &fl);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

} // namespace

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
    if (ok && fsync(fd) != 0) {
        orv_log(LOG_ERR, "Couldn't sync %s. Errno: %s", tmp.c_str(), strerror(errno));
        ok = 0;
    }
    if (fclose(out) != 0 && ok) {
        orv_log(LOG_ERR, "Couldn't close %s. Errno: %s", tmp.c_str(), strerror(errno));
        ok = 0;
    }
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
    if (str->written > SIZE_MAX - size - 1) {
        orv_log(LOG_ERR, "integer overflow in orvstrcat_ex size calculation");
        return NULL;
    }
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

ORV_STR *orvstrcat_bytes_ex(ORV_STR **dest, const void *src, size_t size)
{
    ORV_ASSERT(dest, NULL);
    if (size == 0) {
        orv_log(LOG_ERR, "Could not copy 0 or less (%zu) octet!", size);
        return NULL;
    }
    return orvstrcat_ex(dest, src, size, 1);
}

ORV_STR *orvstrprintf_ex(ORV_STR **dest, const char *format, ...)
{
    ORV_ASSERT(dest, NULL);
    ORV_ASSERT(format, NULL);
    va_list args;
    va_start(args, format);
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
        str->data[str->written] = 0;
        return NULL;
    }
    str->written += (size_t)done;
    str->data[str->written] = 0;
    return str;
}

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
    if (__builtin_add_overflow(extra, *position, &needed) ||
        __builtin_add_overflow(needed, count, &needed) || __builtin_add_overflow(needed, 1, &needed))
        return 0;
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

int write_and_fit(char **dest, size_t *size, size_t *position, const char *src)
{
    ORV_ASSERT(src, 0);
    return write_and_fit_ex(dest, size, position, src, strlen(src), 8);
}

ORV_STR *orv_str_url_encode(const char *text)
{
    ORV_ASSERT(text, NULL);
    size_t len = strlen(text);
    if (len > SIZE_MAX / 3 - 1)
        return NULL;
    ORV_STR *out = new_orvstr(3 * len + 1);
    if (!out)
        return NULL;
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < len; i++) {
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

namespace {

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

} // namespace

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
            if (nl != nr)
                return nl < nr ? -1 : 1;
            for (size_t k = 0; k < nl; k++)
                if (l[ri + k] != r[rj + k])
                    return l[ri + k] < r[rj + k] ? -1 : 1;
            if (!zeros_tie && zl != zr)
                zeros_tie = zl > zr ? 1 : -1;
            i = el;
            j = er;
            continue;
        }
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
