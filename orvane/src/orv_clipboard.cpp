/* The X11 selection protocol for CLIPBOARD and PRIMARY. A hidden window on
   a connection of our own owns a selection while we hold its text or data;
   a thread answers other programs' requests, large data in increments.
   Reads open a second connection for the call.

   The service connection serves two threads, and Xlib's own thread support
   would have to be switched on before the first Xlib call of the process
   (Allegro connects earlier), so one mutex guards every use of it. */
#include "orv_clipboard.h"

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "orv_log.h"

namespace {

// The order must match atom_names: XInternAtoms fills s_atoms by position, so a name added to one
// list and not at the same place in the other shifts each atom after it. A_COUNT stays last
// because it sizes both arrays.
enum { A_CLIPBOARD, A_TARGETS, A_UTF8, A_TEXT, A_PLAIN, A_PLAIN_UTF8, A_INCR, A_TARGET_PROP, A_DATA_PROP, A_COUNT };
const char *const atom_names[A_COUNT] = {"CLIPBOARD",  "TARGETS",  "UTF8_STRING", "TEXT", "text/plain",
                                         "text/plain;charset=utf-8", "INCR", "OVN_CLIPBOARD_TARGET",
                                         "OVN_CLIPBOARD_DATA"};

// One large transfer in progress to another program's window. The slot owns data, a private copy,
// so the held value can change or be dropped while the requestor is still reading; requestor 0
// marks the slot free.
struct INCR_SLOT {
    Window requestor;
    Atom property, type;
    unsigned char *data;
    size_t size, offset;
    // now_s() at the last step of the transfer; take_slot uses it to recognise a requestor that
    // stopped reading.
    double last;
};

Display *s_dpy;
Window s_win;
Atom s_atoms[A_COUNT];
// The arrays of two are indexed 0 for CLIPBOARD and 1 for PRIMARY. An index holds text or data,
// not both, because the setters call drop_held before storing either.
char *s_text[2];
unsigned char *s_data[2];
size_t s_data_size[2];
char *s_data_name[2];
Atom s_data_target[2];
// Largest piece of data written to a property at once; set in orv_clipboard_init before the
// serving thread starts.
size_t s_chunk;
INCR_SLOT s_incr[4];
std::mutex s_lock;  // held texts and data
// The serving thread takes s_xlock first and s_lock inside it. Code that holds s_lock must
// therefore release it before taking s_xlock, or the two threads can deadlock.
std::mutex s_xlock; // the service connection
std::thread s_thread;
std::atomic<bool> s_running{false};
int s_ready;
int (*s_prev_handler)(Display *, XErrorEvent *);

std::atomic<double (*)(void)> s_clock{nullptr};

// Seconds from the installed clock, or from the monotonic clock, which changes of the wall time do
// not move. Only the ages of the transfer slots depend on it; the waits of the readers are counted
// in poll turns.
double now_s()
{
    if (double (*clock)(void) = s_clock.load())
        return clock();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

/* A requestor may vanish mid-transfer: errors on our connections are
   dropped, everyone else's go to the handler that was there before. */
int error_handler(Display *dpy, XErrorEvent *e)
{
    // Returning here keeps Xlib's default handler, which ends the process, from running for an
    // error on the service connection.
    if (dpy == s_dpy || !s_prev_handler)
        return 0;
    return s_prev_handler(dpy, e);
}

// Maps a selection atom to the index of the held arrays; -1 means a selection this code does not
// serve, and callers must test for it.
int index_of(Atom selection)
{
    if (selection == XA_PRIMARY)
        return 1;
    return selection == s_atoms[A_CLIPBOARD] ? 0 : -1;
}

Atom selection_atom(Display *dpy, int index)
{
    // Atoms belong to the server and not to a connection, so interning on the reader's connection
    // gives the same value as s_atoms without touching s_dpy or its lock.
    return index == 1 ? XA_PRIMARY : XInternAtom(dpy, "CLIPBOARD", False);
}

// Frees and clears whatever an index holds. Call it with s_lock held, or after the serving thread
// has been joined, as orv_clipboard_destroy does.
void drop_held(int i)
{
    free(s_text[i]);
    free(s_data[i]);
    free(s_data_name[i]);
    s_text[i] = NULL, s_data[i] = NULL, s_data_name[i] = NULL;
    s_data_size[i] = 0, s_data_target[i] = None;
}

bool is_text_target(Atom t)
{
    return t == XA_STRING || t == s_atoms[A_UTF8] || t == s_atoms[A_TEXT] || t == s_atoms[A_PLAIN] ||
           t == s_atoms[A_PLAIN_UTF8];
}

// Finds a free slot, first reclaiming those whose requestor has taken nothing for more than 5
// seconds. Without that, four abandoned transfers would block large answers for good. NULL means
// all four are active, and the request is then refused.
INCR_SLOT *take_slot()
{
    double t = now_s();
    for (INCR_SLOT &s : s_incr) {
        if (s.requestor && t - s.last > 5.0) {
            free(s.data);
            s = INCR_SLOT{};
        }
        if (!s.requestor)
            return &s;
    }
    return NULL;
}

/* Under the connection lock. */
void answer_request(const XSelectionRequestEvent *r)
{
    XSelectionEvent ans;
    memset(&ans, 0, sizeof ans);
    ans.type = SelectionNotify;
    ans.display = r->display;
    ans.requestor = r->requestor;
    ans.selection = r->selection;
    ans.target = r->target;
    // None in the answer means refused. It is replaced only once a property has been written, so
    // an unknown target, a failed allocation or a lack of slots still gets a reply and the
    // requestor does not wait in vain.
    ans.property = None;
    ans.time = r->time;
    int i = index_of(r->selection);
    if (i >= 0 && r->property != None) {
        std::lock_guard<std::mutex> g(s_lock);
        if (r->target == s_atoms[A_TARGETS]) {
            Atom list[6] = {s_atoms[A_TARGETS], s_atoms[A_UTF8], XA_STRING, s_atoms[A_TEXT], s_atoms[A_PLAIN],
                            s_atoms[A_PLAIN_UTF8]};
            int n = 6;
            // Held data is offered under its own name only, so the list shrinks to TARGETS and
            // that one target.
            if (s_data[i])
                list[1] = s_data_target[i], n = 2;
            XChangeProperty(s_dpy, r->requestor, r->property, XA_ATOM, 32, PropModeReplace, (unsigned char *)list, n);
            ans.property = r->property;
        } else if (s_data[i] && r->target == s_data_target[i]) {
            if (s_data_size[i] <= s_chunk) {
                XChangeProperty(s_dpy, r->requestor, r->property, r->target, 8, PropModeReplace, s_data[i],
                                (int)s_data_size[i]);
                ans.property = r->property;
            } else {
                // Too large for one property: the requestor gets an INCR marker now and the bytes
                // later, one piece for each deletion of the property, through next_increment.
                INCR_SLOT *slot = take_slot();
                unsigned char *copy = slot ? (unsigned char *)malloc(s_data_size[i]) : NULL;
                if (copy) {
                    memcpy(copy, s_data[i], s_data_size[i]);
                    *slot = INCR_SLOT{r->requestor, r->property, r->target, copy, s_data_size[i], 0, now_s()};
                    // Must come before the marker is written and announced. The requestor starts
                    // the transfer by deleting the marker, and without this mask that deletion
                    // would not be reported here.
                    XSelectInput(s_dpy, r->requestor, PropertyChangeMask);
                    // A long, because Xlib takes format 32 items as an array of long even where
                    // long has 64 bits.
                    long total = (long)s_data_size[i];
                    XChangeProperty(s_dpy, r->requestor, r->property, s_atoms[A_INCR], 32, PropModeReplace,
                                    (unsigned char *)&total, 1);
                    ans.property = r->property;
                }
            }
        } else if (s_text[i] && is_text_target(r->target)) {
            size_t n = strlen(s_text[i]);
            if (r->target == XA_STRING) {
                // STRING is Latin-1 by the X convention.
                char *latin = (char *)malloc(n + 1);
                if (latin) {
                    size_t m = orv_clipboard_to_latin1(s_text[i], n, latin);
                    XChangeProperty(s_dpy, r->requestor, r->property, r->target, 8, PropModeReplace,
                                    (unsigned char *)latin, (int)m);
                    free(latin);
                    ans.property = r->property;
                }
            } else {
                XChangeProperty(s_dpy, r->requestor, r->property, r->target, 8, PropModeReplace,
                                (unsigned char *)s_text[i], (int)n);
                ans.property = r->property;
            }
        }
    }
    // Sent after the property is in place, since the requestor reads it as soon as this event
    // arrives.
    XSendEvent(s_dpy, r->requestor, False, NoEventMask, (XEvent *)&ans);
    XFlush(s_dpy);
}

/* Under the connection lock: the requestor took an increment. */
void next_increment(const XPropertyEvent *e)
{
    for (INCR_SLOT &s : s_incr) {
        if (!s.requestor || s.requestor != e->window || s.property != e->atom)
            continue;
        // The last piece is shorter and is followed by one of zero bytes. With s_chunk 262144, a
        // size of 600000 goes out as 262144, 262144, 75712 and then 0.
        size_t n = s.size - s.offset < s_chunk ? s.size - s.offset : s_chunk;
        XChangeProperty(s_dpy, s.requestor, s.property, s.type, 8, PropModeReplace, s.data + s.offset, (int)n);
        XFlush(s_dpy);
        s.offset += n;
        s.last = now_s();
        // The slot is kept until the zero-length piece has been written, since that piece, not the
        // last data, tells the requestor it has everything.
        if (n == 0) { // the empty property that ends the transfer is written
            XSelectInput(s_dpy, s.requestor, NoEventMask);
            free(s.data);
            s = INCR_SLOT{};
        }
        return;
    }
}

// Runs on the serving thread with s_xlock held. Only deletions of a property advance a transfer:
// our own writes to the requestor's window also raise PropertyNotify, with another state, and must
// not count as a piece taken.
void handle_event(XEvent *ev)
{
    if (ev->type == SelectionRequest) {
        answer_request(&ev->xselectionrequest);
    } else if (ev->type == PropertyNotify && ev->xproperty.state == PropertyDelete) {
        next_increment(&ev->xproperty);
    } else if (ev->type == SelectionClear) {
        int i = index_of(ev->xselectionclear.selection);
        if (i >= 0) {
            std::lock_guard<std::mutex> g(s_lock);
            drop_held(i); // another program owns it now
        }
    }
}

// Drains the queue under s_xlock but sleeps without it, so that callers can use the connection
// meanwhile.
void clip_thread_main()
{
    int fd = ConnectionNumber(s_dpy);
    while (s_running.load()) {
        int handled = 0;
        {
            std::lock_guard<std::mutex> g(s_xlock);
            while (XPending(s_dpy)) {
                XEvent ev;
                XNextEvent(s_dpy, &ev);
                handle_event(&ev);
                handled = 1;
            }
        }
        if (!handled) {
            struct pollfd p = {fd, POLLIN, 0};
            // The timeout bounds two delays: how long orv_clipboard_destroy waits for the thread
            // to see s_running cleared, and how long an event stays unnoticed when another
            // thread's Xlib call has already read it off the socket into the queue.
            poll(&p, 1, 200);
        }
    }
}

/* Sets the owner of a selection to the service window or to none. */
void claim(int index, int hold)
{
    std::lock_guard<std::mutex> g(s_xlock);
    Atom sel = index == 1 ? XA_PRIMARY : s_atoms[A_CLIPBOARD];
    // Passing None gives the selection up, so other programs then find no owner.
    XSetSelectionOwner(s_dpy, sel, hold ? s_win : None, CurrentTime);
    XFlush(s_dpy);
}

/* Reads on a connection of the call's own. */
struct READER {
    Display *dpy;
    Window win;
    Atom sel, prop;
};

bool reader_open(READER *r, int index, const char *prop)
{
    r->dpy = XOpenDisplay(NULL);
    if (!r->dpy)
        return false;
    r->win = XCreateSimpleWindow(r->dpy, DefaultRootWindow(r->dpy), 0, 0, 1, 1, 0, 0, 0);
    // Needed for INCR answers, whose pieces are announced only as property changes;
    // SelectionNotify arrives without a mask.
    XSelectInput(r->dpy, r->win, PropertyChangeMask);
    r->sel = selection_atom(r->dpy, index);
    r->prop = XInternAtom(r->dpy, prop, False);
    return true;
}

void reader_close(READER *r)
{
    XDestroyWindow(r->dpy, r->win);
    XCloseDisplay(r->dpy);
}

/* Waits for a SelectionNotify (notify) or a new value of the property. */
bool clip_wait(READER *r, int turns, bool notify, XEvent *out)
{
    int fd = ConnectionNumber(r->dpy);
    // Each turn polls for at most 100 ms, so 20 turns wait about 2 seconds at most, and less if
    // unrelated events wake the poll. The extra pass at t == turns checks what arrived during the
    // last poll. Events that do not match are discarded.
    for (int t = 0; t <= turns; t++) {
        while (XPending(r->dpy)) {
            XNextEvent(r->dpy, out);
            if (notify && out->type == SelectionNotify)
                return true;
            if (!notify && out->type == PropertyNotify && out->xproperty.window == r->win &&
                out->xproperty.atom == r->prop && out->xproperty.state == PropertyNewValue)
                return true;
        }
        if (t == turns)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 100);
    }
    return false;
}

// Size in memory of one item returned by XGetWindowProperty. Format 32 comes back as long, so six
// atoms take 48 bytes where long has 8, not 24.
size_t item_bytes(int format)
{
    return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
}

/* The increments of an INCR answer, appended until the empty one. */
unsigned char *receive_incr(READER *r, size_t *out_len)
{
    // Flushes out the notification for the INCR marker itself. Left in the queue, it would pass
    // for the arrival of the first piece.
    XSync(r->dpy, False);
    XEvent ev;
    while (XPending(r->dpy))
        XNextEvent(r->dpy, &ev);
    XDeleteProperty(r->dpy, r->win, r->prop); // tells the owner to start
    XFlush(r->dpy);
    unsigned char *buf = NULL;
    size_t total = 0;
    for (;;) {
        // The limit of about 5 seconds applies to each piece, not to the whole transfer, so a slow
        // owner that keeps sending is not cut off.
        if (!clip_wait(r, 50, false, &ev))
            break;
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char *part = NULL;
        // Reading with delete set to True is the acknowledgement: removing the property makes the
        // owner write the next piece. The length is counted in 4-byte units, hence the division.
        if (XGetWindowProperty(r->dpy, r->win, r->prop, 0, (long)(ORV_CLIPBOARD_MAX_BYTES / 4 + 1), True,
                               AnyPropertyType, &type, &format, &n, &after, &part) != Success)
            break;
        if (n == 0) {
            if (part)
                XFree(part);
            // An end marker with nothing before it counts as failure, so a non-null result holds
            // at least one byte.
            if (total == 0)
                break;
            *out_len = total;
            return buf;
        }
        if (format != 8 || total + n > ORV_CLIPBOARD_MAX_BYTES) {
            XFree(part);
            break;
        }
        // One byte more than the data leaves room for the terminator written below. A failed
        // realloc leaves buf intact, and it is freed after the loop.
        unsigned char *grown = (unsigned char *)realloc(buf, total + n + 1);
        if (!grown) {
            XFree(part);
            break;
        }
        buf = grown;
        memcpy(buf + total, part, n);
        total += n;
        buf[total] = 0;
        XFree(part);
    }
    free(buf);
    return NULL;
}

/* Asks the owner for one target and reads the answer whole. */
unsigned char *clip_fetch(READER *r, Atom target, size_t *out_len)
{
    // Removes what an earlier fetch may have left, so that the value read below belongs to this
    // request.
    XDeleteProperty(r->dpy, r->win, r->prop);
    XConvertSelection(r->dpy, r->sel, target, r->prop, r->win, CurrentTime);
    XFlush(r->dpy);
    XEvent ev;
    // Gives up after about 2 seconds without an answer; property None is the owner's refusal of
    // this target.
    if (!clip_wait(r, 20, true, &ev) || ev.xselection.property == None)
        return NULL;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *prop = NULL;
    if (XGetWindowProperty(r->dpy, r->win, r->prop, 0, (long)(ORV_CLIPBOARD_MAX_BYTES / 4 + 1), False,
                           AnyPropertyType, &type, &format, &n, &after, &prop) != Success ||
        !prop)
        return NULL;
    // The property is still in place at this point, because the read above did not delete it.
    // receive_incr does so when it is ready, and that starts the owner.
    if (type == XInternAtom(r->dpy, "INCR", False)) {
        XFree(prop);
        return receive_incr(r, out_len);
    }
    size_t len = n * item_bytes(format);
    unsigned char *out = NULL;
    // Bytes left over in after mean that the value exceeds the limit; it is rejected whole, not
    // cut short. The result is allocated with malloc, and its terminating zero is not counted in
    // the length.
    if (len <= ORV_CLIPBOARD_MAX_BYTES && after == 0 && (out = (unsigned char *)malloc(len + 1))) {
        memcpy(out, prop, len);
        out[len] = 0;
        *out_len = len;
    }
    XFree(prop);
    XDeleteProperty(r->dpy, r->win, r->prop);
    XFlush(r->dpy);
    return out;
}

} // namespace

