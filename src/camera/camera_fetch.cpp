/* Camera profile download. */
#include "camera/camera_fetch.h"

#include <ctype.h>
#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/vrel_download.h"
#include "platform/vrel_paths.h"
#include "camera/camera_profile.h"
#include "orv_common.h"
#include "orv_files.h"
#include "orv_log.h"
#include "orv_str.h"

namespace {

// Turns the address a user typed into a folder address, downloads the list found there and then
// the profiles it names into one shared cache folder, and hands that folder to
// camera_profile_import. The order is fixed: resolve, split off user and password, empty the
// folder, fetch and judge the list, fetch the profiles, import, empty the folder again. The
// importer is given the folder and not the list, so a leftover file would count as downloaded;
// hence the emptying beforehand and the lock held throughout. A failed list ends the fetch, while
// a single failed profile is counted and skipped.
constexpr size_t max_address = 2047;
constexpr size_t max_url = 2048; /* addresses and paths must stay below this */
const char *const github_web = "https://github.com";
const char *const github_raw = "https://raw.githubusercontent.com";
const char *const example_address = "https://github.com/owner/repo";
const char *const profile_ext = ".vrel-camera";
const char *const list_name = "index.txt";

/* The fetch folder is shared, so fetches run one at a time. */
std::mutex fetch_lock;

// Does nothing without a buffer, so callers pass on a null message unchecked. A text too long for
// the buffer is cut and still ends with a zero. The attribute lets the compiler check the
// arguments against the format.
void say(char *message, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void say(char *message, size_t size, const char *format, ...)
{
    if (!message || size == 0)
        return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, size, format, ap);
    va_end(ap);
}

// Case is ignored because schemes and host names in a URL ignore it. The address itself keeps the
// case it was typed in.
bool starts_with_nocase(const std::string &s, const char *prefix)
{
    size_t n = strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// The size test comes first because s.size() - n would wrap round for a text shorter than the
// suffix.
bool ends_with(const std::string &s, const char *suffix)
{
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Counts the ending zero: 2047 characters fit a buffer of 2048, 2048 do not. On false the buffer
// is left untouched.
bool copy_fits(const std::string &s, char *out, size_t size)
{
    if (s.size() >= size)
        return false;
    memcpy(out, s.c_str(), s.size() + 1);
    return true;
}

/* Outside text for a log line: control bytes shown as '?'. */
std::string printable(const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        if ((unsigned char)c < 32 || c == 127)
            c = '?';
    return out;
}

// The extension has 12 characters, so 13 is the shortest name with something before it:
// "a.vrel-camera" passes, ".vrel-camera" does not. The admitted characters include no slash, so a
// name joined to the folder stays in it, and none that would need escaping in a URL.
bool name_ok(const std::string &name)
{
    size_t n = name.size();
    if (n < 13 || n > 127 || name[0] == '.' || !ends_with(name, profile_ext))
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

/* Removes the list and the profiles a fetch left; anything else stays. */
void empty_folder(const std::string &folder)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (struct dirent *e = readdir(dir)) {
        std::string n = e->d_name;
        if (n == list_name || (n.size() >= 13 && ends_with(n, profile_ext))) {
            std::string path = folder + "/" + n;
            struct stat st;
            // lstat judges a link itself, so a link is removed and what it points to stays, even
            // when that is a folder.
            if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                unlink(path.c_str());
        }
    }
    closedir(dir);
}

/* The download program's settings, and the folder address's own user and
   password, which the program reads on its standard input so they show on
   no command line and in no log. */
struct Downloader {
    DOWNLOAD_CONFIG config;
    std::string input;
};

/* One file through the download program with the fixed options: 4 MiB and
   30 s at most, redirections to https only. Success: exit status 0 and the
   file there. */
bool download(const Downloader &dl, const std::string &url, const std::string &dest, const int *cancel, int *status)
{
    // -f makes an HTTP error such as 404 a failing exit status, so that an error page is not taken
    // for a profile. -L follows redirections.
    static const char *const options[] = {"-fsL",           "--proto",   "=https,file", "--proto-redir", "=https",
                                          "--max-filesize", "4194304",   "--max-time",  "30",            nullptr};
    // The old file has to go first, because the check below takes a regular file at this path as a
    // sign of success.
    unlink(dest.c_str());
    int ok = vrel_download_run(&dl.config, options, 0, dl.input.c_str(), dest.c_str(), url.c_str(), cancel, status);
    struct stat st;
    return ok && stat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool cancelled(const int *cancel)
{
    // The flag may be set by another thread during a fetch. A relaxed load is enough, as no other
    // data is read on the strength of it.
    return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED);
}

/* Entry lines of the list, at most one more than allowed. */
bool read_entries(const std::string &path, std::vector<std::string> &names)
{
    FILE *f = orv_file_fopen_regular(path.c_str());
    if (!f)
        return false;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len;
    // Ends once 257 names are held, one over the limit, which is enough for the caller to see that
    // the list is too long. Blank lines and comments do not count.
    while ((len = getline(&line, &cap, f)) >= 0 && names.size() <= CAMERA_FETCH_MAX_NAMES) {
        std::string s(line, (size_t)len);
        while (!s.empty() && strchr(" \t\r\n", s.back()))
            s.pop_back();
        size_t start = s.find_first_not_of(" \t");
        if (start == std::string::npos || s[start] == '#')
            continue;
        names.push_back(s.substr(start));
    }
    // getline leaves its buffer allocated even when it reads nothing, so it is freed here once for
    // all lines.
    free(line);
    fclose(f);
    return true;
}

} // namespace

extern "C" int camera_fetch_name_ok(const char *name)
{
    // The null test must come first, since name_ok takes a std::string, which cannot be built from
    // null.
    return name && name_ok(name) ? 1 : 0;
}

extern "C" int camera_fetch_resolve(const char *address, char *base, size_t base_size, char *message,
                                    size_t message_size)
{
    if (message && message_size)
        message[0] = '\0';
    if (!base || base_size == 0)
        return 0;
    base[0] = '\0';
    std::string a;
    if (address) {
        const char *p = address;
        while (*p == ' ' || *p == '\t')
            p++;
        a.assign(p, strnlen(p, max_address));
    }
    while (!a.empty() && strchr(" \t/", a.back()))
        a.pop_back();
    if (a.empty()) {
        say(message, message_size, "no address: type where to fetch from, such as %s", example_address);
        return 0;
    }

    size_t web = strlen(github_web);
    // The host must be followed by a slash or the end. One that merely begins this way, such as
    // github.com.example, is handled as a plain https address further down.
    if (starts_with_nocase(a, github_web) && (a.size() == web || a[web] == '/')) {
        std::string rest = a.size() > web ? a.substr(web + 1) : "";
        size_t s1 = rest.find('/');
        // When no slash is found the position is npos and substr takes the whole text.
        // "owner/repo.git/tree/main/cams" splits into "owner", "repo.git" and "tree/main/cams".
        std::string owner = rest.substr(0, s1);
        std::string repo = s1 == std::string::npos ? "" : rest.substr(s1 + 1);
        size_t s2 = repo.find('/');
        std::string more = s2 == std::string::npos ? "" : repo.substr(s2 + 1);
        repo = repo.substr(0, s2);
        // The length test keeps a repository called just ".git" from being cut to nothing.
        if (repo.size() > 4 && ends_with(repo, ".git"))
            repo.resize(repo.size() - 4);
        if (owner.empty() || repo.empty() || owner.size() > 255 || repo.size() > 255) {
            say(message, message_size, "a GitHub address names an owner and a repository: %s", example_address);
            return 0;
        }
        std::string url;
        if (more.empty()) {
            // HEAD stands for the repository's default branch, so its name need not be known.
            url = std::string(github_raw) + "/" + owner + "/" + repo + "/HEAD/data/cameras";
        } else {
            /* Trailing slashes are already cut, so ".../tree/" arrives as ".../tree". */
            bool tree = more.compare(0, 5, "tree/") == 0 || more.compare(0, 5, "blob/") == 0;
            if (more == "tree" || more == "blob" || (tree && more.size() == 5)) {
                say(message, message_size, "that GitHub address names no branch");
                return 0;
            }
            if (!tree) {
                say(message, message_size,
                    "a GitHub address is the repository's, or a folder in it (.../tree/branch/folder)");
                return 0;
            }
            // "tree/" and "blob/" both have five characters; "tree/main/cams" leaves "main/cams",
            // the branch first, as the raw host expects it.
            url = std::string(github_raw) + "/" + owner + "/" + repo + "/" + more.substr(5);
        }
        return copy_fits(url, base, base_size) ? 1 : 0;
    }
    // A user and password in the address are still in it here; camera_fetch splits them off
    // afterwards.
    if (starts_with_nocase(a, "https://") || starts_with_nocase(a, "file://"))
        return copy_fits(a, base, base_size) ? 1 : 0;
    if (starts_with_nocase(a, "http://"))
        say(message, message_size, "profiles are fetched over https only; use the https:// address");
    else
        say(message, message_size, "the address must start with https:// (or file:// for a folder of your own)");
    return 0;
}

extern "C" int camera_fetch(const char *address, const int *cancel, int *imported, int *refused, char *message,
                            size_t message_size)
{
    // Cleared before anything can fail, so a return ahead of the import leaves both counts at 0.
    if (imported)
        *imported = 0;
    if (refused)
        *refused = 0;
    if (message && message_size)
        message[0] = '\0';
    std::lock_guard<std::mutex> one_at_a_time(fetch_lock);

    char resolved[max_url + 64];
    if (!camera_fetch_resolve(address, resolved, sizeof resolved, message, message_size)) {
        // `resolved` is a real buffer, so an empty message can only mean that the result did not
        // fit.
        if (message && message_size && !message[0])
            say(message, message_size, "the address is too long");
        return CAMERA_FETCH_BAD_ADDRESS;
    }
    /* A user and password in the address reach the program on its standard
       input; every address it is given, logged or shown goes without them. */
    char bare_buf[sizeof resolved], user[3 * sizeof resolved];
    if (vrel_download_split_user(resolved, bare_buf, sizeof bare_buf, user, sizeof user) != 0) {
        say(message, message_size, "the address is too long");
        return CAMERA_FETCH_BAD_ADDRESS;
    }
    std::string bare = bare_buf;
    const char *base = bare.c_str();
    Downloader dl;
    vrel_download_get(&dl.config);
    dl.input = user;
    char folder_buf[4096];
    if (vrel_paths_cache_dir(folder_buf, sizeof folder_buf, "profiles-fetch") != 0) {
        say(message, message_size, "no folder in the cache to download into");
        return CAMERA_FETCH_FAILED;
    }
    std::string folder = folder_buf;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    empty_folder(folder);

    std::string list_url = std::string(base) + "/" + list_name;
    std::string list_path = folder + "/" + list_name;
    // Measured on the joined text: "/index.txt" adds 10 characters, so a base of 2037 passes and
    // one of 2038 is refused. Each profile's address and path are measured the same way later.
    if (list_url.size() >= max_url || list_path.size() >= max_url) {
        say(message, message_size, "the address is too long");
        return CAMERA_FETCH_BAD_ADDRESS;
    }
    orv_log(LOG_NOTICE, "camera profiles: fetching %s", list_url.c_str());

    int status = -1;
    if (!download(dl, list_url, list_path, cancel, &status)) {
        // Cancel is asked first, so that a stop by the user is not reported as a download error,
        // whatever status came back. 127 is the status by which shells report a command that was
        // not found.
        if (cancelled(cancel)) {
            say(message, message_size, "stopped");
        } else if (status == 127) {
            say(message, message_size, "curl is not installed, and it is what downloads them");
            return CAMERA_FETCH_NO_PROGRAM;
        } else {
            say(message, message_size, "the list at %.*s could not be downloaded (curl said %d)",
                orv_str_utf8_cut(list_url.c_str(), 200), list_url.c_str(), status);
        }
        empty_folder(folder);
        return CAMERA_FETCH_FAILED;
    }

    std::vector<std::string> names;
    if (!read_entries(list_path, names)) {
        say(message, message_size, "the downloaded list could not be read");
        empty_folder(folder);
        return CAMERA_FETCH_FAILED;
    }
    /* The whole list is judged before anything is downloaded. */
    if (names.size() > CAMERA_FETCH_MAX_NAMES) {
        say(message, message_size, "the list names more than %d files; it is not a list of profiles",
            CAMERA_FETCH_MAX_NAMES);
        empty_folder(folder);
        return CAMERA_FETCH_TOO_MANY;
    }

    int list_refused = 0;
    for (const std::string &name : names) {
        if (cancelled(cancel))
            break;
        if (!name_ok(name) || strlen(name.c_str()) != name.size()) {
            orv_log(LOG_ERR, "camera profiles: the list names %.*s, which is not a profile's file name",
                    orv_str_utf8_cut(printable(name).c_str(), 120), printable(name).c_str());
            list_refused++;
            continue;
        }
        std::string url = std::string(base) + "/" + name, dest = folder + "/" + name;
        // Reset for each file, so that the log line does not show the previous file's status when
        // this address is too long to be tried.
        status = -1;
        // The length tests stand before the download, so an overlong name is never tried. A name
        // listed twice is written twice to the same path, and the importer meets one file.
        if (url.size() >= max_url || dest.size() >= max_url || !download(dl, url, dest, cancel, &status)) {
            orv_log(LOG_ERR, "camera profiles: %s could not be downloaded (curl said %d)", url.c_str(), status);
            list_refused++;
        }
    }
    // The loop ends the same way by break as by reaching its end, so the flag is asked again. This
    // also catches a cancel during the last file; from here on it is not consulted.
    if (cancelled(cancel)) {
        say(message, message_size, "stopped; nothing was imported");
        empty_folder(folder);
        return CAMERA_FETCH_FAILED;
    }

    int good = 0, bad = 0;
    int code = CAMERA_FETCH_OK;
    if (camera_profile_import(folder.c_str(), &good, &bad) != CAMERA_PROFILE_OK) {
        say(message, message_size, "the downloaded profiles could not be read");
        // No early return: the folder must still be emptied, and the refused count still tells of
        // entries turned down before the import.
        code = CAMERA_FETCH_FAILED;
    }
    empty_folder(folder);
    if (imported)
        *imported = good;
    // Say 10 names are listed, 2 are malformed, 1 fails to download and the importer turns down 3
    // of the other 7: that gives 6 refused and 4 imported.
    if (refused)
        *refused = list_refused + bad;
    orv_log(LOG_NOTICE, "camera profiles: %d imported, %d refused, from %s", good, list_refused + bad, base);
    return code;
}
