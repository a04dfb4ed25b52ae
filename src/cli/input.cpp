#include "cli/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quaver::cli {

std::string os_reason(int error) { return std::strerror(error); }

namespace {

// Closes a descriptor this code opened (never standard input).
class OwnedFd {
 public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ > STDERR_FILENO) ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }

 private:
    int fd_;
};

std::string temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

Input::Input(const std::string& arg) {
    if (arg == "-") {
        shown_ = "standard input";
        spool(STDIN_FILENO);
        return;
    }
    shown_ = arg;
    int fd;
    do {
        fd = ::open(arg.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = os_reason(errno);
        return;
    }
    OwnedFd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error_ = os_reason(errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        error_ = os_reason(EISDIR);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        path_ = arg;
        return;
    }
    // Opened without blocking so that a FIFO without a writer cannot hang the
    // open; reading it blocks as usual. A FIFO whose writer has not opened it
    // yet reads as empty, though, so the copy waits for the writer's first
    // bytes (or its close) first.
    if (S_ISFIFO(st.st_mode)) {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    spool(fd);
}

Input::~Input() {
    if (spool_fd_ >= 0) ::close(spool_fd_);
}

bool Input::spool(int fd) {
    std::string name = temp_dir() + "/quaver-input-XXXXXX";
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    const int out = ::mkostemp(templ.data(), O_CLOEXEC);
    if (out < 0) {
        error_ = "cannot make a temporary copy in " + temp_dir() + ": " + os_reason(errno);
        return false;
    }
    ::unlink(templ.data());
    spool_fd_ = out;
    path_ = "/dev/fd/" + std::to_string(out);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error_ = os_reason(errno);
            return false;
        }
        if (got == 0) break;
        if (!write_all(out, buffer.data(), static_cast<std::size_t>(got))) {
            error_ = "cannot make a temporary copy in " + temp_dir() + ": " + os_reason(errno);
            return false;
        }
    }
    return true;
}

}  // namespace quaver::cli