// Converts the server's request limit L, in 4-byte units, to bytes per piece, keeping 1024 bytes
// back for the request itself and capping at 262144. L = 4096 gives 15360, L = 65535 gives 261116,
// and L = 1000000 reaches the cap.
size_t orv_clipboard_chunk_size(long L)
{
    if (L <= 1024)
        return 65536;
    long c = 4 * L - 1024;
    return c < 262144 ? (size_t)c : 262144;
}

// Decodes UTF-8 into Latin-1, with '?' for characters above 0xFF and for malformed bytes. Each
// step consumes at least one byte and writes one, so out needs at most len + 1 bytes with the
// terminator.
size_t orv_clipboard_to_latin1(const char *text, size_t len, char *out)
{
    size_t n = 0;
    for (size_t i = 0; i < len;) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x80) {
            out[n++] = (char)c, i++;
            continue;
        }
        size_t step = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        unsigned cp = step == 2 ? c & 0x1Fu : step == 3 ? c & 0x0Fu : c & 0x07u;
        bool ok = step > 1 && i + step <= len;
        for (size_t k = 1; ok && k < step; k++) {
            unsigned char cc = (unsigned char)text[i + k];
            ok = (cc & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
            // 0xE9, which fits. E2 82 AC becomes 0x20AC and is written as '?'.
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        out[n++] = ok && cp <= 0xFF ? (char)cp : '?';
        // A malformed sequence advances by a single byte, so a valid character right after a
        // broken lead byte is not lost.
        i += ok ? step : 1;
    }
    out[n] = 0;
    return n;
}

