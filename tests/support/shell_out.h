// Runs an oracle program through the shell and reads what it printed.
#pragma once

#include <string>

// Standard output of `command`; `exit_status` gets its exit code, -1 when it
// did not exit normally or could not be started.
std::string shell_output(const std::string &command, int *exit_status = nullptr);

// The same with trailing line ends and blanks cut, for one-line answers.
std::string shell_line(const std::string &command, int *exit_status = nullptr);
