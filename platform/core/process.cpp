/*
 * Starts programs with posix_spawnp and waits for them. spawn resolves argv[0] with program_path
 * and builds the null-terminated argument array. run_argv and run_shell wait for the exit status.
 * run_argv_output also routes the child's standard output through a pipe and collects it.
 */
#include "platform/core/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/nvr_root.h"

extern char** environ;

namespace nvr {
namespace {

int wait_child(pid_t pid) {
    int status = 0;
    // waitpid is retried after a signal interruption. A child killed by a signal or exiting
    // non-zero counts as failure.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : -1;
}

int spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions, pid_t* pid) {
    if (argv.empty()) return -1;
    std::string program = program_path(argv[0].c_str());
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The child's argv[0] is the resolved path, not the name the caller gave.
    args.push_back(program.data());
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);
    // posix_spawnp returns an error number instead of setting errno; it is collapsed to -1 here.
    return posix_spawnp(pid, program.c_str(), actions, nullptr, args.data(), environ) == 0 ? 0 : -1;
}

}  // namespace

int run_argv(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    if (spawn(argv, nullptr, &pid) != 0) return -1;
    return wait_child(pid);
}

int run_argv_output(const std::vector<std::string>& argv, std::string& output, size_t limit) {
    output.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe is close-on-exec, but the duplicate made on the child's standard output is not, so
    // only that copy survives into the program.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    int spawned = spawn(argv, &actions, &pid);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read sees end-of-file once the child exits.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Reading continues after the limit is reached so the child never blocks on a full pipe.
        // With limit 10 and 8 bytes kept, a 5-byte read adds only 2.
        size_t room = limit > output.size() ? limit - output.size() : 0;
        output.append(buffer, static_cast<size_t>(got) < room ? got : room);
    }
    close(fds[0]);
    return wait_child(pid);
}

int run_shell(const char* command) {
    if (!command) return -1;
    return run_argv({"/bin/sh", "-c", command});
}

}  // namespace nvr
