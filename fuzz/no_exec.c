/* Linked into every fuzz target: each C library entry that starts a program fails with EPERM.
 * The program's own definitions take precedence over the C library's for every call made from
 * the program and its static libraries, so a handler that would run `reboot`, a shell command or
 * any device program gets a failure instead, and nothing ever runs on the fuzzing machine. (The
 * sanitizers start their symbolizer with raw system calls, which this does not touch.) Written in
 * C so that the definitions match the C library's declarations exactly. */
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int refuse(void) {
    errno = EPERM;
    return -1;
}

int execve(const char* path, char* const argv[], char* const envp[]) {
    (void)path, (void)argv, (void)envp;
    return refuse();
}
int execv(const char* path, char* const argv[]) {
    (void)path, (void)argv;
    return refuse();
}
int execvp(const char* file, char* const argv[]) {
    (void)file, (void)argv;
    return refuse();
}
int execvpe(const char* file, char* const argv[], char* const envp[]) {
    (void)file, (void)argv, (void)envp;
    return refuse();
}
int execl(const char* path, const char* arg, ...) {
    (void)path, (void)arg;
    return refuse();
}
int execlp(const char* file, const char* arg, ...) {
    (void)file, (void)arg;
    return refuse();
}
int execle(const char* path, const char* arg, ...) {
    (void)path, (void)arg;
    return refuse();
}
int fexecve(int fd, char* const argv[], char* const envp[]) {
    (void)fd, (void)argv, (void)envp;
    return refuse();
}
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    (void)pid, (void)path, (void)actions, (void)attributes, (void)argv, (void)envp;
    return EPERM;
}
int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    (void)pid, (void)file, (void)actions, (void)attributes, (void)argv, (void)envp;
    return EPERM;
}
int system(const char* command) {
    (void)command;
    return refuse();
}
FILE* popen(const char* command, const char* mode) {
    (void)command, (void)mode;
    errno = EPERM;
    return NULL;
}
