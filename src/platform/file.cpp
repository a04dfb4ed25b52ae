#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <utility>

namespace quaver::platform {

namespace {

// The fault switch. `active` is checked first so that normal runs pay one
// relaxed load per call.
struct FaultState {
  std::atomic<bool> active{false};
  std::atomic<std::int64_t> read_budget{-1};
  std::atomic<std::int64_t> write_budget{-1};
  std::atomic<std::size_t> read_chunk{0};
};
FaultState faults;

// Takes up to `want` bytes from a budget; -1 when it is used up.
std::int64_t take_budget(std::atomic<std::int64_t>& budget, std::size_t want) {
  std::int64_t left = budget.load();
  for (;;) {
    if (left < 0) return static_cast<std::int64_t>(want);  // unlimited
    if (left == 0) return -1;
    const std::int64_t take = std::min<std::int64_t>(left, static_cast<std::int64_t>(want));
    if (budget.compare_exchange_weak(left, left - take)) return take;
  }
}

}  // namespace

void set_file_faults(const FileFaults& f) {
  faults.read_budget = f.read_budget;
  faults.write_budget = f.write_budget;
  faults.read_chunk = f.read_chunk;
  faults.active = true;
}

void clear_file_faults() {
  faults.active = false;
  faults.read_budget = -1;
  faults.write_budget = -1;
  faults.read_chunk = 0;
}

static_assert(kMaxPath == PATH_MAX);

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File File::open_read(const char* path) {
  if (path == nullptr) return File();
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return File();
  // A directory opens fine for reading on POSIX but is no file to decode.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return File();
  }
  return File(fd);
}

File File::create_write(const char* path) {
  if (path == nullptr) return File();
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? File() : File(fd);
}

bool File::is_open() const { return fd_ >= 0; }

std::int64_t File::read(void* buf, std::size_t n) {
  if (fd_ < 0 || (buf == nullptr && n != 0)) return -1;
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    std::size_t want = n - done;
    if (faults.active.load(std::memory_order_relaxed)) {
      if (const std::size_t chunk = faults.read_chunk.load()) want = std::min(want, chunk);
      const std::int64_t allowed = take_budget(faults.read_budget, want);
      if (allowed < 0) {
        errno = EIO;
        return -1;
      }
      want = static_cast<std::size_t>(allowed);
    }
    const ssize_t got = ::read(fd_, p + done, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t File::write(const void* buf, std::size_t n) {
  if (fd_ < 0 || (buf == nullptr && n != 0)) return -1;
  const auto* p = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    std::size_t want = n - done;
    if (faults.active.load(std::memory_order_relaxed)) {
      // As on a full disk, only bytes that make the file longer need space:
      // rewriting what it already holds still works.
      struct stat st {};
      const off_t at = ::lseek(fd_, 0, SEEK_CUR);
      const std::int64_t inside =
          at >= 0 && ::fstat(fd_, &st) == 0 ? std::max<std::int64_t>(0, st.st_size - at) : 0;
      std::int64_t allowed = static_cast<std::int64_t>(want);
      if (allowed > inside) {
        const std::int64_t extra = take_budget(faults.write_budget, want - static_cast<std::size_t>(inside));
        allowed = inside + std::max<std::int64_t>(extra, 0);
      }
      if (allowed == 0) {
        errno = ENOSPC;
        return -1;
      }
      want = static_cast<std::size_t>(allowed);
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

std::int64_t File::seek(std::int64_t offset, SeekOrigin origin) {
  if (fd_ < 0) return -1;
  int whence = SEEK_SET;
  if (origin == SeekOrigin::Current) whence = SEEK_CUR;
  if (origin == SeekOrigin::End) whence = SEEK_END;
  const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

std::int64_t File::tell() const {
  if (fd_ < 0) return -1;
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

std::int64_t File::size() const {
  if (fd_ < 0) return -1;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool File::truncate(std::int64_t length) {
  if (fd_ < 0 || length < 0) return false;
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::has_size() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool File::close_checked() {
  if (fd_ < 0) return false;
  const int rc = ::close(std::exchange(fd_, -1));
  // After EINTR the descriptor is gone on this platform; the data may still be fine.
  return rc == 0 || errno == EINTR;
}

bool delete_file(const char* path) { return path != nullptr && ::unlink(path) == 0; }

}  // namespace quaver::platform
