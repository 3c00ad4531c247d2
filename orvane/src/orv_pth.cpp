/* Checkpoint reader. The pickle machine models a fixed set of class
   references and never calls anything a pickle names; every length, count,
   index and product is checked before use. */
#include "orv_pth.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "orv_log.h"
#include "orv_pth_private.h"
#include "orv_zip.h"

namespace {

// Turns a PyTorch checkpoint, a zip archive holding a pickle and raw storages, into named float
// tensors. The pickle is read from the archive and run on a small stack machine, which builds a
// graph of PkValue nodes where a tensor is only a description. The graph is then walked: nested
// dicts give dotted names, and each tensor's storage is fetched through a reader callback and
// copied out as floats. The nodes belong to the Machine, so it must live until the walk ends. If
// one tensor fails, the whole load fails.
const size_t MAX_ITEMS = 4000000;   /* values in all, stack and container length */
const uint32_t MAX_MEMO_INDEX = 3999999;
const int MAX_DEPTH = 32;
const size_t MAX_NAME = 1023;
// The largest count whose size in floats still fits 64 bits: (2^62 - 1) * 4 = 2^64 - 4.
const int64_t MAX_ELEMENTS = ((int64_t)1 << 62) - 1;

enum Kind { K_NONE, K_BOOL, K_INT, K_FLOAT, K_TEXT, K_BYTES, K_TUPLE, K_LIST, K_DICT, K_CLASS, K_STORAGE, K_TENSOR,
            K_OTHER, K_MARK };

// One node for every kind of value. A dict keeps its items flat as key, value, key, value; a
// tensor keeps storage, sizes and strides in that order. The item pointers are borrowed and may be
// shared, and through the memo a container can even hold itself.
struct PkValue {
    Kind kind = K_NONE;
    int64_t i = 0;        /* int, bool, tensor storage offset, storage element count */
    double f = 0;
    std::string text;     /* text, bytes, class reference, storage key */
    std::string type;     /* storage element type name */
    unsigned elsize = 0;  /* storage bytes per element */
    std::vector<PkValue *> items;
};

// Owns each node through `all`; the stack, the memo and the items lists only borrow. A popped node
// therefore stays valid until the machine is destroyed. The mark is one shared sentinel that lives
// outside `all`.
struct Machine {
    const uint8_t *p;
    size_t len;
    size_t pos = 0;
    std::vector<PkValue *> all;
    std::vector<PkValue *> stack;
    std::vector<size_t> marks; /* stack positions of the marks, bottom first */
    std::vector<PkValue *> memo;
    size_t memo_top = 0; /* one past the highest occupied slot */
    PkValue mark;

