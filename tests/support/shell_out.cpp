/*
 * Runs a command through popen, gathers its standard output until end of file and only then
 * collects the exit status.
 */
#include "shell_out.h"

#include <stdio.h>
#include <sys/wait.h>

std::string shell_output(const std::string &command, int *exit_status)
{
    std::string out;
    // Set first, so a failed start or a death by signal leaves -1.
    if (exit_status)
        *exit_status = -1;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = pclose(p);
    if (exit_status && st != -1 && WIFEXITED(st))
        *exit_status = WEXITSTATUS(st);
    return out;
}

std::string shell_line(const std::string &command, int *exit_status)
{
    std::string out = shell_output(command, exit_status);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}
