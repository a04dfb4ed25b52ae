// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quaver/export.h"

namespace quaver::platform {

enum class SeekOrigin { Begin, Current, End };

// Bytes that come from somewhere other than an operating-system file: a
// buffer in memory, or a host program's read (and perhaps seek) functions.
class QUAVER_API ByteReader {
 public:
    virtual ~ByteReader();
    // Up to n bytes (fewer whenever fewer are at hand); 0 at the end, -1 on
    // failure, kNotYet when none are at hand but more may come (bytes a host
    // pushes in).
    virtual std::int64_t read(void* buf, std::size_t n) = 0;
    static constexpr std::int64_t kNotYet = -2;
    // Bytes a read gives at once, as far as the reader knows (a host's
    // pushed bytes); SIZE_MAX when it cannot tell.
    virtual std::size_t at_hand() const { return SIZE_MAX; }
    // Whether seek() works at all; a reader that cannot is read once, forward.
    virtual bool can_seek() const { return false; }
    // The new position, -1 on failure.
    virtual std::int64_t seek(std::int64_t offset, SeekOrigin origin);
    // Bytes in all; -1 when unknown.
    virtual std::int64_t size() const { return -1; }
    // Whether the source has failed, so that nothing it gives can be trusted
    // any more (a host's read or seek function gave -1).
    virtual bool failed() const { return false; }
    // After a failed seek that left the bytes read before it intact: lets the
    // source be moved again. False when it cannot be (a failed read is final).
    virtual bool forgive_seek_failure() { return !failed(); }
};

// Move-only owner of an OS file descriptor (or of a ByteReader); closing
// happens at destruction at the latest.
//
// A source that cannot seek (a pipe, a FIFO, a socket, a character device,
// a reader without seek) is read forward through a window of the bytes read
// last, so that moving back a little (to look at a candidate frame header
// and its successor and return) works as in a file; moving back beyond the
// window fails. Such a source has no size.
class QUAVER_API File {
 public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Read-only; other readers and writers may have the file open at the same time.
    static File open_read(const char* path);
    // Creates the file or truncates an existing one; write-only.
    static File create_write(const char* path);
    // An open descriptor to read; closed at the end only when `owned`.
    static File adopt(int fd, bool owned);
    // An open descriptor to write; closed at the end only when `owned`.
    static File adopt_write(int fd, bool owned);
    // Reads through `reader`.
    static File from_reader(std::unique_ptr<ByteReader> reader);
    // Reads `size` bytes at `data`, which the caller keeps alive and unchanged.
    static File from_memory(const void* data, std::size_t size);

    bool is_open() const;
    // Reads until n bytes are in or the file ends; 0 at the end, -1 on failure.
    std::int64_t read(void* buf, std::size_t n);
    // Whatever is at hand, at least one byte unless the file ends (0) or the
    // read fails (-1): a pipe's bytes as they arrive.
    std::int64_t read_some(void* buf, std::size_t n);
    // Bytes written (all of them unless the device refuses), -1 on failure.
    std::int64_t write(const void* buf, std::size_t n);
    // Writes at `offset` without moving the position; several threads may
    // write different parts of one file at once. Bytes written (fewer when
    // the disk is full), -1 on failure (errno says why).
    std::int64_t write_at(std::int64_t offset, const void* buf, std::size_t n);
    // Asks the file system for room for bytes [offset, offset + n) without
    // changing the file's length, ahead of write_at() there: blocks taken at
    // once cost a file system like ext4 less than ones found page by page.
    // A hint only; nothing is written, and a system that cannot do it is fine.
    void reserve(std::int64_t offset, std::size_t n);
    // The new position, -1 on failure (the position is then unchanged).
    std::int64_t seek(std::int64_t offset, SeekOrigin origin);
    std::int64_t tell() const;
    std::int64_t size() const;
    // Cuts (or extends) the file to `length` bytes; the position stays.
    bool truncate(std::int64_t length);
    // Whether the file is a regular one, whose size tells where it ends (a
    // device or a pipe has no size: it may never end).
    bool has_size() const;
    // Whether the position can be moved freely (false: read forward).
    bool seekable() const { return !forward_only_; }
    // A source read forward keeps every byte from `from` on, however far it
    // reads ahead, until hold(-1): a reader may look far ahead and come back.
    // Nothing changes for a file that can seek.
    void hold(std::int64_t from) { hold_ = from; }
    // The same, for whoever drives the reading from outside (a search made
    // again from `from` once more bytes are pushed in); independent of hold().
    void pin(std::int64_t from) { pin_ = from; }
    // Where the bytes the first read or move that found none of them yet
    // (ByteReader::kNotYet; the read came short, the move failed) wanted
    // end, since set_wanted(-1); -1 when none came short so. A search tried
    // again before the source holds them fares no better, and whatever it
    // did after that point is not to be trusted.
    std::int64_t wanted() const { return wanted_; }
    void set_wanted(std::int64_t end) { wanted_ = end; }
    // Whether that read would have taken any byte (read_some): a search
    // that scans as bytes come, rather than one that needs all it asked for.
    bool wanted_some() const { return wanted_some_; }
    // Whether every write goes to the end whatever the position (O_APPEND).
    bool appends() const;
    // The system's reason (errno) for the last failed read, 0 after none.
    int read_error() const { return read_error_; }
    // Whether a read from the source failed, or a host's seek did: every
    // later read and move fails too, so that no search goes on over a gap
    // in the bytes as if they followed one another.
    bool failed() const { return read_failed_ || (reader_ && reader_->failed()); }
    // Lets a source whose seek failed be moved again (the bytes read before
    // the failure were sound); false after a failed read, which is final.
    QUAVER_INTERNAL bool forgive_seek_failure();
    void close();
    // Like close(), but tells whether the system accepted the close (a written
    // file whose close fails may not hold all its data).
    bool close_checked();

