#pragma once
// The files the commands read. "-" is standard input; it and any other input
// that is not a regular file (a pipe, a FIFO, a device) is read once, into a
// temporary file, because the library seeks in its input and asks its size.
#include <string>

namespace quaver::cli {

class Input {
 public:
    // Opens `arg`; on failure error() says why (the system's reason).
    explicit Input(const std::string& arg);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The name for messages: the argument, or "standard input".
    const std::string& shown() const { return shown_; }
    // The file to give the library: the argument or the temporary copy.
    const std::string& path() const { return path_; }
    bool spooled() const { return spool_fd_ >= 0; }

 private:
    bool spool(int fd);

    std::string shown_;
    std::string path_;
    // The temporary copy: removed from its directory as soon as it is made,
    // so that nothing is left behind however the program ends, and opened
    // again through its descriptor's name.
    int spool_fd_ = -1;
    std::string error_;
};

// The text the system gives for errno value `error`.
std::string os_reason(int error);

}  // namespace quaver::cli
