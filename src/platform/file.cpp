// SPDX-License-Identifier: MIT
#include "platform/file.h"

#include <fcntl.h>
#ifdef __linux__
#include <linux/falloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace quaver::platform {

namespace {

// The fault switch. `active` is checked first so that normal runs pay one
// relaxed load per call.
struct FaultState {
    std::atomic<bool> active{false};
    // A negative budget means no limit and zero means used up, so the initial -1 leaves reads
    // alone until a budget is set.
    std::atomic<std::int64_t> read_budget{-1};
    std::atomic<std::int64_t> write_budget{-1};
    // Largest piece a single raw read may ask for; 0 leaves requests at their own size.
    std::atomic<std::size_t> read_chunk{0};
};
// One set of switches for the whole process: files that are read at the same time draw on the same
// read budget.
FaultState faults;

// Takes up to `want` bytes from a budget; -1 when it is used up.
std::int64_t take_budget(std::atomic<std::int64_t>& budget, std::size_t want) {
    std::int64_t left = budget.load();
    for (;;) {
        if (left < 0) return static_cast<std::int64_t>(want);  // unlimited
        if (left == 0) return -1;
        const std::int64_t take = std::min<std::int64_t>(left, static_cast<std::int64_t>(want));
        // A failed exchange loads the current value into `left`, so the loop decides afresh and
        // two threads cannot spend the same bytes. With 10 left and 64 wanted, 10 are granted and
        // the budget drops to 0; the next call gets -1.
        if (budget.compare_exchange_weak(left, left - take)) return take;
    }
}

}  // namespace

void set_file_faults(const FileFaults& f) {
    faults.read_budget = f.read_budget;
    faults.write_budget = f.write_budget;
    faults.read_chunk = f.read_chunk;
    // The limits are consulted only while this is true, so it is stored after them;
    // clear_file_faults goes the other way round.
    faults.active = true;
}

void clear_file_faults() {
    faults.active = false;
    faults.read_budget = -1;
    faults.write_budget = -1;
    faults.read_chunk = 0;
}

static_assert(kMaxPath == PATH_MAX);

ByteReader::~ByteReader() = default;

// A reader that cannot be repositioned need not override this: the default refuses every move.
std::int64_t ByteReader::seek(std::int64_t, SeekOrigin) { return -1; }

namespace {

// A forward-only source keeps at least this much behind its position, so
// that the frame search can step back over the piece it has just scanned.
constexpr std::size_t kWindowHistory = 256 * 1024;
// And drops nothing while the source has given less than this: what a
// decoder that found no frame looks at to say what the bytes are.
constexpr std::int64_t kWindowKeptStart = 1024 * 1024;
// Smallest request made of a descriptor, so that many small reads by a caller do not each cost a
// system call.
constexpr std::size_t kWindowFill = 64 * 1024;

// Reads a block of memory without copying it: the caller's bytes must stay in place for as long as
// a File holds this reader.
class MemoryReader final : public ByteReader {
 public:
    MemoryReader(const void* data, std::size_t size)
        : data_(static_cast<const unsigned char*>(data)), size_(static_cast<std::int64_t>(size)) {}
    std::int64_t read(void* buf, std::size_t n) override {
        // The position may lie past the end after a seek; the difference is then negative and the
        // read reports the end.
        const std::int64_t take = std::min<std::int64_t>(static_cast<std::int64_t>(n), size_ - pos_);
        if (take <= 0) return 0;
        std::memcpy(buf, data_ + pos_, static_cast<std::size_t>(take));
        pos_ += take;
        return take;
    }
    bool can_seek() const override { return true; }
    std::int64_t seek(std::int64_t offset, SeekOrigin origin) override {
        const std::int64_t base = origin == SeekOrigin::Begin     ? 0
                                  : origin == SeekOrigin::Current ? pos_
                                                                  : size_;
        // Only positions before the start are refused. With 100 bytes, End plus 20 gives position
        // 120, and the next read returns 0.
        const std::int64_t to = base + offset;
        if (to < 0) return -1;
        pos_ = to;
        return pos_;
    }
    std::int64_t size() const override { return size_; }

 private:
    const unsigned char* data_;
    std::int64_t size_;
    std::int64_t pos_ = 0;
};

}  // namespace

