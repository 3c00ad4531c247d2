/* A colour look from a .cube file, three- or one-dimensional, applied to the
   sRGB-encoded picture; the part of a value above 1 is set aside and added
   back, so highlights brighter than white survive the table. The file is
   read afresh on every call, so replacing it changes every photograph. */
#define _POSIX_C_SOURCE 200809L
#include "vrel_plugin.h"

#include <fcntl.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define LINE_SIZE 512
/* Bounds the allocation in take_line(): 129 cubed is 2146689 entries of 12 bytes, about 26 MB. */
#define MAX_3D 129
#define MAX_1D 65536
#define MAX_FILE_BYTES (256LL * 1024 * 1024)

/* read_table() allocates the entries and apply() frees them once the pixels are done; the workers
   only read them. */
typedef struct Table {
    int size;       /* N */
    int three_d;
    float min[3], max[3];
    float *entries; /* N^3 or N entries of three floats, red fastest */
    long count;     /* entries read */
} Table;

typedef struct Look {
    const VREL_PLUGIN_CALL *call;
    const Table *table;
    float strength;
} Look;

/* A decimal number as .cube files write it, whatever the locale; the end
   of it in *end, or null when there is none. */
static int parse_number(const char *s, const char **end, float *out)
{
    while (*s == ' ' || *s == '\t')
        s++;
    const char *p = s;
    double sign = 1.0, value = 0.0;
    if (*p == '+' || *p == '-')
        sign = *p++ == '-' ? -1.0 : 1.0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10.0 + (*p++ - '0');
        digits++;
    }
    if (*p == '.') {
        p++;
        double scale = 0.1;
        while (*p >= '0' && *p <= '9') {
            value += (*p++ - '0') * scale;
            scale *= 0.1;
            digits++;
        }
    }
    /* A sign or a dot without digits is no number; neither *out nor *end is written then. */
    if (!digits)
        return 0;
    if (*p == 'e' || *p == 'E') {
        /* A second pointer, so that an 'e' without digits after it is left unread: "1e" gives 1
           and ends at the 'e', while "-1.5e-2" gives -0.015. */
        const char *q = p + 1;
        int esign = 1, exponent = 0, edigits = 0;
        if (*q == '+' || *q == '-')
            esign = *q++ == '-' ? -1 : 1;
        /* Stopping once the exponent reaches 400 keeps it at 3999 or less, so the int can't
           overflow; the loop after it skips the digits left over. */
        while (*q >= '0' && *q <= '9' && exponent < 400) {
            exponent = exponent * 10 + (*q++ - '0');
            edigits++;
        }
        while (*q >= '0' && *q <= '9')
            q++;
        if (edigits) {
            value *= pow(10.0, esign * exponent);
            p = q;
        }
    }
    *out = (float)(sign * value);
    *end = p;
    return 1;
}

static int parse_numbers(const char *s, float *out, int n)
{
    /* s is both the start and the end pointer, so each number begins where the last one ended. A
       failure may leave out partly filled, which is why take_line() parses into a local array
       first. */
    for (int i = 0; i < n; i++)
        if (!parse_number(s, &s, &out[i]))
            return 0;
    return 1;
}

/* Only a regular file of sane size: a FIFO or a device would block a
   develop worker for good. */
static FILE *open_regular(const char *path)
{
    /* O_NONBLOCK lets the open of a FIFO return instead of waiting for a writer. The type and size
       are then checked on the open descriptor, so they belong to the very file that is read. */
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_FILE_BYTES) {
        close(fd);
        return NULL;
    }
    FILE *f = fdopen(fd, "rb");
    /* On success the stream owns the descriptor and fclose() closes it; after a failure it is
       still ours to close. */
    if (!f)
        close(fd);
    return f;
}

/* One line; 0 at the end of the file. The rest of a longer line is skipped. */
static int read_line(FILE *f, char *line)
{
    if (!fgets(line, LINE_SIZE, f))
        return 0;
    /* No newline means a line longer than the buffer or a last line without one; in the second
       case the loop meets the end of the file at once. */
    if (!strchr(line, '\n')) {
        int ch;
        while ((ch = getc(f)) != EOF && ch != '\n')
            ;
    }
    return 1;
}

