// Captures the logger's output so tests can assert exact lines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class LogCapture {
public:
    explicit LogCapture(int level = 7);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::string text();                    // everything logged so far
    std::vector<std::string> lines();      // one entry per line, without the newline
    bool contains(const std::string &needle);
    void clear();

private:
    FILE *file_;
    int old_level_;
};