File::File(int fd) : fd_(fd) {
    // Only a regular file or a block device can be repositioned reliably; a
    // character device such as /dev/zero accepts lseek and ignores it.
    struct stat st {};
    // A descriptor whose kind cannot be found out counts as forward-only too, since reading
    // through the window needs nothing but plain reads.
    forward_only_ = ::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

File::~File() { close(); }

// Overwrites fd_ without closing it, so a target that holds a descriptor must be closed first. The
// source is left with fd_ -1 and no reader, which makes it count as not open and its destructor do
// nothing to the descriptor. The window has to travel with window_start_ and pos_, which say what
// its bytes are.
void File::move_from(File& other) noexcept {
    fd_ = std::exchange(other.fd_, -1);
    owns_fd_ = other.owns_fd_;
    reader_ = std::move(other.reader_);
    forward_only_ = other.forward_only_;
    ended_ = other.ended_;
    read_failed_ = other.read_failed_;
    read_error_ = other.read_error_;
    window_ = std::move(other.window_);
    window_start_ = other.window_start_;
    pos_ = other.pos_;
    hold_ = other.hold_;
    pin_ = other.pin_;
    wanted_ = other.wanted_;
    wanted_some_ = other.wanted_some_;
}

File::File(File&& other) noexcept { move_from(other); }

File& File::operator=(File&& other) noexcept {
    // Moving a File onto itself would otherwise close the very descriptor it is meant to keep.
    if (this != &other) {
        close();
        move_from(other);
    }
    return *this;
}

File File::open_read(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return File();
    }
    int fd;
    // A FIFO without a writer makes this wait until one connects, as a
    // reader of a FIFO expects.
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return File();
    // A directory opens fine for reading on POSIX but is no file to decode.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        // Set after the close, which may itself change errno.
        errno = EISDIR;
        return File();
    }
    return File(fd);
}