 private:
    explicit File(int fd);
    std::int64_t raw_read(void* buf, std::size_t n);
    std::int64_t window_fill(std::size_t want);
    std::int64_t window_read(void* buf, std::size_t n, bool some);
    std::int64_t window_seek(std::int64_t target);
    void move_from(File& other) noexcept;

    int fd_ = -1;
    bool owns_fd_ = true;
    std::unique_ptr<ByteReader> reader_;
    bool forward_only_ = false;
    bool ended_ = false;  // a forward-only source has reported its end
    bool read_failed_ = false;
    int read_error_ = 0;
    // Forward-only sources: bytes [window_start_, window_start_ + window_.size())
    // of the source, and the position inside them.
    std::vector<unsigned char> window_;
    std::int64_t window_start_ = 0;
    std::int64_t pos_ = 0;
    std::int64_t hold_ = -1;
    std::int64_t pin_ = -1;
    std::int64_t wanted_ = -1;
    void want(std::int64_t end, bool some) {
        if (wanted_ >= 0) return;
        wanted_ = end;
        wanted_some_ = some;
    }
    bool wanted_some_ = false;
};

QUAVER_API bool delete_file(const char* path);

// What a name leads to: nothing, a regular file (through any links), or
// something else (a folder, a device, a pipe, a dangling link).
enum class PathKind { missing, regular, other };
QUAVER_API PathKind path_kind(const char* path);
// The name of the file itself that `path` leads to through any links, or
// `path` as it is when it leads to nothing.
QUAVER_API std::string real_file_name(const char* path);
// Puts the file `from` in the place of `to` in one step (both in one file
// system): whoever opens `to` meets the old file or the new one, never
// neither. False, with errno, when it cannot.
QUAVER_API bool replace_file(const char* from, const char* to);

// Faults for tests: every File of the process obeys them while they are set.
// Budgets count bytes over all files from the moment they are set.
struct FileFaults {
    // Reads fail (-1) once this many bytes have been read; -1: never.
    std::int64_t read_budget = -1;
    // Files may grow by this many bytes in all, as on a disk with that much
    // room: the write that crosses the limit puts what fits and fails, while
    // rewriting bytes a file already holds still works; -1: unlimited.
    std::int64_t write_budget = -1;
    // Each system read takes at most this many bytes (0: no limit), so callers
    // meet the short reads of pipes and slow devices.
    std::size_t read_chunk = 0;
};
QUAVER_API void set_file_faults(const FileFaults& faults);
QUAVER_API void clear_file_faults();

// Longest path this platform accepts, the terminating NUL included.
constexpr std::size_t kMaxPath = 4096;

}  // namespace quaver::platform