    ~Machine()
    {
        for (PkValue *v : all)
            delete v;
    }
};

struct StorageType {
    const char *cls;
    const char *type;
    unsigned size;
};

// A storage class not listed here keeps elsize 0, which tensor_read refuses.
const StorageType STORAGE_TYPES[] = {
    {"torch FloatStorage", "float32", 4},
    {"torch HalfStorage", "float16", 2},
    {"torch BFloat16Storage", "bfloat16", 2},
    {"torch DoubleStorage", "float64", 8},
};

// Null once the value limit is reached. Callers may pass the result straight to push(), which
// refuses null.
PkValue *make(Machine &m, Kind kind)
{
    if (m.all.size() >= MAX_ITEMS)
        return nullptr;
    PkValue *v = new PkValue;
    v->kind = kind;
    m.all.push_back(v);
    return v;
}

bool push(Machine &m, PkValue *v)
{
    if (!v || m.stack.size() >= MAX_ITEMS)
        return false;
    m.stack.push_back(v);
    return true;
}

// Null on an empty stack or when a mark is on top, so no opcode can take values from below an open
// mark.
PkValue *pop(Machine &m)
{
    if (m.stack.empty() || m.stack.back()->kind == K_MARK)
        return nullptr;
    PkValue *v = m.stack.back();
    m.stack.pop_back();
    return v;
}

bool pk_add(PkValue *container, PkValue *item)
{
    if (container->items.size() >= MAX_ITEMS)
        return false;
    container->items.push_back(item);
    return true;
}

/* Index of the topmost mark, or -1. */
long topmost_mark(const Machine &m) { return m.marks.empty() ? -1 : (long)m.marks.back(); }

/* Drops the topmost mark (at mk) and everything above it. */
void cut_at_mark(Machine &m, long mk)
{
    m.stack.resize((size_t)mk);
    m.marks.pop_back();
}

/* The values above the topmost mark become a tuple or list replacing them. */
bool pk_from_mark(Machine &m, Kind kind)
{
    long mk = topmost_mark(m);
    if (mk < 0)
        return false;
    PkValue *v = make(m, kind);
    if (!v)
        return false;
    // Starts above the mark itself: with x, mark, a, b on the stack, mk is 1 and the result is x,
    // (a, b).
    for (size_t i = (size_t)mk + 1; i < m.stack.size(); i++)
        if (!pk_add(v, m.stack[i]))
            return false;
    cut_at_mark(m, mk);
    return push(m, v);
}

// pos never passes len, so the subtraction cannot wrap, whereas pos + n could for a huge n.
bool need(const Machine &m, uint64_t n) { return n <= m.len - m.pos; }

// Reads without advancing; the caller checks the range with need() first and moves pos afterwards.
// Bytes 34 12 give 0x1234.
uint64_t read_le(const Machine &m, size_t n)
{
    uint64_t v = 0;
    for (size_t i = n; i > 0; i--)
        v = v << 8 | m.p[m.pos + i - 1];
    return v;
}

// width is the size of the length prefix. The length is checked against the bytes left before
// anything is allocated for it.
bool push_text(Machine &m, Kind kind, size_t width)
{
    if (!need(m, width))
        return false;
    uint64_t n = read_le(m, width);
    m.pos += width;
    if (!need(m, n))
        return false;
    PkValue *v = make(m, kind);
    if (!v)
        return false;
    v->text.assign((const char *)m.p + m.pos, (size_t)n);
    m.pos += (size_t)n;
    return push(m, v);
}

bool push_int(Machine &m, int64_t value)
{
    PkValue *v = make(m, K_INT);
    if (!v)
        return false;
    v->i = value;
    return push(m, v);
}

// Stores the pointer, not a copy, so items added to a container later are seen through the memo as
// well.
bool memo_put(Machine &m, uint64_t index)
{
    if (m.stack.empty() || m.stack.back()->kind == K_MARK || index > MAX_MEMO_INDEX)
        return false;
    if (index >= m.memo.size()) {
        // Doubling keeps runs of increasing indexes cheap: from 100 slots, index 100 grows the
        // memo to 200, while index 500 grows it to 501.
        size_t grown = std::max<size_t>(m.memo.size() * 2, (size_t)index + 1);
        m.memo.resize(std::min<size_t>(grown, (size_t)MAX_MEMO_INDEX + 1), nullptr);
    }
    m.memo[index] = m.stack.back();
    if (index + 1 > m.memo_top)
        m.memo_top = (size_t)index + 1;
    return true;
}

bool memo_get(Machine &m, uint64_t index)
{
    // Growing leaves null slots between used indexes; reading one is an error.
    if (index >= m.memo.size() || !m.memo[index])
        return false;
    return push(m, m.memo[index]);
}

/* REDUCE and NEWOBJ: only the modelled class references do anything. */
PkValue *call(Machine &m, PkValue *callable, PkValue *args)
{
    const std::vector<PkValue *> &a = args->items;
    if (callable->kind == K_CLASS) {
        const std::string &c = callable->text;
        if (c == "collections OrderedDict")
            return make(m, K_DICT);
        if (c == "torch._utils _rebuild_tensor_v2" || c == "torch._utils _rebuild_tensor") {
            // Arguments are storage, offset, sizes and strides. Only their kinds are checked here;
            // the numbers are checked in tensor_read, before any data is fetched.
            if (a.size() >= 4 && a[0]->kind == K_STORAGE && a[1]->kind == K_INT && a[2]->kind == K_TUPLE &&
                a[3]->kind == K_TUPLE) {
                PkValue *t = make(m, K_TENSOR);
                if (t) {
                    t->i = a[1]->i;
                    t->items = {a[0], a[2], a[3]};
                }
                return t;
            }
        } else if (c == "torch._utils _rebuild_parameter") {
            // A parameter is passed through as the tensor it wraps.
            if (!a.empty() && a[0]->kind == K_TENSOR)
                return a[0];
        }
    }
    // Whatever is not modelled becomes an opaque value, so the pickle can run on and collect()
    // later skips it.
    return make(m, K_OTHER);
}

// Takes class, key and element count from slots 1, 2 and 4 of the tuple; the other slots are not
// looked at.
PkValue *persistent_storage(Machine &m, PkValue *pid)
{
    if (pid->kind != K_TUPLE || pid->items.size() < 5)
        return nullptr;
    PkValue *cls = pid->items[1], *key = pid->items[2], *count = pid->items[4];
    if (cls->kind != K_CLASS || key->kind != K_TEXT || count->kind != K_INT)
        return nullptr;
    PkValue *s = make(m, K_STORAGE);
    if (!s)
        return nullptr;
    s->text = key->text;
    s->i = count->i;
    // Stands in as the type name when the table has no match, so the error in tensor_read can name
    // the class.
    s->type = cls->text;
    for (const auto &st : STORAGE_TYPES)
        if (cls->text == st.cls) {
            s->type = st.type;
            s->elsize = st.size;
        }
    return s;
}

// RUN_UNKNOWN keeps an opcode that step() lacks apart from malformed input, so that pk_run can log
// its byte and offset.
enum RunResult { RUN_OK, RUN_FAIL, RUN_UNKNOWN };

/* Executes one opcode at m.pos (already consumed); sets *stop at STOP. */
RunResult step(Machine &m, uint8_t op, bool *stop)
{
    switch (op) {
    case 0x28:
        if (!push(m, &m.mark))
            return RUN_FAIL;
        // Recording the position spares a search down the stack for the topmost mark.
        m.marks.push_back(m.stack.size() - 1);
        return RUN_OK;
    case 0x29: return push(m, make(m, K_TUPLE)) ? RUN_OK : RUN_FAIL;
    case 0x2e:
        *stop = true;
        return RUN_OK;
    case 0x30: return pop(m) ? RUN_OK : RUN_FAIL;
    case 0x31: {
        long mk = topmost_mark(m);
        if (mk < 0)
            return RUN_FAIL;
        cut_at_mark(m, mk);
        return RUN_OK;
    }
    case 0x4e: return push(m, make(m, K_NONE)) ? RUN_OK : RUN_FAIL;
    case 0x88:
    case 0x89: {
        PkValue *v = make(m, K_BOOL);
        if (!v)
            return RUN_FAIL;
        v->i = op == 0x88;
        return push(m, v) ? RUN_OK : RUN_FAIL;
    }
    case 0x4b:
    case 0x4d:
    case 0x4a: {
        size_t w = op == 0x4b ? 1 : op == 0x4d ? 2 : 4;
        if (!need(m, w))
            return RUN_FAIL;
        uint64_t raw = read_le(m, w);
        m.pos += w;
        // Only the four-byte form is signed: ff ff ff ff gives -1, while ff ff in the two-byte
        // form gives 65535.
        int64_t value = op == 0x4a ? (int64_t)(int32_t)(uint32_t)raw : (int64_t)raw;
        return push_int(m, value) ? RUN_OK : RUN_FAIL;
    }
    case 0x8a: {
        if (!need(m, 1))
            return RUN_FAIL;
        size_t n = m.p[m.pos++];
        // Integers wider than eight bytes do not fit int64_t and fail the run.
        if (n > 8 || !need(m, n))
            return RUN_FAIL;
        uint64_t raw = read_le(m, n);
        m.pos += n;
        // Extends the sign of a short integer: the single byte ff becomes -1, and ff 00 stays 255.
        // Eight bytes need no extension, and shifting by 64 would be undefined; zero bytes mean 0.
        if (n > 0 && n < 8 && (raw >> (8 * n - 1)) & 1)
            raw |= ~(uint64_t)0 << (8 * n);
        return push_int(m, (int64_t)raw) ? RUN_OK : RUN_FAIL;
    }
    case 0x47: {
        if (!need(m, 8))
            return RUN_FAIL;
        // Floats are stored with the high byte first, unlike the integers above.
        uint64_t bits = 0;
        for (int i = 0; i < 8; i++)
            bits = bits << 8 | m.p[m.pos + i];
        m.pos += 8;
        PkValue *v = make(m, K_FLOAT);
        if (!v)
            return RUN_FAIL;
        memcpy(&v->f, &bits, 8);
        return push(m, v) ? RUN_OK : RUN_FAIL;
    }
    case 0x55:
    case 0x8c: return push_text(m, K_TEXT, 1) ? RUN_OK : RUN_FAIL;
    case 0x54:
    case 0x58: return push_text(m, K_TEXT, 4) ? RUN_OK : RUN_FAIL;
    case 0x8d: return push_text(m, K_TEXT, 8) ? RUN_OK : RUN_FAIL;
    case 0x43: return push_text(m, K_BYTES, 1) ? RUN_OK : RUN_FAIL;
    case 0x42: return push_text(m, K_BYTES, 4) ? RUN_OK : RUN_FAIL;
    case 0x8e: return push_text(m, K_BYTES, 8) ? RUN_OK : RUN_FAIL;
    case 0x5d: return push(m, make(m, K_LIST)) ? RUN_OK : RUN_FAIL;
    case 0x7d: return push(m, make(m, K_DICT)) ? RUN_OK : RUN_FAIL;
    case 0x6c: return pk_from_mark(m, K_LIST) ? RUN_OK : RUN_FAIL;
    case 0x74: return pk_from_mark(m, K_TUPLE) ? RUN_OK : RUN_FAIL;
    case 0x85:
    case 0x86:
    case 0x87: {
        // The three opcodes are consecutive, so this yields 1, 2 or 3 values.
        size_t n = (size_t)(op - 0x84);
        if (m.stack.size() < n)
            return RUN_FAIL;
        PkValue *t = make(m, K_TUPLE);
        if (!t)
            return RUN_FAIL;
        for (size_t i = m.stack.size() - n; i < m.stack.size(); i++) {
            if (m.stack[i]->kind == K_MARK)
                return RUN_FAIL;
            t->items.push_back(m.stack[i]);
        }
        m.stack.resize(m.stack.size() - n);
        return push(m, t) ? RUN_OK : RUN_FAIL;
    }
    case 0x64: {
        long mk = topmost_mark(m);
        // Keys and values must pair up, so an odd number of values above the mark is refused.
        if (mk < 0 || (m.stack.size() - (size_t)mk - 1) % 2)
            return RUN_FAIL;
        PkValue *d = make(m, K_DICT);
        if (!d)
            return RUN_FAIL;
        for (size_t i = (size_t)mk + 1; i < m.stack.size(); i++)
            if (!pk_add(d, m.stack[i]))
                return RUN_FAIL;
        cut_at_mark(m, mk);
        return push(m, d) ? RUN_OK : RUN_FAIL;
    }
    case 0x61: {
        PkValue *v = pop(m);
        if (!v || m.stack.empty() || m.stack.back()->kind != K_LIST)
            return RUN_FAIL;
        return pk_add(m.stack.back(), v) ? RUN_OK : RUN_FAIL;
    }
    case 0x65:
    case 0x75: {
        long mk = topmost_mark(m);
        // The container to extend lies directly below the mark, so a mark at position 0 has no
        // target.
        if (mk < 1)
            return RUN_FAIL;
        PkValue *target = m.stack[(size_t)mk - 1];
        size_t n = m.stack.size() - (size_t)mk - 1;
        if (op == 0x65) {
            if (target->kind != K_LIST)
                return RUN_FAIL;
        } else if (n % 2 || (target->kind != K_DICT && target->kind != K_OTHER)) {
            return RUN_FAIL;
        }
        // Pairs meant for an opaque object are checked for evenness and then dropped.
        if (target->kind != K_OTHER)
            for (size_t i = (size_t)mk + 1; i < m.stack.size(); i++)
                if (!pk_add(target, m.stack[i]))
                    return RUN_FAIL;
        cut_at_mark(m, mk);
        return RUN_OK;
    }
    case 0x73: {
        // The value lies above its key, so it comes off first.
        PkValue *value = pop(m), *key = value ? pop(m) : nullptr;
        if (!key || m.stack.empty() || m.stack.back()->kind != K_DICT)
            return RUN_FAIL;
        return pk_add(m.stack.back(), key) && pk_add(m.stack.back(), value) ? RUN_OK : RUN_FAIL;
    }
    // The state meant for the object below is discarded, and the object stays as it is.
    case 0x62: return pop(m) ? RUN_OK : RUN_FAIL;
    case 0x63: {
        std::string parts[2];
        // Reads the module and then the name, each ended by a line feed. Joined with one space
        // they take the form that call() and STORAGE_TYPES compare against.
        for (auto &part : parts) {
            const void *nl = memchr(m.p + m.pos, '\n', m.len - m.pos);
            if (!nl)
                return RUN_FAIL;
            size_t n = (size_t)((const uint8_t *)nl - (m.p + m.pos));
            part.assign((const char *)m.p + m.pos, n);
            m.pos += n + 1;
        }
        PkValue *v = make(m, K_CLASS);
        if (!v)
            return RUN_FAIL;
        v->text = parts[0] + " " + parts[1];
        return push(m, v) ? RUN_OK : RUN_FAIL;
    }
    case 0x93: {
        PkValue *name = pop(m), *module = name ? pop(m) : nullptr;
        if (!module || name->kind != K_TEXT || module->kind != K_TEXT)
            return RUN_FAIL;
        PkValue *v = make(m, K_CLASS);
        if (!v)
            return RUN_FAIL;
        v->text = std::string(module->text.c_str()) + " " + name->text.c_str();
        return push(m, v) ? RUN_OK : RUN_FAIL;
    }
    case 0x52:
    case 0x81: {
        PkValue *args = pop(m), *callable = args ? pop(m) : nullptr;
        if (!callable || args->kind != K_TUPLE)
            return RUN_FAIL;
        return push(m, call(m, callable, args)) ? RUN_OK : RUN_FAIL;
    }
    case 0x51: {
        PkValue *pid = pop(m);
        return pid && push(m, persistent_storage(m, pid)) ? RUN_OK : RUN_FAIL;
    }
    case 0x68:
    case 0x6a:
    case 0x71:
    case 0x72: {
        size_t w = (op == 0x68 || op == 0x71) ? 1 : 4;
        if (!need(m, w))
            return RUN_FAIL;
        uint64_t index = read_le(m, w);
        m.pos += w;
        bool ok = (op == 0x68 || op == 0x6a) ? memo_get(m, index) : memo_put(m, index);
        return ok ? RUN_OK : RUN_FAIL;
    }
    // Stores at the slot after the highest one used: with slots 0 to 4 filled, the next is 5.
    case 0x94: return memo_put(m, m.memo_top) ? RUN_OK : RUN_FAIL;
    case 0x80:
        if (!need(m, 1))
            return RUN_FAIL;
        // The operand is stepped over whatever its value; support is decided opcode by opcode.
        m.pos += 1;
        return RUN_OK;
    case 0x95:
        if (!need(m, 8))
            return RUN_FAIL;
        m.pos += 8;
        return RUN_OK;
    default: return RUN_UNKNOWN;
    }
}

/* Runs the machine to STOP; the result, or null after logging. */
PkValue *pk_run(Machine &m, const char *label)
{
    bool stop = false;
    RunResult r = RUN_FAIL;
    try {
        m.stack.reserve(64);
        while (m.pos < m.len && !stop) {
            size_t at = m.pos;
            uint8_t op = m.p[m.pos++];
            r = step(m, op, &stop);
            if (r == RUN_UNKNOWN)
                orv_log(LOG_ERR, "pth: pickle opcode 0x%02x at %zu is not read", op, at);
            if (r != RUN_OK)
                break;
        }
    } catch (const std::bad_alloc &) {
        r = RUN_FAIL;
    }
    // Running out of bytes before STOP is a failure even if every step succeeded, and so is an
    // empty stack or a mark on top. The returned node still belongs to the machine.
    if (r == RUN_OK && stop && !m.stack.empty() && m.stack.back()->kind != K_MARK)
        return m.stack.back();
    orv_log(LOG_ERR, "pth: the pickle in %s could not be read", label);
    return nullptr;
}

// Rebuilds the bits of a float from a half: the sign moves from bit 15 to bit 31 and the mantissa
// up by 13. The widening is exact.
float half_to_float(uint16_t h)
{
    uint32_t sign = (uint32_t)(h & 0x8000) << 16, exp = (h >> 10) & 0x1f, mant = h & 0x3ff, bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // A subnormal half is a normal float, so the mantissa is shifted until its leading bit
            // reaches the implicit place. For 0x0001 that takes 10 shifts, e falls from 113 to
            // 103, and the result is 2^-24.
            uint32_t e = 127 - 15 + 1;
            while (!(mant & 0x400)) {
                mant <<= 1;
                e--;
            }
            bits = sign | e << 23 | (mant & 0x3ff) << 13;
        }
    } else if (exp == 31) {
        // Infinity and NaN keep an all-ones exponent, and a NaN keeps its payload.
        bits = sign | 0x7f800000u | mant << 13;
    } else {
        // 112 is the difference of the biases, 127 - 15: 0x3c00 has exponent 15, which becomes
        // 127, giving 1.0.
        bits = sign | (exp + 112) << 23 | mant << 13;
    }
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// Puts the value together byte by byte from little-endian data, so p needs no alignment. Doubles
// are narrowed to float and may lose precision.
float element(const uint8_t *p, const std::string &type)
{
    uint64_t raw = 0;
    size_t n = type == "float64" ? 8 : type == "float32" ? 4 : 2;
    for (size_t i = n; i > 0; i--)
        raw = raw << 8 | p[i - 1];
    if (type == "float32") {
        uint32_t b = (uint32_t)raw;
        float f;
        memcpy(&f, &b, 4);
        return f;
    }
    if (type == "float64") {
        double d;
        memcpy(&d, &raw, 8);
        return (float)d;
    }
    if (type == "bfloat16") {
        // A bfloat16 is the upper half of a float32: 0x3f80 becomes 0x3f800000, which is 1.0.
        uint32_t b = (uint32_t)raw << 16;
        float f;
        memcpy(&f, &b, 4);
        return f;
    }
    return half_to_float((uint16_t)raw);
}

