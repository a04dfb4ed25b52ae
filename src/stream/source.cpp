// SPDX-License-Identifier: MIT
#include "stream/source.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace quaver::stream {

namespace {

// Lets a host's read and seek functions serve as a platform::File, and classifies a source from
// its first bytes. callback_source wraps the functions and the user pointer in a reader that the
// File reads through, and that pointer goes back to the host with each call. The reader keeps no
// position of its own, so reading, seeking and sizing all move the host's.
class CallbackReader final : public platform::ByteReader {
 public:
    CallbackReader(ReadFunction read, SeekFunction seek, void* user) : read_(read), seek_(seek), user_(user) {}
    std::int64_t read(void* buf, std::size_t n) override {
        const std::int64_t got = read_(user_, buf, n);
        // A count beyond the request would mean bytes written past the buffer.
        return got > static_cast<std::int64_t>(n) ? -1 : got;
    }
    bool can_seek() const override { return seek_ != nullptr; }
    std::int64_t seek(std::int64_t offset, platform::SeekOrigin origin) override {
        if (seek_ == nullptr) return -1;
        const int whence = origin == platform::SeekOrigin::Begin     ? SEEK_SET
                           : origin == platform::SeekOrigin::Current ? SEEK_CUR
                                                                     : SEEK_END;
        return seek_(user_, offset, whence);
    }
    std::int64_t size() const override {
        if (seek_ == nullptr) return -1;
        // Sizing goes to the end and back: at 100 of 5000 bytes it returns 5000 and stands at 100
        // again. A failed way back gives -1, as the position is then lost.
        const std::int64_t here = seek_(user_, 0, SEEK_CUR);
        if (here < 0) return -1;
        const std::int64_t end = seek_(user_, 0, SEEK_END);
        if (seek_(user_, here, SEEK_SET) != here) return -1;
        return end;
    }

 private:
    ReadFunction read_;
    SeekFunction seek_;
    void* user_;
};

}  // namespace

platform::File callback_source(ReadFunction read, SeekFunction seek, void* user) {
    if (read == nullptr) return platform::File();
    return platform::File::from_reader(std::make_unique<CallbackReader>(read, seek, user));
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