File File::create_write(const char* path) {
    if (path == nullptr) return File();
    int fd;
    do {
        // An existing file loses its contents here, at opening, not at the first write.
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return File();
    // Written files keep the system's own idea of moving (a pipe refuses it).
    File f(fd);
    f.forward_only_ = false;
    return f;
}

// With `owned` false the descriptor stays the caller's: close() forgets it without closing it. A
// negative descriptor gives a File that is not open.
File File::adopt(int fd, bool owned) {
    if (fd < 0) return File();
    File f(fd);
    f.owns_fd_ = owned;
    return f;
}

File File::adopt_write(int fd, bool owned) {
    File f = adopt(fd, owned);
    f.forward_only_ = false;
    return f;
}

// On Linux a descriptor with O_APPEND writes at the end even through pwrite, so write_at cannot
// patch earlier bytes of such a file.
bool File::appends() const {
    if (fd_ < 0) return false;
    const int flags = ::fcntl(fd_, F_GETFL);
    return flags >= 0 && (flags & O_APPEND) != 0;
}

File File::from_reader(std::unique_ptr<ByteReader> reader) {
    File f;
    if (!reader) return f;
    // Asked before the move below, which leaves `reader` empty.
    f.forward_only_ = !reader->can_seek();
    f.reader_ = std::move(reader);
    return f;
}

File File::from_memory(const void* data, std::size_t size) {
    // A null pointer with size 0 is valid and gives an open, empty file.
    if (data == nullptr && size != 0) return File();
    return from_reader(std::make_unique<MemoryReader>(data, size));
}

bool File::is_open() const { return fd_ >= 0 || reader_ != nullptr; }

// One read from the reader or descriptor, behind both the direct and the windowed path; it may
// return fewer bytes than wanted, and 0 at the end. Once the File has failed, the source is not
// asked again and errno is set from the stored error each time.
std::int64_t File::raw_read(void* buf, std::size_t want) {
    if (failed()) {
        if (read_error_ == 0) read_error_ = EIO;
        errno = read_error_;
        return -1;
    }
    if (faults.active.load(std::memory_order_relaxed)) {
        // The budget is charged with the bytes asked for, not those received, so the piece size is
        // applied first. With pieces of 100 and a budget of 250, requests of 4096 go out as 100,
        // 100 and 50, and the fourth fails with EIO.
        if (const std::size_t chunk = faults.read_chunk.load()) want = std::min(want, chunk);
        const std::int64_t allowed = take_budget(faults.read_budget, want);
        if (allowed < 0) {
            read_failed_ = true;
            read_error_ = EIO;
            errno = EIO;
            return -1;
        }
        want = static_cast<std::size_t>(allowed);
    }
    for (;;) {
        const std::int64_t got = reader_ ? reader_->read(buf, want) : ::read(fd_, buf, want);
        if (got < 0 && !reader_ && errno == EINTR) continue;
        // Returned ahead of the failure test, so a reader that merely has nothing yet leaves
        // read_failed_ clear and can be asked again.
        if (got == ByteReader::kNotYet && reader_) return got;
        if (got < 0) {
            read_failed_ = true;
            read_error_ = reader_ ? EIO : errno;
        }
        return got;
    }
}

// Appends one raw read to the window and leaves pos_ alone. Throughout, window_[i] is the source's
// byte number window_start_ + i.
std::int64_t File::window_fill(std::size_t want) {
    // The end is remembered, so a source that has once reported it is not read again.
    if (ended_) return 0;
    // Old bytes go once the window has grown, keeping the history behind the
    // position (and everything while the source is young).
    const std::int64_t behind = pos_ - window_start_;
    // Waiting for twice the history keeps the erase, which shifts all remaining bytes, from
    // running on every fill. With the window starting at 0 and both its end and the position at
    // 1,600,000, 1,337,856 bytes go and 262,144 stay behind the position.
    if (window_start_ + static_cast<std::int64_t>(window_.size()) > kWindowKeptStart &&
        behind > static_cast<std::int64_t>(2 * kWindowHistory)) {
        std::size_t drop = static_cast<std::size_t>(behind) - kWindowHistory;
        // hold_ and pin_ are source positions whose bytes must stay, negative when unset; each can
        // only lower the drop. With the window starting at 1,000 and 5,000 bytes to go, a hold at
        // 3,000 lets only 2,000 go.
        for (const std::int64_t keep : {hold_, pin_})
            if (keep >= 0) drop = static_cast<std::size_t>(std::clamp<std::int64_t>(keep - window_start_, 0, static_cast<std::int64_t>(drop)));
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
        window_start_ += static_cast<std::int64_t>(drop);
    }
    const std::size_t at = window_.size();
    want = std::max(want, kWindowFill);
    // No room is made (and zeroed) for more than the reader has.
    if (reader_) want = std::min(want, std::max<std::size_t>(reader_->at_hand(), 1));
    window_.resize(at + want);
    const std::int64_t got = raw_read(window_.data() + at, want);
    // Cuts the window back to the bytes that really came; after a failure it has its former length
    // again.
    window_.resize(at + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    // Not the end: the bytes have not come yet.
    if (got == ByteReader::kNotYet) return got;
    if (got == 0) ended_ = true;
    return got;
}

// Copies out of the window and refills it whenever pos_ reaches its end. With `some` it returns
// after the first piece, otherwise it goes on until `n` bytes, the end, or a source that has
// nothing yet.
std::int64_t File::window_read(void* buf, std::size_t n, bool some) {
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        // Worked out anew each round, since window_fill may both drop bytes at the front and add
        // them at the back.
        const std::int64_t end = window_start_ + static_cast<std::int64_t>(window_.size());
        if (pos_ < end) {
            const std::size_t take = std::min<std::size_t>(n - done, static_cast<std::size_t>(end - pos_));
            std::memcpy(p + done, window_.data() + (pos_ - window_start_), take);
            pos_ += static_cast<std::int64_t>(take);
            done += take;
            if (some) break;
            continue;
        }
        const std::int64_t got = window_fill(n - done);
        if (got == ByteReader::kNotYet) {
            // Notes the source position that must be reached before more can be delivered: at 500
            // with 150 bytes missing that is 650, or 501 with `some`. The bytes copied so far are
            // still returned, so a short count alone does not mean the end.
            want(pos_ + static_cast<std::int64_t>(some ? 1 : n - done), some);
            break;
        }
        if (got < 0) return -1;
        if (got == 0) break;
    }
    return static_cast<std::int64_t>(done);
}

// Going back works only as far as the window still reaches; going forward reads and keeps the
// bytes on the way.
std::int64_t File::window_seek(std::int64_t target) {
    if (target < window_start_) {
        errno = ESPIPE;
        return -1;
    }
    while (target > window_start_ + static_cast<std::int64_t>(window_.size())) {
        // Moving forward reads the bytes in between.
        const std::int64_t end = window_start_ + static_cast<std::int64_t>(window_.size());
        // Moving the position along lets window_fill treat skipped bytes as history and drop them;
        // otherwise a long skip would be held in memory whole. A seek cut short leaves the
        // position here, and repeating it carries on from this point.
        pos_ = end;
        const std::int64_t got =
            window_fill(static_cast<std::size_t>(std::min<std::int64_t>(target - end, 1 << 20)));
        if (got == ByteReader::kNotYet) want(target, false);
        if (got <= 0) return -1;
    }
    pos_ = target;
    return pos_;
}

std::int64_t File::read(void* buf, std::size_t n) {
    if (!is_open() || (buf == nullptr && n != 0)) return -1;
    if (forward_only_) return window_read(buf, n, false);
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const std::int64_t got = raw_read(p + done, n - done);
        // A failure is reported as -1 even when earlier rounds have already filled part of the
        // buffer.
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t File::read_some(void* buf, std::size_t n) {
    if (!is_open() || (buf == nullptr && n != 0)) return -1;
    if (n == 0) return 0;
    if (forward_only_) return window_read(buf, n, true);
    return raw_read(buf, n);
}

// Under the fault settings: how many of `want` bytes written at `at` fit the
// write budget. As on a full disk, only bytes that make the file longer need
// space: rewriting what it already holds still works.
static std::size_t room_for(int fd, off_t at, std::size_t want) {
    struct stat st {};
    // Where the position is unknown, as with a pipe, nothing counts as inside the file and every
    // byte is charged to the budget.
    const std::int64_t inside =
        at >= 0 && ::fstat(fd, &st) == 0 ? std::max<std::int64_t>(0, st.st_size - at) : 0;
    if (static_cast<std::int64_t>(want) <= inside) return want;
    // With a file of 1,000 bytes, 300 bytes written at 900 overwrite 100 and need 200 more; if the
    // budget holds 50, the answer is 150.
    const std::int64_t extra = take_budget(faults.write_budget, want - static_cast<std::size_t>(inside));
    return static_cast<std::size_t>(inside + std::max<std::int64_t>(extra, 0));
}

// An error gives -1 even when earlier rounds have written bytes; write_at returns the count of
// those bytes instead.
std::int64_t File::write(const void* buf, std::size_t n) {
    if (fd_ < 0 || reader_ || (buf == nullptr && n != 0)) return -1;
    const auto* p = static_cast<const unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        std::size_t want = n - done;
        if (faults.active.load(std::memory_order_relaxed)) {
            want = room_for(fd_, ::lseek(fd_, 0, SEEK_CUR), want);
            if (want == 0) {
                errno = ENOSPC;
                return -1;
            }
        }
        const ssize_t put = ::write(fd_, p + done, want);
        if (put < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (put == 0) break;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t File::write_at(std::int64_t offset, const void* buf, std::size_t n) {
    if (fd_ < 0 || reader_ || offset < 0 || (buf == nullptr && n != 0)) return -1;
    const auto* p = static_cast<const unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        std::size_t want = n - done;
        // Each round names its own offset, as pwrite does not move the descriptor's position; a
        // sequential write() carries on where it was.
        const auto at = static_cast<off_t>(offset + static_cast<std::int64_t>(done));
        if (faults.active.load(std::memory_order_relaxed)) {
            want = room_for(fd_, at, want);
            if (want == 0) {
                errno = ENOSPC;
                return done > 0 ? static_cast<std::int64_t>(done) : -1;
            }
        }
        const ssize_t put = ::pwrite(fd_, p + done, want, at);
        if (put < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (put == 0) break;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<std::int64_t>(done);
}

// Only a hint: disk space is set aside without changing the file's size, and where the system or
// file system cannot do it nothing happens.
void File::reserve(std::int64_t offset, std::size_t n) {
    if (fd_ < 0 || reader_ || offset < 0 || n == 0) return;
#ifdef FALLOC_FL_KEEP_SIZE
    const int saved = errno;
    int rc;
    do {
        rc = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(n));
    } while (rc != 0 && errno == EINTR);
    // Failure here is not reported, so the caller's errno must not show a trace of it.
    errno = saved;
#endif
}

std::int64_t File::seek(std::int64_t offset, SeekOrigin origin) {
    if (!is_open() || failed()) return -1;
    if (forward_only_) {
        // The end of a forward-only source is not known until it has been read.
        if (origin == SeekOrigin::End) return -1;
        return window_seek(origin == SeekOrigin::Begin ? offset : pos_ + offset);
    }
    if (reader_) return reader_->seek(offset, origin);
    int whence = SEEK_SET;
    if (origin == SeekOrigin::Current) whence = SEEK_CUR;
    if (origin == SeekOrigin::End) whence = SEEK_END;
    const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

std::int64_t File::tell() const {
    if (!is_open() || failed()) return -1;
    // The descriptor itself may be further on, because the window reads ahead; pos_ is what the
    // caller has consumed.
    if (forward_only_) return pos_;
    if (reader_) return reader_->seek(0, SeekOrigin::Current);
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

std::int64_t File::size() const {
    if (!is_open() || forward_only_) return -1;
    if (reader_) return reader_->size();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// A length beyond the present end extends the file with zeros. The file position does not move
// either way.
bool File::truncate(std::int64_t length) {
    if (fd_ < 0 || reader_ || length < 0) return false;
    int rc;
    do {
        rc = ::ftruncate(fd_, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Only a failed move can be forgiven, never a failed read. A failed lseek leaves no mark in this
// object, so without a reader there is nothing to undo.
bool File::forgive_seek_failure() {
    if (read_failed_) return false;
    if (!reader_) return true;
    const bool ok = reader_->forgive_seek_failure();
    // raw_read stores EIO here when called in the failed state, so the code has to go together
    // with that state.
    if (ok) read_error_ = 0;
    return ok;
}

// Stricter than size(): a block device can be repositioned, but fstat does not give its length, so
// only regular files count among descriptors.
bool File::has_size() const {
    if (reader_) return !forward_only_ && reader_->size() >= 0;
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

void File::close() {
    reader_.reset();
    window_.clear();
    // clear() alone would keep the memory, which can exceed a megabyte.
    window_.shrink_to_fit();
    if (fd_ >= 0) {
        if (owns_fd_) ::close(fd_);
        fd_ = -1;
    }
}

// For written files: some file systems report a failed write only when the descriptor is closed,
// and close() ignores that result.
bool File::close_checked() {
    if (reader_) {
        close();
        return true;
    }
    if (fd_ < 0) return false;
    if (!owns_fd_) {
        fd_ = -1;
        return true;
    }
    // fd_ is reset before the result is known, so the destructor cannot close the same number
    // again after another file has been given it.
    const int rc = ::close(std::exchange(fd_, -1));
    // After EINTR the descriptor is gone on this platform; the data may still be fine.
    return rc == 0 || errno == EINTR;
}

bool delete_file(const char* path) { return path != nullptr && ::unlink(path) == 0; }

PathKind path_kind(const char* path) {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0) {
        // A link that leads nowhere is still something in the way.
        return path != nullptr && ::lstat(path, &st) == 0 ? PathKind::other : PathKind::missing;
    }
    // stat follows links, so a link to a regular file counts as regular.
    return S_ISREG(st.st_mode) ? PathKind::regular : PathKind::other;
}

std::string real_file_name(const char* path) {
    if (path == nullptr) return {};
    // realpath allocates the result with malloc, hence free as the deleter. A path that does not
    // resolve, such as a file yet to be created, comes back as given.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path, nullptr), &std::free);
    return real ? std::string(real.get()) : std::string(path);
}

// rename puts the new file in place of an existing one in a single step, but fails when the two
// paths lie on different file systems.
bool replace_file(const char* from, const char* to) {
    return from != nullptr && to != nullptr && std::rename(from, to) == 0;
}

}  // namespace quaver::platform
