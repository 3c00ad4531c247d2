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
    fflush(file_);
    std::string out;
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0)
        out.append(buf, n);
    fseek(file_, 0, SEEK_END);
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