// Runs on first use from the other entry points and returns 0 at once when already set up. The
// window, the atoms and s_chunk must be ready before the thread starts, since it reads them.
int orv_clipboard_init(void)
{
    if (s_ready)
        return 0;
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        orv_log(LOG_INFO, "orv_clipboard: no X11 display, clipboard backend disabled");
        return -1;
    }
    s_dpy = dpy;
    s_win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XInternAtoms(dpy, (char **)atom_names, A_COUNT, False, s_atoms);
    long ext = XExtendedMaxRequestSize(dpy);
    s_chunk = orv_clipboard_chunk_size(ext > 0 ? ext : XMaxRequestSize(dpy));
    int (*prev)(Display *, XErrorEvent *) = XSetErrorHandler(error_handler);
    // After a destroy our handler is still installed, so a second init gets it back as the
    // previous one. Storing it would make error_handler call itself without end.
    if (prev != error_handler)
        s_prev_handler = prev;
    // Set before the thread exists, because its loop tests the flag first and would otherwise
    // leave at once.
    s_running = true;
    try {
        s_thread = std::thread(clip_thread_main);
    } catch (...) {
        s_running = false;
        XDestroyWindow(dpy, s_win);
        XCloseDisplay(dpy);
        s_dpy = NULL;
        orv_log(LOG_ERR, "orv_clipboard: could not start the serving thread");
        return -1;
    }
    s_ready = 1;
    orv_log(LOG_INFO, "orv_clipboard: X11 clipboard backend ready");
    return 0;
}

