#pragma once
// The files the commands read. "-" is standard input. An input that is not a
// regular file (a pipe, a FIFO, a device, standard input) is read by the
// library once, forward, as its bytes arrive; only a regular file can be
// walked for its length before decoding. A command that must read its input
// several times (info, play) asks for a whole file: such an input is then
// copied once into a temporary file.
#include <string>

namespace quaver::cli {

class Input {
 public:
    enum class Need { stream, whole_file };
    // Checks `arg`; on failure error() says why (the system's reason).
    explicit Input(const std::string& arg, Need need = Need::stream);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The name for messages: the argument, or "standard input".
    const std::string& shown() const { return shown_; }
    // The name to give the library.
    const std::string& path() const { return path_; }
    // Whether the input is a regular file, which can be read twice.
    bool walkable() const { return walkable_; }

 private:
    bool spool(int fd);

    std::string shown_;
    std::string path_;
    bool walkable_ = false;
    // The temporary copy: removed from its directory as soon as it is made,
    // so that nothing is left behind however the program ends, and opened
    // again through its descriptor's name.
    int spool_fd_ = -1;
    std::string error_;
};

// The text the system gives for errno value `error`.
std::string os_reason(int error);

}  // namespace quaver::cli