/* 1 to go on, 0 to stop reading, -1 to fail. */
static int take_line(const char *s, Table *t)
{
    if (*s == '\0' || *s == '\n' || *s == '\r' || *s == '#')
        return 1;
    if (strncmp(s, "LUT_3D_SIZE", 11) == 0 || strncmp(s, "LUT_1D_SIZE", 11) == 0) {
        float n;
        const char *end;
        /* A second size line, or a size too small to interpolate, ends the reading without an
           error here; read_table() then judges what was gathered. */
        if (t->entries || !parse_number(s + 11, &end, &n) || n < 2.0f)
            return 0;
        const int three_d = s[4] == '3';
        /* Tested while still a float, before the conversion and the cube below, so a huge number
           reaches neither. */
        if (n > (three_d ? MAX_3D : MAX_1D) || n != floorf(n))
            return -1;
        const size_t count = three_d ? (size_t)n * (size_t)n * (size_t)n : (size_t)n;
        t->entries = malloc(count * 3 * sizeof(float));
        if (!t->entries)
            return -1;
        t->size = (int)n;
        t->three_d = three_d;
        return 1;
    }
    float v[3];
    if (strncmp(s, "DOMAIN_MIN", 10) == 0 || strncmp(s, "DOMAIN_MAX", 10) == 0) {
        /* Character 8 is the first one in which the two keywords differ. A malformed range line is
           ignored and the earlier range stays. */
        if (parse_numbers(s + 10, v, 3))
            memcpy(s[8] == 'I' ? t->min : t->max, v, sizeof v);
        return 1;
    }
    if (strncmp(s, "LUT_3D_INPUT_RANGE", 18) == 0 || strncmp(s, "LUT_1D_INPUT_RANGE", 18) == 0) {
        if (parse_numbers(s + 18, v, 2))
            for (int c = 0; c < 3; c++) {
                t->min[c] = v[0];
                t->max[c] = v[1];
            }
        return 1;
    }
    if ((*s >= '0' && *s <= '9') || *s == '+' || *s == '-' || *s == '.') {
        /* A malformed row stops the reading, which leaves the count short unless the table was
           already full. A row before the size line fails outright, as there is nowhere to store
           it. */
        if (!parse_numbers(s, v, 3))
            return 0;
        if (!t->entries)
            return -1;
        const long want = t->three_d ? (long)t->size * t->size * t->size : t->size;
        /* Guards the copy below: rows past the declared size are not stored, and reading ends
           there. */
        if (t->count >= want)
            return 0;
        memcpy(t->entries + 3 * t->count, v, sizeof v);
        t->count++;
    }
    return 1;
}

/* 0 with the table read, -1 (nothing allocated) otherwise. */
static int read_table(const char *path, Table *t)
{
    FILE *f = open_regular(path);
    if (!f)
        return -1;
    t->size = 0;
    t->three_d = 0;
    t->entries = NULL;
    t->count = 0;
    for (int c = 0; c < 3; c++) {
        /* The range that holds when the file names none. */
        t->min[c] = 0.0f;
        t->max[c] = 1.0f;
    }
    char line[LINE_SIZE];
    int state = 1;
    while (state == 1 && read_line(f, line)) {
        const char *s = line;
        while (*s == ' ' || *s == '\t')
            s++;
        state = take_line(s, t);
    }
    fclose(f);
    int ok = state >= 0 && t->entries != NULL;
    /* look_pixels() divides by max - min, so an empty or reversed range is refused here. The count
       must match as well, or the table would hold entries that were not set. */
    for (int c = 0; c < 3 && ok; c++)
        ok = t->max[c] > t->min[c];
    if (ok)
        ok = t->count == (t->three_d ? (long)t->size * t->size * t->size : t->size);
    if (!ok) {
        free(t->entries);
        t->entries = NULL;
        return -1;
    }
    return 0;
}

static float encode(float v)
{
    return v <= 0.0031308f ? 12.92f * v : 1.055f * powf(v, 1.0f / 2.4f) - 0.055f;
}

static float decode(float o)
{
    if (o <= 0.0f)
        return 0.0f;
    return o <= 0.04045f ? o / 12.92f : powf((o + 0.055f) / 1.055f, 2.4f);
}