// Not a mere query: the first call opens the connection and starts the serving thread.
int orv_clipboard_available(void)
{
    return orv_clipboard_init() == 0;
}

int orv_clipboard_set(int index, const char *text)
{
    if ((index != 0 && index != 1) || orv_clipboard_init() != 0)
        return -1;
    int hold;
    {
        std::lock_guard<std::mutex> g(s_lock);
        drop_held(index);
        // Null or empty text holds nothing, and claim then gives the selection up.
        s_text[index] = text && text[0] ? strdup(text) : NULL;
        hold = s_text[index] != NULL;
    }
    // Outside the s_lock block because of the lock order, and after the text is stored, so that a
    // request following the claim finds it.
    claim(index, hold);
    return 0;
}

char *orv_clipboard_get(int index)
{
    if ((index != 0 && index != 1) || orv_clipboard_init() != 0)
        return NULL;
    {
        // Our own text is copied straight from memory. The lock ends with this block, since the
        // serving thread needs it to answer if the reader below ends up asking this process.
        std::lock_guard<std::mutex> g(s_lock);
        if (s_text[index])
            return strdup(s_text[index]);
    }
    READER r;
    if (!reader_open(&r, index, "OVN_CLIPBOARD_TARGET"))
        return NULL;
    size_t len = 0;
    unsigned char *out = NULL;
    if (XGetSelectionOwner(r.dpy, r.sel) != None)
        out = clip_fetch(&r, XInternAtom(r.dpy, "UTF8_STRING", False), &len);
    reader_close(&r);
    // Both paths of clip_fetch end the bytes with a zero, so the result is a valid C string; the
    // caller frees it.
    return (char *)out;
}

