/* The Linux and X11 platform layer. */
#include "platform/vrel_platform.h"
#include "orv_files.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct PlatformState {
    Display *x = nullptr;
    int tried = 0;
    int keymap_watching = 0;
    int xkb_event_base = -1;
    int stderr_saved = -1;
    pthread_mutex_t once_lock = PTHREAD_MUTEX_INITIALIZER;
};
PlatformState plat;

/* The private connection, opened once per process. */
Display *x_connection()
{
    if (plat.tried)
        return plat.x;
    plat.tried = 1;
    const char *name = getenv("DISPLAY");
    if (!name || !*name)
        return nullptr;
    plat.x = XOpenDisplay(nullptr);
    if (!plat.x)
        return nullptr;
    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(plat.x, &opcode, &plat.xkb_event_base, &error_base, &major, &minor) &&
        XkbSelectEvents(plat.x, XkbUseCoreKbd, 3, 3))
        plat.keymap_watching = 1;
    return plat.x;
}

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char *env_nonempty(const char *name)
{
    const char *v = getenv(name);
    return v && *v ? v : nullptr;
}

int fill_existing(char (*entries)[1024], int capacity, const std::vector<std::string> &candidates)
{
    if (!entries || capacity <= 0)
        return 0;
    int n = 0;
    for (const std::string &c : candidates) {
        if (n >= capacity)
            break;
        if (c.size() < 1024 && is_dir(c)) {
            memcpy(entries[n], c.c_str(), c.size() + 1);
            n++;
        }
    }
    return n;
}

/* The system's shared data folders, most wanted first: XDG_DATA_DIRS when
   it is set (tests point it at folders of their own), else /usr/share and
   /usr/local/share. Relative entries are ignored, as the convention asks. */
std::vector<std::string> system_data_dirs()
{
    const char *env = env_nonempty("XDG_DATA_DIRS");
    if (!env)
        return {"/usr/share", "/usr/local/share"};
    std::vector<std::string> out;
    const std::string all(env);
    for (size_t start = 0; start <= all.size();) {
        size_t colon = all.find(':', start);
        std::string d = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        while (d.size() > 1 && d.back() == '/')
            d.pop_back();
        if (!d.empty() && d[0] == '/')
            out.push_back(d);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return out;
}

std::string percent_encode(const char *s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
        unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out.push_back((char)c);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

/* Makes a trash folder or accepts the one there. A volume's trash is shared
   ground: it must be a real folder of this user, never a link. */
bool trash_folder(const std::string &path, bool on_volume)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (!on_volume)
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

bool prepare_trash(const std::string &trash, bool on_volume)
{
    return trash_folder(trash, on_volume) && trash_folder(trash + "/files", on_volume) &&
           trash_folder(trash + "/info", on_volume);
}

/* The topmost folder above `dir` on the same device. */
std::string top_folder(const std::string &dir, dev_t dev)
{
    std::string cur = dir;
    for (;;) {
        size_t slash = cur.rfind('/');
        if (slash == std::string::npos)
            return cur;
        std::string up = slash == 0 ? "/" : cur.substr(0, slash);
        struct stat st;
        if (up.empty() || lstat(up.c_str(), &st) != 0 || st.st_dev != dev)
            return cur;
        if (up == "/")
            return up;
        cur = up;
    }
}

/* Gives `from` the name `to` only while nothing has that name. */
int rename_noreplace(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    struct stat st;
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to);
}

} // namespace

extern "C" char vrel_platform_separator(void) { return '/'; }

extern "C" const char *vrel_platform_name(void) { return "linux"; }

extern "C" int vrel_platform_attach_console(void) { return 0; }

extern "C" void vrel_platform_enable_high_dpi(void) {}

extern "C" int vrel_platform_localtime(const time_t *t, struct tm *out)
{
    if (!t || !out)
        return -1;
    return localtime_r(t, out) ? 0 : -1;
}

extern "C" char *vrel_platform_basename(const char *path)
{
    if (!path)
        return nullptr;
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return (char *)base;
}

extern "C" int vrel_platform_dirname(const char *path, char *out, size_t size)
{
    if (!path || !*path || !out || size == 0)
        return -1;
    const char *last = nullptr;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            last = p;
    if (!last)
        return -1;
    size_t len = last == path ? 1 : (size_t)(last - path);
    if (size < len + 1)
        return -1;
    memcpy(out, path, len);
    out[len] = '\0';
    return 0;
}

extern "C" FILE *vrel_platform_fopen(const char *path, const char *mode)
{
    if (!path || !mode)
        return nullptr;
    return fopen(path, mode);
}

