#include "log_capture.h"

#include <cstdio>
#include <unistd.h>

#include "orv_log.h"

LogCapture::LogCapture(int level) : file_(tmpfile()), old_level_(get_log_level())
{
    set_log_file_fd(file_);
    set_log_level(level);
}

LogCapture::~LogCapture()
{
    set_log_file_fd(stderr);
    set_log_level(old_level_);
    fclose(file_);
}

std::string LogCapture::text()
{
    // Read without moving the stream: a worker still logging would otherwise
    // write its line over the start of the file while we read it.
    fflush(file_);
    std::string out;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fileno(file_), buf, sizeof buf, at)) > 0) {
        out.append(buf, (size_t)n);
        at += n;
    }
    return out;
}

std::vector<std::string> LogCapture::lines()
{
    std::vector<std::string> out;
    std::string t = text();
    size_t at = 0;
    while (at < t.size()) {
        size_t nl = t.find('\n', at);
        if (nl == std::string::npos)
            nl = t.size();
        out.push_back(t.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

bool LogCapture::contains(const std::string &needle) { return text().find(needle) != std::string::npos; }

void LogCapture::clear()
{
    fflush(file_);
    if (ftruncate(fileno(file_), 0) == 0)
        rewind(file_);
}
