// SPDX-License-Identifier: MIT
#include "platform/riff.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace quaver::platform {

namespace {

// Seven frames of 44.1 kHz stereo per write: larger buffers save no time
// worth having, and their pages count in every decoding process.
constexpr std::size_t kWriteBuffer = 32 * 1024;
// The chunk id and the size field, four bytes each. The form type of a RIFF or LIST chunk is not
// counted here, because it belongs to the chunk's data.
constexpr std::int64_t kHeaderBytes = 8;
// The largest value ChunkInfo's 32-bit data_offset and cksize can hold; positions are computed in
// 64 bits and checked against it before they are narrowed.
constexpr std::int64_t kMaxChunkOffset = 0xFFFFFFFFll;

// Assembled byte by byte, so the result does not depend on the host's byte order: 24 08 00 00
// (hex) gives 0x0824, 2084. The casts come before the shifts because p[3] << 24 could overflow a
// signed int.
std::uint32_t get_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_le32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

RiffFile::RiffFile(File f, bool writing) : file_(std::move(f)), writing_(writing) {}

// A failure to flush or close is lost here; a caller that must know calls close() first.
RiffFile::~RiffFile() {
    if (file_.is_open()) close();
}

RiffFile::RiffFile(RiffFile&& other) noexcept
    : file_(std::move(other.file_)), writing_(other.writing_), pending_(std::move(other.pending_)) {}

RiffFile& RiffFile::operator=(RiffFile&& other) noexcept {
    if (this != &other) {
        // The old file is closed before it is replaced, so that its buffered bytes still go to it
        // and not to the new one.
        if (file_.is_open()) close();
        file_ = std::move(other.file_);
        writing_ = other.writing_;
        pending_ = std::move(other.pending_);
    }
    return *this;
}

std::unique_ptr<RiffFile> RiffFile::open_read(const char* path) { return adopt_read(File::open_read(path)); }

std::unique_ptr<RiffFile> RiffFile::adopt_read(File f) {
    if (!f.is_open()) return nullptr;
    return std::unique_ptr<RiffFile>(new RiffFile(std::move(f), false));
}

std::unique_ptr<RiffFile> RiffFile::create_write(const char* path) {
    return adopt_write(File::create_write(path));
}

std::unique_ptr<RiffFile> RiffFile::adopt_write(File f) {
    if (!f.is_open()) return nullptr;
    return std::unique_ptr<RiffFile>(new RiffFile(std::move(f), true));
}

bool RiffFile::flush() {
    if (!file_.is_open()) return false;
    if (pending_.empty()) return true;
    const auto n = pending_.size();
    const bool ok = file_.write(pending_.data(), n) == static_cast<std::int64_t>(n);
    if (!ok) last_error_ = errno != 0 ? errno : ENOSPC;
    // Emptied after a failure too: part of the bytes may already be in the file, and a second
    // flush would repeat them. The failure is therefore reported once, by this call.
    pending_.clear();
    return ok;
}

bool RiffFile::read_exact(std::int64_t pos, void* buf, std::size_t n) {
    return file_.seek(pos, SeekOrigin::Begin) == pos && file_.read(buf, n) == static_cast<std::int64_t>(n);
}

// Moves the file position to the end of what it wrote; ascend() seeks again afterwards.
bool RiffFile::write_at(std::int64_t pos, const void* buf, std::size_t n) {
    return file_.seek(pos, SeekOrigin::Begin) == pos && file_.write(buf, n) == static_cast<std::int64_t>(n);
}

bool RiffFile::descend(ChunkInfo& ck, const ChunkInfo* parent, Descend how) {
    if (!file_.is_open() || !flush()) return false;
    const std::int64_t start = file_.tell();
    if (start < 0) return false;
    std::int64_t end = file_.size();
    // A pipe has no size: its chunks are looked at until it ends (or the
    // parent's stated size is reached).
    if (end < 0 && file_.seekable()) return false;
    if (end < 0) end = INT64_MAX;
    if (parent != nullptr) {
        // The smaller limit wins. A RIFF chunk at offset 0 with size 36 has data_offset 8 and ends
        // at 44, even if the file goes on behind it.
        const std::int64_t parent_end = static_cast<std::int64_t>(parent->data_offset) + parent->cksize;
        if (parent_end < end) end = parent_end;
    }
    const bool form = how != Descend::FindChunk;
    // For the two form searches ck.ckid is ignored on entry, and ck.fccType selects the chunk.
    const std::uint32_t wanted_id = how == Descend::FindRiff   ? kRiffId
                                    : how == Descend::FindList ? kListId
                                                               : ck.ckid;

    std::int64_t pos = start;
    while (pos + kHeaderBytes <= end) {
        unsigned char head[12];
        if (!read_exact(pos, head, kHeaderBytes)) break;
        const std::uint32_t id = get_le32(head);
        const std::uint32_t size = get_le32(head + 4);
        if (id == wanted_id && pos + kHeaderBytes <= kMaxChunkOffset) {
            bool match = true;
            std::uint32_t type = 0;
            if (form) {
                // The form type follows the header just read, so no seek is needed. With size at
                // least 4, the next header lies at or beyond these four bytes, and the walk never
                // has to go back.
                match = size >= 4 && pos + kHeaderBytes + 4 <= end && file_.read(head + 8, 4) == 4 &&
                        (type = get_le32(head + 8)) == ck.fccType;
            }
            if (match) {
                // ck is changed only on a match; after a failed search it still holds what the
                // caller asked for.
                ck.ckid = id;
                ck.cksize = size;
                ck.fccType = type;
                ck.data_offset = static_cast<std::uint32_t>(pos + kHeaderBytes);
                ck.dirty = false;
                const std::int64_t data = pos + kHeaderBytes + (form ? 4 : 0);
                return file_.seek(data, SeekOrigin::Begin) == data;
            }
        }
        // Chunks are padded to even length.
        pos += kHeaderBytes + size + (size & 1u);
    }
    // Not found: leave the position where the search began.
    file_.seek(start, SeekOrigin::Begin);
    return false;
}

// Nested created chunks are left innermost first: the size is measured up to the current position,
// so an outer chunk must be ascended after everything in it is written.
bool RiffFile::ascend(ChunkInfo& ck) {
    if (!file_.is_open()) return false;
    if (!ck.dirty) {
        const std::int64_t past = static_cast<std::int64_t>(ck.data_offset) + ck.cksize + (ck.cksize & 1u);
        return flush() && file_.seek(past, SeekOrigin::Begin) == past;
    }
    // The flush comes before tell(), which does not count bytes still in the buffer.
    if (!writing_ || !flush()) return false;
    const std::int64_t here = file_.tell();
    const std::int64_t length = here - static_cast<std::int64_t>(ck.data_offset);
    // A size the header cannot hold would wrap and lie about the data.
    if (here < 0 || length < 0 || length > kMaxChunkOffset) return false;
    const auto size = static_cast<std::uint32_t>(length);
    if (size != ck.cksize) {
        unsigned char field[4];
        put_le32(field, size);
        // The size field is the four bytes just before the data. It is rewritten only when the
        // provisional size was wrong.
        if (!write_at(static_cast<std::int64_t>(ck.data_offset) - 4, field, 4)) return false;
        ck.cksize = size;
    }
    std::int64_t past = here;
    if (size & 1u) {
        const unsigned char pad = 0;
        // The pad byte is not part of this chunk's size, but a parent ascended later counts it.
        // With data_offset 20 and five bytes of data, it goes to 25 and the next chunk starts at
        // 26.
        if (!write_at(here, &pad, 1)) return false;
        past = here + 1;
    }
    ck.dirty = false;
    return file_.seek(past, SeekOrigin::Begin) == past;
}

bool RiffFile::create_chunk(ChunkInfo& ck, bool riff_form) {
    if (!file_.is_open() || !writing_) return false;
    // A seek by zero flushes the buffer and so yields the true offset of the new header.
    const std::int64_t here = seek(0, SeekOrigin::Current);
    if (here < 0 || here + kHeaderBytes > kMaxChunkOffset) return false;
    if (riff_form && ck.ckid == 0) ck.ckid = kRiffId;
    unsigned char head[12];
    put_le32(head, ck.ckid);
    put_le32(head + 4, ck.cksize);
    std::size_t n = kHeaderBytes;
    if (riff_form) {
        put_le32(head + 8, ck.fccType);
        n += 4;
    }
    if (write(head, n) != static_cast<std::int64_t>(n)) return false;
    // Points before the form type, so that the size ascend() computes includes those four bytes.
    ck.data_offset = static_cast<std::uint32_t>(here + kHeaderBytes);
    ck.dirty = true;
    return true;
}

std::int64_t RiffFile::read(void* buf, std::size_t n) {
    if (!file_.is_open() || writing_) return -1;
    return file_.read(buf, n);
}

std::int64_t RiffFile::write(const void* buf, std::size_t n) {
    if (!file_.is_open() || !writing_ || (buf == nullptr && n != 0)) return -1;
    // Flushing first keeps the bytes in order, also for a large block that bypasses the buffer.
    // With 30000 bytes pending, 4000 more would exceed 32768, so the 30000 go out first.
    if (pending_.size() + n > kWriteBuffer && !flush()) return -1;
    if (n >= kWriteBuffer) {
        const std::int64_t put = file_.write(buf, n);
        if (put != static_cast<std::int64_t>(n)) last_error_ = put < 0 && errno != 0 ? errno : ENOSPC;
        return put;
    }
    // The buffer's full size at once: grown step by step, each step would
    // leave the smaller blocks behind it in the heap, pages the process
    // keeps.
    if (pending_.capacity() < kWriteBuffer) pending_.reserve(kWriteBuffer);
    const auto* p = static_cast<const unsigned char*>(buf);
    pending_.insert(pending_.end(), p, p + n);
    // The bytes may only be buffered at this point; a failure to write them shows up in a later
    // call that flushes.
    return static_cast<std::int64_t>(n);
}

std::int64_t RiffFile::seek(std::int64_t offset, SeekOrigin origin) {
    // Pending bytes belong at the old position, and an offset relative to the current one would
    // otherwise be off by their number.
    if (!file_.is_open() || !flush()) return -1;
    return file_.seek(offset, origin);
}

bool RiffFile::truncate(std::int64_t length) {
    if (!file_.is_open() || !writing_) return false;
    // Whatever is still pending lies behind the cut or could not be written.
    pending_.clear();
    return file_.truncate(length) && file_.seek(length, SeekOrigin::Begin) == length;
}

bool RiffFile::close() {
    if (!file_.is_open()) return false;
    const bool flushed = flush();
    // The file is closed even when the flush failed, and either failure makes the result false.
    const bool closed = file_.close_checked();
    if (!closed) last_error_ = errno;
    return closed && flushed;
}

}  // namespace quaver::platform
