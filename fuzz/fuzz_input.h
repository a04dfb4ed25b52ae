// SPDX-License-Identifier: MIT
#pragma once
// What every fuzz target shares: the library opens its sources by name, so
// each input is put into an anonymous in-memory file that a /proc path names;
// and message boxes are silenced (the default one writes to stderr for every
// refused file, which costs more than the decode).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/message_box.h"

namespace quaver::fuzz {

class MemoryFile {
 public:
    MemoryFile() : fd_(::memfd_create("quaver-fuzz", MFD_CLOEXEC)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the contents; the returned name opens them afresh.
    const char* hold(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < size) {
            const ssize_t put = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (put <= 0) std::abort();
            done += static_cast<std::size_t>(put);
        }
        return path_.c_str();
    }

 private:
    int fd_;
    std::string path_;
};

inline void silence_message_boxes() {
    platform::set_message_box_presenter(
        [](const char*, const char*, unsigned) { return static_cast<int>(platform::IDOK); });
}

// Reads little pieces of the input off its front (targets that take options
// from the input, not the file contents).
class Bytes {
 public:
    Bytes(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
    std::uint8_t take() {
        if (left_ == 0) return 0;
        --left_;
        return *p_++;
    }
    const std::uint8_t* take(std::size_t n, std::size_t& got) {
        got = n < left_ ? n : left_;
        const std::uint8_t* at = p_;
        p_ += got;
        left_ -= got;
        return at;
    }
    std::size_t left() const { return left_; }

 private:
    const std::uint8_t* p_;
    std::size_t left_;
};

}  // namespace quaver::fuzz
