// SPDX-License-Identifier: MIT
#include "stream/source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace quaver::stream {

namespace {

class CallbackReader final : public platform::ByteReader {
 public:
    CallbackReader(ReadFunction read, SeekFunction seek, void* user) : read_(read), seek_(seek), user_(user) {
        if (seek_ == nullptr) return;
        // The size, asked once: the host's position is kept from here on, so
        // that every move the stream makes is one absolute seek (or none).
        const std::int64_t here = seek_(user_, 0, SEEK_CUR);
        const std::int64_t end = here < 0 ? -1 : seek_(user_, 0, SEEK_END);
        // Without the way back, the bytes read next would come from the end.
        if (here < 0 || end < here || seek_(user_, here, SEEK_SET) != here) {
            read_failed_ = true;
            return;
        }
        pos_ = here;
        size_ = end;
    }
    std::int64_t read(void* buf, std::size_t n) override {
        if (failed()) return -1;
        // Past the end the host has nothing to give, and need not be asked.
        if (size_ >= 0 && pos_ >= size_) return 0;
        const std::int64_t got = read_(user_, buf, n);
        // A count beyond the request would mean bytes written past the buffer.
        if (got < 0 || got > static_cast<std::int64_t>(n)) {
            read_failed_ = true;
            return -1;
        }
        pos_ += got;
        return got;
    }
    bool can_seek() const override { return seek_ != nullptr; }
    std::int64_t seek(std::int64_t offset, platform::SeekOrigin origin) override {
        if (seek_ == nullptr || failed()) return -1;
        const std::int64_t base = origin == platform::SeekOrigin::Begin     ? 0
                                  : origin == platform::SeekOrigin::Current ? pos_
                                                                            : size_;
        const std::int64_t target = base + offset;
        if (target < 0) return -1;  // refused here; the host's state is untouched
        if (target == pos_) return pos_;
        // A place past the end reads as the end without the host's help
        // (some hosts refuse to move there).
        if (target > size_) {
            pos_ = target;
            return pos_;
        }
        if (seek_(user_, target, SEEK_SET) != target) {
            seek_failed_ = true;
            return -1;
        }
        pos_ = target;
        return pos_;
    }
    std::int64_t size() const override { return seek_ == nullptr ? -1 : size_; }
    bool failed() const override { return read_failed_ || seek_failed_; }
    bool forgive_seek_failure() override {
        if (read_failed_) return false;
        if (seek_failed_) {
            // Where the host stands after a failed move is unknown: the next
            // move must go to it.
            seek_failed_ = false;
            pos_ = -1;
        }
        return true;
    }

 private:
    ReadFunction read_;
    SeekFunction seek_;
    void* user_;
    std::int64_t pos_ = 0;
    std::int64_t size_ = -1;
    bool read_failed_ = false;
    bool seek_failed_ = false;
};

}  // namespace

platform::File callback_source(ReadFunction read, SeekFunction seek, void* user) {
    if (read == nullptr) return platform::File();
    return platform::File::from_reader(std::make_unique<CallbackReader>(read, seek, user));
}

std::int64_t FeedSource::read(void* buffer, std::size_t bytes) {
    const std::size_t waiting = end_ - taken_;
    if (waiting == 0) return ended_ ? 0 : kNotYet;
    const std::size_t n = std::min(bytes, waiting);
    std::memcpy(buffer, bytes_.get() + taken_, n);
    taken_ += n;
    return static_cast<std::int64_t>(n);
}

void FeedSource::make_room(std::size_t size) {
    // What has been read goes first, so that an endless stream pushed and
    // read in turn holds no more than what waits.
    const std::size_t waiting = end_ - taken_;
    if (waiting + size <= room_) {
        std::memmove(bytes_.get(), bytes_.get() + taken_, waiting);
    } else {
        const std::size_t room = std::max({waiting + size, 2 * room_, std::size_t{4096}});
        auto bigger = std::make_unique<unsigned char[]>(room);
        if (waiting != 0) std::memcpy(bigger.get(), bytes_.get() + taken_, waiting);
        bytes_ = std::move(bigger);
        room_ = room;
    }
    taken_ = 0;
    end_ = waiting;
}

std::int64_t retry_point(const platform::File& file, std::int64_t from, std::int64_t pushed) {
    const std::int64_t behind = pushed - from;
    return std::max({file.wanted(), pushed + 1, pushed + (file.wanted_some() ? behind / 2 : behind / 64)});
}

Unplayable classify_source(platform::File& file) {
    constexpr std::size_t kLook = 1u << 20;
    // The position is left after the bytes read, so a caller reading on must seek again.
    if (file.seek(0, platform::SeekOrigin::Begin) != 0) return Unplayable::None;
    std::vector<std::uint8_t> bytes(kLook);
    const std::int64_t got = file.read(bytes.data(), bytes.size());
    if (got <= 0) return Unplayable::None;
    return classify_unplayable_bytes(bytes.data(), static_cast<std::size_t>(got));
}

}  // namespace quaver::stream