static void look_pixels(uint64_t first, uint64_t last, void *user)
{
    const Look *look = (const Look *)user;
    const Table *t = look->table;
    const int n = t->size;
    const uint32_t channels = look->call->image->channels;
    float *px = look->call->image->rgb + first * channels;
    for (uint64_t i = first; i < last; i++, px += channels) {
        float over[3], frac[3], out[3];
        int idx[3];
        for (int c = 0; c < 3; c++) {
            const float v = px[c];
            const float base = v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);
            over[c] = v > 1.0f ? v - 1.0f : 0.0f;
            /* Position on the table's axis: with 33 entries and the range 0 to 1, a linear 0.214
               encodes to about 0.5 and lands on entry 16. Values outside the range take the
               nearest end. */
            float p = (encode(base) - t->min[c]) / (t->max[c] - t->min[c]) * (float)(n - 1);
            p = p < 0.0f ? 0.0f : (p > (float)(n - 1) ? (float)(n - 1) : p);
            int k = (int)p;
            /* The interpolation also reads entry k + 1. At the top of a 33-entry axis p is 32, so
               k becomes 31 with a fraction of 1, which gives the last entry without reading past
               it. */
            if (k > n - 2)
                k = n - 2;
            idx[c] = k;
            frac[c] = p - (float)k;
        }
        if (t->three_d) {
            const size_t n1 = (size_t)n, n2 = n1 * n1;
            for (int c = 0; c < 3; c++)
                out[c] = 0.0f;
            /* The bits of corner choose the lower or upper neighbour in red, green and blue:
               corner 5 is up in red and blue. The eight weights sum to one. */
            for (int corner = 0; corner < 8; corner++) {
                const int dr = corner & 1, dg = (corner >> 1) & 1, db = corner >> 2;
                const float w = (dr ? frac[0] : 1.0f - frac[0]) * (dg ? frac[1] : 1.0f - frac[1]) *
                                (db ? frac[2] : 1.0f - frac[2]);
                const float *e = t->entries + 3 * ((size_t)(idx[0] + dr) + (size_t)(idx[1] + dg) * n1 +
                                                   (size_t)(idx[2] + db) * n2);
                for (int c = 0; c < 3; c++)
                    out[c] += w * e[c];
            }
        } else {
            for (int c = 0; c < 3; c++) {
                /* In a one-dimensional table each channel follows its own column and is not
                   affected by the other two. */
                const float a = t->entries[3 * idx[c] + c], b = t->entries[3 * (idx[c] + 1) + c];
                out[c] = a + (b - a) * frac[c];
            }
        }
        for (int c = 0; c < 3; c++) {
            const float v = px[c];
            /* The mix is made in linear light. A pixel of 1.5 looks up the table at 1 and gets its
               0.5 back after decoding, so strength 1 gives the table's colour plus 0.5. */
            const float r = v + (decode(out[c]) + over[c] - v) * look->strength;
            px[c] = r > 0.0f ? r : 0.0f;
        }
    }
}

static int apply(const VREL_PLUGIN_CALL *call)
{
    if (!call || !call->image || !call->image->rgb || call->image->channels < 3)
        return -1;
    const float strength = call->values && call->count > 0 ? call->values[0] / 100.0f : 1.0f;
    if (strength <= 0.0f)
        return 0;
    const char *path = call->texts && call->text_count > 0 ? call->texts[0] : NULL;
    /* No file chosen is not an error; the picture stays as it is. */
    if (!path || !*path)
        return 0;
    Table table;
    /* The table is complete before a pixel is touched, so a bad file fails with the picture
       unchanged. */
    if (read_table(path, &table) != 0)
        return -1;
    Look look = {call, &table, strength};
    const uint64_t pixels = (uint64_t)call->image->width * call->image->height;
    if (call->host && call->host->parallel_for)
        call->host->parallel_for(0, pixels, 65536, look_pixels, &look);
    else
        look_pixels(0, pixels, &look);
    free(table.entries);
    return 0;
}

static const VREL_PLUGIN_PARAM params[] = {
    {"Strength", 0.0f, 100.0f, 100.0f,
     "How much of the look to apply, over the photograph as it was. Nothing happens until a file is chosen."},
};

static const VREL_PLUGIN_TEXT texts[] = {
    {"Look file (.cube)", NULL,
     "A .cube file, three dimensional or one dimensional, made for pictures in the sRGB encoding, which is what "
     "nearly all of them are.",
     VREL_PLUGIN_TEXT_PATH},
};

static const VREL_PLUGIN descriptor = {
    7, "look-file", "Colour look (.cube)", "A colour look from a .cube file, such as a film emulation", "Vantrel",
    "1.0", 1, params, 1, texts, VREL_PLUGIN_STAGE_DEVELOP, apply,
    NULL, NULL, 0, NULL, 0, NULL, NULL, 0, 0u, 1,
};

VREL_PLUGIN_EXPORT const VREL_PLUGIN *vrel_plugin_describe(int version)
{
    return version == 7 ? &descriptor : NULL;
}