int orv_clipboard_set_data(int index, const char *name, const void *bytes, size_t length)
{
    if ((index != 0 && index != 1) || length > ORV_CLIPBOARD_MAX_BYTES)
        return -1;
    int hold = bytes && length > 0;
    if (hold && (!name || !name[0]))
        return -1;
    if (orv_clipboard_init() != 0)
        return -1;
    unsigned char *copy = NULL;
    char *name_copy = NULL;
    Atom target = None;
    if (hold) {
        // Copies are made before anything held is dropped, so a failed allocation leaves the
        // previous content and ownership as they were.
        copy = (unsigned char *)malloc(length);
        name_copy = strdup(name);
        if (!copy || !name_copy) {
            free(copy);
            free(name_copy);
            return -1;
        }
        memcpy(copy, bytes, length);
        // Interning uses the service connection and so needs s_xlock. The guard ends with this
        // block, before s_lock is taken.
        std::lock_guard<std::mutex> g(s_xlock);
        target = XInternAtom(s_dpy, name, False);
    }
    {
        std::lock_guard<std::mutex> g(s_lock);
        drop_held(index);
        s_data[index] = copy;
        s_data_size[index] = hold ? length : 0;
        s_data_name[index] = name_copy;
        s_data_target[index] = target;
    }
    claim(index, hold);
    return 0;
}

