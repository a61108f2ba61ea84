// Upload throughput of the request intake: a multipart body with one large file part is piped
// into the intake (the webcgi_echo test program: real intake, echo routes), against `cat` piping
// the same body into a file in the same directory. Reports wall time, MB/s and peak memory.
//
//   build/bin/upload_bench [megabytes]     (default 256)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Wall seconds from before the forks until both children are reaped; peak_kib is the target's
// ru_maxrss only, which Linux reports in KiB; status is the target's exit code, or -1 if it did
// not exit normally.
struct run_figures {
    double seconds;
    long peak_kib;
    int status;
};

// Runs `cat body | argv...` with the environment given; stdout of the target goes to `out_path`.
run_figures run_piped(const std::string& body, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env, const std::string& out_path) {
    // Both children inherit both pipe ends. The parent has to close its copies as well, or the
    // write end stays open and the target never reads end of file.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::exit(1);
    auto start = std::chrono::steady_clock::now();
    pid_t feeder = fork();
    if (feeder == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // body is the path of the body file, not its content; cat streams that file into the pipe.
        execlp("cat", "cat", body.c_str(), nullptr);
        _exit(127);
    }
    pid_t target = fork();
    if (target == 0) {
        dup2(pipe_fds[0], 0);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // The target's stdout goes to a file, so an echoed answer stays out of the printed report.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // The child's environment is exactly env; nothing of this process's environment is passed
        // on.
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    int status = 0;
    struct rusage usage {};
    // wait4 collects the target's resource use; the feeder is reaped after it.
    wait4(target, &status, 0, &usage);
    waitpid(feeder, nullptr, 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

int main(int argc, char** argv) {
    long megabytes = argc > 1 ? std::atol(argv[1]) : 256;
    char dir_template[] = "/tmp/uploadbench.XXXXXX";
    std::string root = mkdtemp(dir_template);
    // The intake is expected to place the file part under NVR_ROOT/tmp, which is where landed
    // looks for big.bin.
    mkdir((root + "/tmp").c_str(), 0755);
    std::string body = root + "/body";

    const std::string boundary = "------------------------d74496d66958873e";
    FILE* out = std::fopen(body.c_str(), "wb");
    std::fprintf(out, "--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n", boundary.c_str());
    std::vector<char> block(1 << 20);
    // The same 1 MiB block is written megabytes times, so the default 256 gives 268435456 bytes of
    // file data between the part headers and the closing boundary.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 7));
    for (long i = 0; i < megabytes; ++i) std::fwrite(block.data(), 1, block.size(), out);
    std::fprintf(out, "\r\n--%s--\r\n", boundary.c_str());
    std::fclose(out);
    struct stat st {};
    // st_size becomes CONTENT_LENGTH and covers the headers and boundary lines too, so it is a
    // little more than megabytes MiB.
    stat(body.c_str(), &st);

    std::vector<std::string> env = {
        "NVR_ROOT=" + root, "REQUEST_METHOD=POST", "PATH_INFO=/1008",
        "CONTENT_TYPE=multipart/form-data; boundary=" + boundary,
        "CONTENT_LENGTH=" + std::to_string(st.st_size), "PATH=/usr/bin:/bin"};
    // cat with no arguments copies its stdin, so it gives the plain pipe-to-file figure. Its copy
    // is removed before the intake runs.
    run_figures cat = run_piped(body, {"cat"}, {"PATH=/usr/bin:/bin"}, root + "/tmp/copy");
    unlink((root + "/tmp/copy").c_str());
    run_figures intake = run_piped(body, {std::string(NVR_BIN_DIR) + "/webcgi_echo"}, env,
                                   root + "/answer");
    struct stat moved {};
    // The landed file must hold exactly the file data, without any multipart framing; for 256 that
    // is 268435456 bytes.
    bool landed = stat((root + "/tmp/big.bin").c_str(), &moved) == 0 &&
                  moved.st_size == megabytes * (1L << 20);

    // Rates use the whole body size, framing included.
    double mb = static_cast<double>(st.st_size) / (1 << 20);
    std::printf("body              %.0f MiB\n", mb);
    std::printf("cat  | cat > file %6.2f s  %7.1f MiB/s  peak %5ld KiB\n", cat.seconds,
                mb / cat.seconds, cat.peak_kib);
    std::printf("cat  | intake     %6.2f s  %7.1f MiB/s  peak %5ld KiB  (%s)\n", intake.seconds,
                mb / intake.seconds, intake.peak_kib, landed ? "file complete" : "FILE WRONG");
    // A value above 1 means the intake finished faster than cat.
    std::printf("intake / cat throughput: %.2f\n", cat.seconds / intake.seconds);
    std::string cleanup = "rm -rf " + root;
    // Exits 0 only when removing the root succeeds and the file landed with the right size.
    return std::system(cleanup.c_str()) == 0 && landed ? 0 : 1;
}