extern "C" int vrel_platform_is_symlink(const char *path)
{
    struct stat st;
    if (!path || !*path || lstat(path, &st) != 0)
        return 0;
    return S_ISLNK(st.st_mode) ? 1 : 0;
}

extern "C" int vrel_platform_make_symlink(const char *target, const char *link_path)
{
    if (!target || !link_path)
        return -1;
    return symlink(target, link_path) == 0 ? 0 : -1;
}

extern "C" int vrel_platform_remove(const char *path)
{
    if (!path)
        return -1;
    return remove(path) == 0 ? 0 : -1;
}

extern "C" int vrel_platform_trash(const char *path, char *out, size_t size)
{
    if (out && size)
        out[0] = '\0';
    if (!path || path[0] != '/')
        return -1;
    time_t now = time(nullptr);

    char parent[4096];
    if (vrel_platform_dirname(path, parent, sizeof parent) != 0)
        return -1;
    struct stat pst;
    if (lstat(parent, &pst) != 0)
        return -1;

    // The trash folders to try, in order, and the path each records.
    struct Choice {
        std::string trash;
        std::string recorded;
        bool on_volume;
    };
    std::vector<Choice> choices;
    const char *home = env_nonempty("HOME");
    struct stat hst;
    if (home && lstat(home, &hst) == 0 && hst.st_dev == pst.st_dev) {
        const char *data = env_nonempty("XDG_DATA_HOME");
        std::string trash = data ? std::string(data) + "/Trash" : std::string(home) + "/.local/share/Trash";
        choices.push_back({trash, path, false});
    } else {
        std::string top = top_folder(parent, pst.st_dev);
        std::string base = top == "/" ? "" : top;
        const char *rel = path + (top == "/" ? 1 : top.size());
        while (*rel == '/')
            rel++;
        std::string uid = std::to_string((unsigned long)getuid());
        struct stat tst;
        std::string shared = base + "/.Trash";
        if (lstat(shared.c_str(), &tst) == 0 && S_ISDIR(tst.st_mode) && (tst.st_mode & S_ISVTX) &&
            !S_ISLNK(tst.st_mode))
            choices.push_back({shared + "/" + uid, rel, true});
        choices.push_back({base + "/.Trash-" + uid, rel, true});
    }

    const char *name = vrel_platform_basename(path);
    if (!*name)
        return -1;
    for (const Choice &c : choices) {
        std::string encoded = percent_encode(c.recorded.c_str());
        if (encoded.size() > 12287)
            return -1;
        if (!prepare_trash(c.trash, c.on_volume))
            continue;

        char date[64];
        struct tm tm;
        if (!localtime_r(&now, &tm) || strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm) == 0)
            strcpy(date, "1970-01-01T00:00:00");
        for (int n = 0; n < 4096; n++) {
            std::string suffix = n ? "." + std::to_string(n) : "";
            std::string info = c.trash + "/info/" + name + suffix + ".trashinfo";
            int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                return -1;
            }
            FILE *f = fdopen(fd, "w");
            if (!f) {
                close(fd);
                unlink(info.c_str());
                return -1;
            }
            bool ok = fprintf(f, "[Trash Info]\nPath=%s\nDeletionDate=%s\n", encoded.c_str(), date) > 0;
            if (fclose(f) != 0 || !ok) {
                unlink(info.c_str());
                return -1;
            }
            std::string target = c.trash + "/files/" + name + suffix;
            // An earlier file kept under this name without its info file is
            // not overwritten: take the next number.
            if (rename_noreplace(path, target.c_str()) != 0) {
                int err = errno;
                unlink(info.c_str());
                if (err == EEXIST || err == ENOTEMPTY)
                    continue;
                return -1;
            }
            if (out && size) {
                strncpy(out, target.c_str(), size - 1);
                out[size - 1] = '\0';
            }
            return 0;
        }
        return -1;
    }
    return -1;
}

extern "C" int vrel_platform_roots(char (*entries)[32], int capacity)
{
    if (!entries || capacity <= 0)
        return 0;
    strcpy(entries[0], "/");
    return 1;
}

extern "C" int vrel_platform_font_dirs(char (*entries)[1024], int capacity)
{
    std::vector<std::string> c;
    for (const std::string &d : system_data_dirs())
        c.push_back(d + "/fonts");
    if (const char *home = getenv("HOME")) {
        c.push_back(std::string(home) + "/.local/share/fonts");
        c.push_back(std::string(home) + "/.fonts");
    }
    return fill_existing(entries, capacity, c);
}

