// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "quaver/export.h"

namespace quaver::platform {

// A four-character code as the little-endian 32-bit id it is on disk.
constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

constexpr std::uint32_t kRiffId = fourcc('R', 'I', 'F', 'F');
constexpr std::uint32_t kListId = fourcc('L', 'I', 'S', 'T');

struct ChunkInfo {
    std::uint32_t ckid = 0;
    std::uint32_t cksize = 0;       // bytes of data (for RIFF/LIST: the form type included)
    std::uint32_t fccType = 0;      // form type of a RIFF or LIST chunk
    std::uint32_t data_offset = 0;  // file offset of the data (after id and size)
    bool dirty = false;             // created here; its size is written on ascend
};

enum class Descend { FindChunk, FindRiff, FindList };

// A RIFF file opened for reading or created for writing.
class QUAVER_API RiffFile {
 public:
    static std::unique_ptr<RiffFile> open_read(const char* path);  // null when not opened
    // Reads a file opened elsewhere (a pipe too), from its current position.
    static std::unique_ptr<RiffFile> adopt_read(File f);              // null when not open
    static std::unique_ptr<RiffFile> create_write(const char* path);  // null when not created
    // Writes to a file opened elsewhere, from its current position.
    static std::unique_ptr<RiffFile> adopt_write(File f);  // null when not open
    // Whether the created chunks' sizes can be written back (a regular file
    // written from where it was, not appended to).
    bool can_rewrite() const { return file_.has_size() && !file_.appends() && file_.tell() >= 0; }
    // The system's reason for the last failure (errno), 0 if unknown.
    int last_error() const { return last_error_; }
    ~RiffFile();
    RiffFile(RiffFile&& other) noexcept;
    RiffFile& operator=(RiffFile&& other) noexcept;
    RiffFile(const RiffFile&) = delete;
    RiffFile& operator=(const RiffFile&) = delete;

    // Finds the next chunk with ck.ckid (FindChunk), or the next RIFF or LIST chunk
    // with form type ck.fccType, from the current position up to the end of
    // `parent` (or of the file). On success the position is at the chunk's data
    // (after the form type for RIFF/LIST) and ck is filled in; false when not found.
    bool descend(ChunkInfo& ck, const ChunkInfo* parent, Descend how);
    // Leaves a chunk: a read one by moving past its data and pad byte; a created one
    // by writing its real size into its header and padding it to even length.
    bool ascend(ChunkInfo& ck);
    // Writes the header of a new chunk (id, ck.cksize as the provisional size, and
    // the form type when riff_form is set); the position is then at the chunk's
    // data. ascend() corrects the size when the data turned out otherwise.
    bool create_chunk(ChunkInfo& ck, bool riff_form);

    std::int64_t read(void* buf, std::size_t n);                // bytes read, -1 on failure
    std::int64_t write(const void* buf, std::size_t n);         // bytes written, -1 on failure
    std::int64_t seek(std::int64_t offset, SeekOrigin origin);  // new position, -1 on failure
    // Writes at `pos` straight to the file, not through the buffer (flush it
    // first), the position unchanged; safe from several threads at once for
    // different parts of the file. Bytes written, -1 on failure (errno says why).
    std::int64_t write_placed(std::int64_t pos, const void* buf, std::size_t n) {
        file_.reserve(pos, n);
        return file_.write_at(pos, buf, n);
    }
    // Hands buffered writes to the system; false on failure.
    bool flush();
    bool close();  // false when flushing or closing failed
    // Cuts the file to `length` bytes (after a failed write, back to the last
    // whole unit of data); the position moves to the new end.
    bool truncate(std::int64_t length);
    // Whether the file is a regular one (not a device or a pipe).
    bool regular() const { return file_.has_size(); }

 private:
    RiffFile(File f, bool writing);
    bool read_exact(std::int64_t pos, void* buf, std::size_t n);
    bool write_at(std::int64_t pos, const void* buf, std::size_t n);

    File file_;
    bool writing_ = false;
    int last_error_ = 0;
    // Writes collect here so that many small writes cost few system calls.
    std::vector<unsigned char> pending_;
};

}  // namespace quaver::platform