// The vector does not free the names and values inside its entries; pth_load_pickle does that for
// tensors it could not hand over.
struct Loader {
    const char *label;
    pth_storage_reader reader;
    void *ctx;
    int64_t max_values;
    std::vector<ORV_PTH_TENSOR> out;
};

void free_tensor(ORV_PTH_TENSOR &t)
{
    free(t.name);
    free(t.values);
    t.name = nullptr;
    t.values = nullptr;
}

// Checks the whole description before calling the reader, so a bad one costs no reading or
// allocation. The values come out in row-major order whatever the strides are.
bool tensor_read(Loader &ld, const PkValue *tv, const std::string &name)
{
    const PkValue *storage = tv->items[0], *sizes = tv->items[1], *strides = tv->items[2];
    if (storage->elsize == 0) {
        orv_log(LOG_ERR, "pth: %s has storage of type %s, not read", name.c_str(), storage->type.c_str());
        return false;
    }
    size_t ndim = sizes->items.size();
    if (ndim > 8 || strides->items.size() != ndim || tv->i < 0 || storage->i < 0)
        return false;
    int64_t shape[8] = {0}, stride[8] = {0};
    int64_t count = 1, extent = 0;
    for (size_t d = 0; d < ndim; d++) {
        const PkValue *s = sizes->items[d], *st = strides->items[d];
        if (s->kind != K_INT || st->kind != K_INT || s->i < 0 || st->i < 0)
            return false;
        shape[d] = s->i;
        stride[d] = st->i;
        // With no dimensions the count stays 1, so a scalar is read as one value.
        if (__builtin_mul_overflow(count, s->i, &count) || count > MAX_ELEMENTS)
            return false;
    }
    // extent is the distance from the first element to the farthest one. Sizes 2, 3 with strides
    // 3, 1 give 3 * 1 + 1 * 2 = 5, so at offset 0 the storage must hold at least 6 elements.
    for (size_t d = 0; d < ndim; d++) {
        int64_t span;
        // An empty dimension would contribute a negative span; the tensor then has no elements to
        // reach anyway.
        if (shape[d] == 0)
            continue;
        if (__builtin_mul_overflow(stride[d], shape[d] - 1, &span) || __builtin_add_overflow(extent, span, &extent))
            return false;
    }
    int64_t last;
    if (count != 0 && (__builtin_add_overflow(tv->i, extent, &last) || last >= storage->i))
        return false;
    if (count > ld.max_values)
        return false;
    int64_t storage_bytes;
    if (__builtin_mul_overflow(storage->i, (int64_t)storage->elsize, &storage_bytes))
        return false;

    uint8_t *bytes = nullptr;
    size_t nbytes = 0;
    if (!ld.reader(ld.ctx, storage->text.c_str(), &bytes, &nbytes))
        return false;
    // The element count came from the pickle, so the data actually read must cover it. Together
    // with the check on last, this keeps each element access inside bytes.
    bool ok = (uint64_t)storage_bytes <= nbytes;
    ORV_PTH_TENSOR t{};
    if (ok) {
        t.name = strdup(name.c_str());
        // Room for at least one float, because malloc(0) may return null and would look like a
        // failure.
        t.values = (float *)malloc((size_t)(count ? count : 1) * sizeof(float));
        ok = t.name && t.values;
    }
    if (ok) {
        t.ndim = (int32_t)ndim;
        memcpy(t.shape, shape, sizeof shape);
        t.nb_values = count;
        int64_t coord[8] = {0};
        int64_t idx = tv->i;
        for (int64_t e = 0; e < count; e++) {
            t.values[e] = element(bytes + (size_t)idx * storage->elsize, storage->type);
            // Counts the coordinates up like an odometer, last dimension first, and moves idx
            // along instead of recomputing it. A dimension that runs over is wound back and
            // carries into the one before. Sizes 2, 3 with strides 1, 2 visit 0, 2, 4, 1, 3, 5.
            for (size_t d = ndim; d-- > 0;) {
                if (++coord[d] < shape[d]) {
                    idx += stride[d];
                    break;
                }
                idx -= stride[d] * (shape[d] - 1);
                coord[d] = 0;
            }
        }
        // Caught here rather than further out, so that the tensor and the storage bytes are still
        // freed below.
        try {
            ld.out.push_back(t);
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    }
    if (!ok)
        free_tensor(t);
    free(bytes);
    return ok;
}

// The depth limit also ends the walk when a dict contains itself. Entries under keys that are not
// text are skipped, as are values that are neither tensors nor dicts.
bool collect(Loader &ld, const PkValue *dict, const std::string &parent, int depth)
{
    const auto &items = dict->items;
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        const PkValue *key = items[i], *value = items[i + 1];
        if (key->kind != K_TEXT)
            continue;
        if (depth > MAX_DEPTH)
            return false;
        // "weight" inside "model" becomes "model.weight". A text with an embedded NUL is cut
        // there.
        std::string name = parent.empty() ? std::string(key->text.c_str())
                                          : parent + "." + key->text.c_str();
        if (name.size() > MAX_NAME)
            return false;
        if (value->kind == K_TENSOR) {
            if (!tensor_read(ld, value, name))
                return false;
        } else if (value->kind == K_DICT && value->items.size() >= 2) {
            if (!collect(ld, value, name, depth + 1))
                return false;
        }
    }
    return true;
}

} // namespace