static const char *const text_names[5] = {"UTF8_STRING", "STRING", "TEXT", "text/plain", "text/plain;charset=utf-8"};

// Returns the first of names that can be had, in the caller's order of preference, as a buffer the
// caller frees. out_index receives its position, or stays -1 when nothing is returned.
void *orv_clipboard_get_data(int index, const char *const *names, int count, size_t *out_length, int *out_index)
{
    if (out_index)
        *out_index = -1;
    if (!out_length)
        return NULL;
    *out_length = 0;
    if ((index != 0 && index != 1) || !names || count <= 0 || orv_clipboard_init() != 0)
        return NULL;
    {
        std::lock_guard<std::mutex> g(s_lock);
        if (s_data[index] || s_text[index]) {
            for (int k = 0; k < count; k++) {
                const char *n = names[k];
                if (!n)
                    continue;
                if (s_data[index] && strcmp(n, s_data_name[index]) == 0) {
                    unsigned char *out = (unsigned char *)malloc(s_data_size[index] + 1);
                    if (!out)
                        return NULL;
                    memcpy(out, s_data[index], s_data_size[index]);
                    out[s_data_size[index]] = 0;
                    *out_length = s_data_size[index];
                    if (out_index)
                        *out_index = k;
                    return out;
                }
                for (const char *t : text_names)
                    if (s_text[index] && strcmp(n, t) == 0) {
                        char *out = strdup(s_text[index]);
                        if (out) {
                            *out_length = strlen(out);
                            if (out_index)
                                *out_index = k;
                        }
                        return out;
                    }
            }
            // While this process holds something, the answer comes from here alone: a name it
            // cannot serve gives NULL without asking the X server.
            return NULL;
        }
    }
    READER r;
    if (!reader_open(&r, index, "OVN_CLIPBOARD_DATA"))
        return NULL;
    unsigned char *out = NULL;
    size_t len = 0;
    // Asking for TARGETS first avoids a request, and a possible wait, for each name the owner does
    // not offer.
    unsigned char *list = XGetSelectionOwner(r.dpy, r.sel) != None
                              ? clip_fetch(&r, XInternAtom(r.dpy, "TARGETS", False), &len)
                              : NULL;
    size_t n_atoms = len / sizeof(long);
    for (int k = 0; list && k < count && !out; k++) {
        // With True the atom is looked up but not created. A name the server has never seen gives
        // None, and no owner can be offering it.
        Atom a = names[k] ? XInternAtom(r.dpy, names[k], True) : None;
        for (size_t j = 0; a != None && j < n_atoms && !out; j++) {
            if ((Atom)((long *)list)[j] != a)
                continue;
            // A failed fetch leaves out null, so the loops go on to the caller's next choice.
            out = clip_fetch(&r, a, out_length);
            if (out && out_index)
                *out_index = k;
        }
    }
    free(list);
    reader_close(&r);
    return out;
}

void orv_clipboard_destroy(void)
{
    if (!s_ready)
        return;
    // The thread must be stopped and joined before the connection closes, as it uses both the
    // display and the held values. After the join nothing else serves them, so the clean-up below
    // takes no locks.
    s_running = false;
    if (s_thread.joinable())
        s_thread.join();
    XDestroyWindow(s_dpy, s_win);
    XCloseDisplay(s_dpy);
    s_dpy = NULL;
    s_win = 0;
    for (int i = 0; i < 2; i++)
        drop_held(i);
    for (INCR_SLOT &s : s_incr) {
        free(s.data);
        s = INCR_SLOT{};
    }
    // Allows a later call to set everything up again.
    s_ready = 0;
}

// Replaces the time source of now_s, and null restores the monotonic clock. The pointer is atomic
// because the serving thread may read it at the same moment.
extern "C" void _orv_clipboard_set_clock(double (*clock)(void))
{
    s_clock.store(clock);
}
