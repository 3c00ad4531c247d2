/* Downloader settings, copied whole under one lock so a download never sees
   half of a change. A proxy password is kept out of every command line. */
#include "platform/vrel_download.h"

#include <allegro5/allegro.h>
#include <ctype.h>
#include <stdlib.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <string>

#include "orv_common.h"

namespace {

struct Kept {
    DOWNLOAD_CONFIG config = {"curl", "", "", ""};
    ALLEGRO_MUTEX *mutex = nullptr;
};
Kept kept;

void copy_cut(char *dst, size_t cap, const std::string &src)
{
    size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

/* Splits "scheme://user:pass@host:port/..." into the proxy without its
   user part and, when it had one, the whole text. */
void split_proxy(const std::string &whole, std::string &shown, std::string &secret)
{
    size_t scheme = whole.find("://");
    size_t auth = scheme == std::string::npos ? 0 : scheme + 3;
    size_t auth_end = whole.find_first_of("/?#", auth);
    if (auth_end == std::string::npos)
        auth_end = whole.size();
    size_t at = whole.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
    if (at == std::string::npos || at < auth || at >= auth_end) {
        shown = whole;
        secret.clear();
        return;
    }
    shown = whole.substr(0, auth) + whole.substr(at + 1);
    secret = whole;
}

std::string config_quoted(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string percent_decoded(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size() && isxdigit((unsigned char)s[i + 1]) &&
            isxdigit((unsigned char)s[i + 2])) {
            out.push_back((char)strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

/* "scheme://user:pass@host/path" into "scheme://host/path" and "user:pass". */
void split_userinfo(const std::string &url, std::string &bare, std::string &userinfo)
{
    bare = url;
    userinfo.clear();
    size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return;
    size_t auth = scheme + 3;
    size_t auth_end = url.find_first_of("/?#", auth);
    if (auth_end == std::string::npos)
        auth_end = url.size();
    size_t at = url.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
    if (at == std::string::npos || at < auth)
        return;
    userinfo = url.substr(auth, at - auth);
    bare = url.substr(0, auth) + url.substr(at + 1);
}

/* Runs the program with text on its standard input, stopping it when the
   cancel flag is raised. */
int run_with_input(const char *program, const char *const args[], const std::string &input, int *status,
                   const int *cancel)
{
    *status = -1;
    ORV_SPAWN_PIPE *sp = orv_spawn_pipe_open(program, args, nullptr);
    if (!sp)
        return 0;
    orv_spawn_pipe_write(sp, input.data(), input.size());
    close(sp->fd);
    sp->fd = -1;
    bool stop = false;
    /* A process descriptor turns readable when the child ends, without
       reaping it, so the close below still collects its status. */
    int pfd = (int)syscall(SYS_pidfd_open, sp->pid, 0);
    if (pfd >= 0) {
        for (;;) {
            if (cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED)) {
                stop = true;
                break;
            }
            struct pollfd p = {pfd, POLLIN, 0};
            int r = poll(&p, 1, 100);
            if (r > 0 || (r < 0 && errno != EINTR))
                break;
        }
        close(pfd);
    }
    return orv_spawn_pipe_close(&sp, stop ? 1 : 0, status);
}

} // namespace

extern "C" void vrel_download_configure(const char *program, int max_time, const char *proxy)
{
    if (!kept.mutex)
        kept.mutex = al_create_mutex();
    if (kept.mutex)
        al_lock_mutex(kept.mutex);
    copy_cut(kept.config.program, sizeof kept.config.program, program && *program ? program : "curl");
    copy_cut(kept.config.max_time, sizeof kept.config.max_time, max_time > 0 ? std::to_string(max_time) : "");
    std::string whole, shown, secret;
    if (proxy)
        whole.assign(proxy, strnlen(proxy, sizeof kept.config.proxy - 1));
    split_proxy(whole, shown, secret);
    copy_cut(kept.config.proxy, sizeof kept.config.proxy, shown);
    copy_cut(kept.config.proxy_secret, sizeof kept.config.proxy_secret, secret);
    if (kept.mutex)
        al_unlock_mutex(kept.mutex);
}

extern "C" void vrel_download_get(DOWNLOAD_CONFIG *config)
{
    if (!config)
        return;
    if (kept.mutex)
        al_lock_mutex(kept.mutex);
    *config = kept.config;
    if (kept.mutex)
        al_unlock_mutex(kept.mutex);
}

extern "C" int vrel_download_args(const DOWNLOAD_CONFIG *config, const char **argv, int n, int capacity)
{
    if (!config || !argv)
        return n;
    if (config->max_time[0]) {
        if (n + 2 >= capacity)
            return n;
        argv[n++] = "--max-time";
        argv[n++] = config->max_time;
    }
    if (config->proxy_secret[0]) {
        if (n + 2 < capacity) {
            argv[n++] = "--config";
            argv[n++] = "-";
        }
    } else if (config->proxy[0] && n + 2 < capacity) {
        argv[n++] = "--proxy";
        argv[n++] = config->proxy;
    }
    return n;
}

extern "C" int vrel_download_stdin(const DOWNLOAD_CONFIG *config, char *out, size_t size)
{
    if (!config || !out || size == 0)
        return -1;
    out[0] = '\0';
    if (!config->proxy_secret[0])
        return 0;
    std::string text = "proxy = \"";
    for (const char *p = config->proxy_secret; *p; p++) {
        if (*p == '"' || *p == '\\')
            text.push_back('\\');
        text.push_back(*p);
    }
    text += "\"\n";
    if (text.size() + 1 > size)
        return -1;
    memcpy(out, text.c_str(), text.size() + 1);
    return (int)text.size();
}

extern "C" int vrel_download_run(const DOWNLOAD_CONFIG *config, const char *const options[], int time_limit,
                                 const char *secret, const char *output, const char *url, const int *cancel,
                                 int *status)
{
    int ignored;
    int *st = status ? status : &ignored;
    *st = -1;
    if (!config || !output || !url)
        return 0;
    DOWNLOAD_CONFIG c = *config;
    if (!time_limit)
        c.max_time[0] = '\0';
    enum { CAPACITY = 48 };
    const char *argv[CAPACITY];
    int n = 0;
    for (int i = 0; options && options[i]; i++) {
        if (n >= CAPACITY - 16)
            return 0;
        argv[n++] = options[i];
    }
    n = vrel_download_args(&c, argv, n, CAPACITY);
    char proxy[4096];
    int len = vrel_download_stdin(&c, proxy, sizeof proxy);
    if (len < 0)
        return 0;
    std::string input(proxy, (size_t)len);
    if (secret && *secret) {
        if (!len) {
            argv[n++] = "--config";
            argv[n++] = "-";
        }
        input += secret;
    }
    argv[n++] = "--output";
    argv[n++] = output;
    argv[n++] = "--url";
    argv[n++] = url;
    argv[n] = nullptr;
    if (input.empty())
        return orv_spawn_wait_cancel(c.program, argv, st, cancel);
    return run_with_input(c.program, argv, input, st, cancel);
}

extern "C" int vrel_download_split_user(const char *url, char *bare, size_t bare_size, char *secret,
                                        size_t secret_size)
{
    if (!url || !bare || !secret || bare_size == 0 || secret_size == 0)
        return -1;
    std::string b, userinfo, text;
    split_userinfo(url, b, userinfo);
    if (!userinfo.empty())
        text = "user = " + config_quoted(percent_decoded(userinfo)) + "\n";
    if (b.size() >= bare_size || text.size() >= secret_size)
        return -1;
    memcpy(bare, b.c_str(), b.size() + 1);
    memcpy(secret, text.c_str(), text.size() + 1);
    return 0;
}