extern "C" int vrel_platform_dcp_dirs(char (*entries)[1024], int capacity)
{
    std::vector<std::string> c;
    for (const std::string &d : system_data_dirs())
        c.push_back(d + "/rawtherapee/dcpprofiles");
    if (const char *home = getenv("HOME"))
        c.push_back(std::string(home) + "/.config/RawTherapee/dcpprofiles");
    return fill_existing(entries, capacity, c);
}

extern "C" int vrel_platform_display_icc(unsigned char **data, uint64_t *size)
{
    if (!data || !size)
        return -1;
    *data = nullptr;
    *size = 0;
    Display *x = x_connection();
    if (!x)
        return 0;
    Atom atom = XInternAtom(x, "_ICC_PROFILE", True);
    if (atom == None)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *prop = nullptr;
    if (XGetWindowProperty(x, RootWindow(x, DefaultScreen(x)), atom, 0, 4194304, False, AnyPropertyType, &type,
                           &format, &items, &after, &prop) != Success) {
        if (prop)
            XFree(prop);
        return -1;
    }
    int result = 0;
    if (type != None && format == 8 && items > 0 && prop) {
        unsigned char *copy = (unsigned char *)malloc(items);
        if (!copy) {
            result = -1;
        } else {
            memcpy(copy, prop, items);
            *data = copy;
            *size = items;
            result = 1;
        }
    }
    if (prop)
        XFree(prop);
    return result;
}

extern "C" int vrel_platform_pictures_dir(char *out, size_t size)
{
    if (!out || size == 0)
        return -1;
    out[0] = '\0';
    const char *home = env_nonempty("HOME");
    if (!home)
        return -1;
    const char *config = env_nonempty("XDG_CONFIG_HOME");
    std::string file = config ? std::string(config) + "/user-dirs.dirs" : std::string(home) + "/.config/user-dirs.dirs";
    std::string result;
    if (FILE *f = orv_file_fopen_regular(file.c_str())) {
        char line[1024];
        static const char key[] = "XDG_PICTURES_DIR=\"";
        while (fgets(line, sizeof line, f)) {
            if (strncmp(line, key, sizeof key - 1) != 0)
                continue;
            const char *value = line + sizeof key - 1;
            size_t len = strcspn(value, "\"\n");
            std::string v(value, len);
            if (v.compare(0, 5, "$HOME") == 0)
                result = std::string(home) + v.substr(5);
            else if (!v.empty() && v[0] == '/')
                result = v;
            break;
        }
        fclose(f);
    }
    if (result.empty())
        result = std::string(home) + "/Pictures";
    strncpy(out, result.c_str(), size - 1);
    out[size - 1] = '\0';
    return 0;
}

extern "C" int vrel_platform_modifiers(void)
{
    Display *x = x_connection();
    if (!x)
        return 0;
    char keys[32];
    XQueryKeymap(x, keys);
    auto down = [&](KeySym sym) {
        KeyCode code = XKeysymToKeycode(x, sym);
        return code != 0 && (keys[code / 8] & (1 << (code % 8)));
    };
    int bits = 0;
    if (down(XK_Control_L) || down(XK_Control_R))
        bits |= 1;
    if (down(XK_Shift_L) || down(XK_Shift_R))
        bits |= 2;
    return bits;
}

extern "C" int vrel_platform_keymap_changed(void)
{
    Display *x = x_connection();
    if (!x)
        return 0;
    int changed = 0;
    while (XPending(x)) {
        XEvent ev;
        XNextEvent(x, &ev);
        if (ev.type == MappingNotify) {
            XRefreshKeyboardMapping(&ev.xmapping);
            if (ev.xmapping.request == MappingKeyboard)
                changed = 1;
        } else if (plat.keymap_watching && ev.type == plat.xkb_event_base) {
            changed = 1;
        }
    }
    return changed;
}

extern "C" int vrel_platform_quiet_stderr(int quiet)
{
    if (quiet) {
        if (plat.stderr_saved >= 0)
            return 0;
        fflush(stderr);
        plat.stderr_saved = fcntl(2, F_DUPFD_CLOEXEC, 0);
        if (plat.stderr_saved < 0)
            return -1;
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd < 0 || dup2(null_fd, 2) < 0) {
            if (null_fd >= 0)
                close(null_fd);
            close(plat.stderr_saved);
            plat.stderr_saved = -1;
            return -1;
        }
        close(null_fd);
        return 0;
    }
    if (plat.stderr_saved < 0)
        return 0;
    fflush(stderr);
    dup2(plat.stderr_saved, 2);
    close(plat.stderr_saved);
    plat.stderr_saved = -1;
    return 0;
}

extern "C" int vrel_platform_once_lock(int lock)
{
    return lock ? pthread_mutex_lock(&plat.once_lock) : pthread_mutex_unlock(&plat.once_lock);
}