// A tensor as the top value gets an empty name. A top value that is neither a tensor nor a filled
// dict still loads, as a result without tensors; null means failure.
ORV_PTH *pth_load_pickle(const uint8_t *pickle, size_t len, const char *label, pth_storage_reader reader, void *ctx,
                         int64_t max_values)
{
    Loader ld{label, reader, ctx, max_values, {}};
    bool ok = false;
    ORV_PTH *pth = nullptr;
    try {
        // Scoped to this block, so the nodes are gone once the tensors have been copied out.
        Machine m;
        m.p = pickle;
        // A null pickle counts as empty, which pk_run refuses for lack of a STOP.
        m.len = pickle ? len : 0;
        m.mark.kind = K_MARK;
        PkValue *result = pk_run(m, label);
        if (result) {
            if (result->kind == K_TENSOR)
                ok = tensor_read(ld, result, "");
            else if (result->kind == K_DICT && result->items.size() >= 2)
                ok = collect(ld, result, "", 1);
            else
                ok = true;
        }
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (ok) {
        pth = (ORV_PTH *)calloc(1, sizeof(ORV_PTH));
        if (pth && !ld.out.empty()) {
            pth->tensors = (ORV_PTH_TENSOR *)malloc(ld.out.size() * sizeof(ORV_PTH_TENSOR));
            if (pth->tensors) {
                // The structs are copied with their pointers, so the new array takes over names
                // and values. Clearing the vector keeps the loop below from freeing them.
                memcpy(pth->tensors, ld.out.data(), ld.out.size() * sizeof(ORV_PTH_TENSOR));
                pth->nb_tensors = ld.out.size();
                ld.out.clear();
            } else {
                free(pth);
                pth = nullptr;
            }
        }
    }
    for (auto &t : ld.out)
        free_tensor(t);
    return pth;
}

namespace {

// The prefix keeps its trailing slash and is empty when data.pkl lies at the top of the archive.
struct ZipSource {
    const char *path;
    std::string prefix;
};

bool zip_storage(void *ctx, const char *key, uint8_t **data, size_t *len)
{
    ZipSource *src = (ZipSource *)ctx;
    // Prefix "archive/" and key "0" give "archive/data/0".
    std::string member = src->prefix + "data/" + key;
    if (member.size() >= 512)
        return false;
    void *block = nullptr;
    if (orv_zip_read(src->path, member.c_str(), (size_t)4294967296ULL, &block, len) != 0)
        return false;
    *data = (uint8_t *)block;
    return true;
}

} // namespace

extern "C" ORV_PTH *orv_pth_load(const char *path)
{
    if (!path)
        return nullptr;
    char name[4096];
    if (orv_zip_find_ending(path, "data.pkl", name, sizeof name) != 0) {
        orv_log(LOG_ERR, "pth: %s is not a checkpoint this reads (no data.pkl)", path);
        return nullptr;
    }
    ZipSource src{path, {}};
    try {
        const char *slash = strrchr(name, '/');
        // "archive/data.pkl" leaves "archive/", the folder that also holds the storages.
        if (slash)
            src.prefix.assign(name, (size_t)(slash - name) + 1);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    void *pickle = nullptr;
    size_t len = 0;
    if (orv_zip_read(path, name, 67108864, &pickle, &len) != 0)
        return nullptr;
    /* A tensor's floats are bounded like its storage member (4 GiB). */
    ORV_PTH *pth = pth_load_pickle((const uint8_t *)pickle, len, path, zip_storage, &src, (int64_t)1 << 30);
    free(pickle);
    return pth;
}

// A linear search for the full dotted name; the first match wins. The result points into pth and
// ends with orv_pth_free.
extern "C" ORV_PTH_TENSOR *orv_pth_find(const ORV_PTH *pth, const char *name)
{
    if (!pth || !name)
        return nullptr;
    for (uint64_t i = 0; i < pth->nb_tensors; i++)
        if (strcmp(pth->tensors[i].name, name) == 0)
            return &pth->tensors[i];
    return nullptr;
}

extern "C" void orv_pth_free(ORV_PTH **pth)
{
    if (!pth || !*pth)
        return;
    for (uint64_t i = 0; i < (*pth)->nb_tensors; i++)
        free_tensor((*pth)->tensors[i]);
    free((*pth)->tensors);
    free(*pth);
    *pth = nullptr;
}
