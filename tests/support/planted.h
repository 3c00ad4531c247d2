// Files that are not regular files, named like pictures: a reader that
// opens one without care blocks (a FIFO without a writer) or fails oddly.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

enum class Planted { Fifo, Socket, Folder };

struct PlantedFile {
    Planted kind;
    const char *name;
};

inline const std::vector<PlantedFile> &planted_files()
{
    static const std::vector<PlantedFile> all = {
        {Planted::Fifo, "fifo.CR2"}, {Planted::Socket, "socket.NEF"}, {Planted::Folder, "folder.jpg"}};
    return all;
}

// 1 when made. The socket's descriptor is left open for the test's life, as
// a program listening on it would keep it.
inline int plant(const std::string &path, Planted kind)
{
    switch (kind) {
    case Planted::Fifo:
        return mkfifo(path.c_str(), 0600) == 0;
    case Planted::Folder:
        return mkdir(path.c_str(), 0700) == 0;
    case Planted::Socket: {
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        if (path.size() >= sizeof a.sun_path)
            return 0;
        path.copy(a.sun_path, path.size());
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        return fd >= 0 && bind(fd, (sockaddr *)&a, sizeof a) == 0 && listen(fd, 1) == 0;
    }
    }
    return 0;
}

// Runs `call` in a child process: 1 when it answered true within
// `seconds`; 0 when it answered false, blocked (the child is then ended) or
// crashed.
inline int returns_within(int seconds, const std::function<bool()> &call)
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm((unsigned)seconds);
        _exit(call() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
