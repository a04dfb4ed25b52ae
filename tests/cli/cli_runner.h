// SPDX-License-Identifier: MIT
#pragma once
// Runs the built quaver program as a child process, its output captured.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace quaver::test {

struct CliResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// The lines of a program's output, without their line ends.
inline std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> v;
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t nl = s.find('\n', at);
        v.push_back(s.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return v;
}

inline std::string slurp(const std::string& path) {
    const auto bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

class Process {
 public:
    // Starts quaver with `args`, stdin read from the file `in`, stdout and
    // stderr going to files in `dir` (stderr to `err_fd` instead when given).
    Process(const std::vector<std::string>& args, const std::string& dir, const std::string& in = "/dev/null",
            int err_fd = -1)
        : out_path_(dir + "/stdout.txt"), err_path_(dir + "/stderr.txt") {
        start(args, in, -1, err_fd);
    }
    // The same with standard input read from the descriptor `in_fd`.
    Process(const std::vector<std::string>& args, const std::string& dir, int in_fd)
        : out_path_(dir + "/stdout.txt"), err_path_(dir + "/stderr.txt") {
        start(args, {}, in_fd, -1);
    }
    // Standard output to a descriptor of the caller's (a pipe, a terminal),
    // standard input from /dev/null, standard error to a file in `dir`.
    struct StdoutTo {
        int fd;
    };
    Process(const std::vector<std::string>& args, const std::string& dir, StdoutTo out)
        : out_path_(dir + "/stdout.txt"), err_path_(dir + "/stderr.txt") {
        start(args, "/dev/null", -1, -1, out.fd);
    }
    ~Process() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& out_path() const { return out_path_; }
    const std::string& err_path() const { return err_path_; }
    // True once the program has ended (without waiting for it).
    bool ended() {
        if (reaped_) return true;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
        record(st);
        return true;
    }
    // Stops the program where it is (SIGSTOP): true once it is stopped,
    // false when it had ended before.
    bool pause() {
        if (reaped_ || ::kill(pid_, SIGSTOP) != 0) return false;
        int st = 0;
        if (::waitpid(pid_, &st, WUNTRACED) != pid_) return false;
        if (WIFSTOPPED(st)) return true;
        record(st);
        return false;
    }
    // Lets a paused program go on; signals sent meanwhile arrive now.
    void resume() { ::kill(pid_, SIGCONT); }
    CliResult wait() {
        if (!reaped_) {
            int st = 0;
            ::waitpid(pid_, &st, 0);
            record(st);
        }
        return {status_, slurp(out_path_), slurp(err_path_)};
    }

 private:
    void start(const std::vector<std::string>& args, const std::string& in, int in_fd, int err_fd,
               int out_fd = -1) {
        std::vector<std::string> all = {QUAVER_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
        if (out_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        if (err_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    void record(int st) {
        reaped_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    std::string out_path_, err_path_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

// Runs quaver with `args` to its end, standard input read from `in`.
inline CliResult run_quaver(const std::vector<std::string>& args, const std::string& in = "/dev/null") {
    Process p(args, scratch_dir(), in);
    if (p.pid() <= 0) return {};
    return p.wait();
}

// Runs quaver with `args`, its standard input the read end of a pipe whose
// write end `feed` gets (and the runner closes after it); to its end. A
// feeder whose reader has gone sees its writes fail with EPIPE.
// Its standard output and error go to files in `dir`.
inline CliResult run_quaver_fed(const std::vector<std::string>& args, const std::function<void(int)>& feed,
                                const std::string& dir = scratch_dir()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    Process p(args, dir, fds[0]);
    ::close(fds[0]);
    if (p.pid() > 0) feed(fds[1]);
    ::close(fds[1]);
    ::sigaction(SIGPIPE, &previous, nullptr);
    if (p.pid() <= 0) return {};
    return p.wait();
}

// Writes all of `bytes` to `fd`; false when the reader has gone.
inline bool write_all(int fd, const std::uint8_t* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, bytes, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace quaver::test
