// SPDX-License-Identifier: MIT
#pragma once
// Sources of MPEG audio bytes beside files and descriptors (platform::File
// opens those): a host program's read and seek functions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "quaver/export.h"
#include "platform/file.h"
#include "stream/measure.h"

namespace quaver::stream {

// Up to `bytes` bytes into `buffer`; 0 at the end, -1 on failure.
using ReadFunction = std::int64_t (*)(void* user, void* buffer, std::size_t bytes);
// The new position after moving `offset` from `whence` (SEEK_SET, SEEK_CUR,
// SEEK_END); -1 on failure.
using SeekFunction = std::int64_t (*)(void* user, std::int64_t offset, int whence);

// A file that reads through `read`; without `seek` it is read forward only.
// With `seek` the size is asked once, here (SEEK_CUR, SEEK_END, back with
// SEEK_SET); after that the host is moved only with SEEK_SET to places within
// the source. A failure of either function fails the file (File::failed):
// a failed read for good, a failed seek until File::forgive_seek_failure.
QUAVER_API platform::File callback_source(ReadFunction read, SeekFunction seek, void* user);

// Bytes a host pushes in (copied), read forward: a read finds what has been
// pushed and not yet read, and ByteReader::kNotYet once that is used up,
// until end() says no more will come (then 0, the end). What has been read
// is dropped: the File's window keeps what the frame search looks back at.
class QUAVER_API FeedSource final : public platform::ByteReader {
 public:
    std::int64_t read(void* buffer, std::size_t bytes) override;
    std::size_t at_hand() const override { return end_ - taken_; }
    // Appends `size` bytes (may throw std::bad_alloc). Inline: a host may
    // push a byte at a time.
    void push(const void* data, std::size_t size) {
        if (size > room_ - end_) make_room(size);
        if (size != 0) std::memcpy(bytes_.get() + end_, data, size);
        end_ += size;
        pushed_ += static_cast<std::int64_t>(size);
    }
    void end() { ended_ = true; }
    bool ended() const { return ended_; }
    // Bytes pushed in all, since the start of the stream.
    std::int64_t pushed() const { return pushed_; }
    // Room the feed has taken for the bytes that wait.
    std::size_t held_capacity() const { return room_; }

 private:
    void make_room(std::size_t size);
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t room_ = 0;
    std::size_t taken_ = 0;  // bytes [taken_, end_) wait to be read
    std::size_t end_ = 0;
    std::int64_t pushed_ = 0;
    bool ended_ = false;
};

// When a search that began at `from` and ran out of the fed bytes (`pushed`
// of them) of `file` is worth making again: once the bytes it wanted are
// there, and not before those since `from` have grown by a 64th, or by
// half for a search that scans whatever comes, so that a long search (junk,
// a damaged tag) fed in small pieces is made again only so many times.
QUAVER_API std::int64_t retry_point(const platform::File& file, std::int64_t from, std::int64_t pushed);

// What a source in which no Layer III frame was found holds, as far as its
// first megabyte tells (a source read forward tells only while that much is
// still in its window).
QUAVER_API Unplayable classify_source(platform::File& file);

}  // namespace quaver::stream
