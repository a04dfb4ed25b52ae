#include "cli/input.h"

#include <fcntl.h>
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

Input::Input(const std::string& arg, Need need) {
    struct stat st {};
    if (arg == "-") {
        shown_ = "standard input";
        // The descriptor's own name: the library opens it as it opens any
        // file, and a pipe behind it is read as it fills.
        path_ = "/dev/fd/0";
        if (::fstat(STDIN_FILENO, &st) != 0) {
            error_ = os_reason(errno);
            return;
        }
        walkable_ = S_ISREG(st.st_mode);
        if (!walkable_ && need == Need::whole_file) walkable_ = spool(STDIN_FILENO);
        return;
    }
    shown_ = arg;
    path_ = arg;
    // stat, not open: opening a FIFO would wait for its writer here, which
    // the library's open does anyway.
    if (::stat(arg.c_str(), &st) != 0) {
        error_ = os_reason(errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        error_ = os_reason(EISDIR);
        return;
    }
    if (::access(arg.c_str(), R_OK) != 0) {
        error_ = os_reason(errno);
        return;
    }
    walkable_ = S_ISREG(st.st_mode);
    if (walkable_ || need == Need::stream) return;
    // Opened blocking: a FIFO's open waits for its writer, so the copy
    // starts with the writer's first bytes instead of an empty read.
    int fd;
    do {
        fd = ::open(arg.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = os_reason(errno);
        return;
    }
    OwnedFd owned(fd);
    walkable_ = spool(fd);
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
