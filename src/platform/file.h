#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/export.h"

namespace quaver::platform {

enum class SeekOrigin { Begin, Current, End };

// Move-only owner of an OS file descriptor; closing happens at destruction at the latest.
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

  bool is_open() const;
  // Reads until n bytes are in or the file ends; 0 at the end, -1 on failure.
  std::int64_t read(void* buf, std::size_t n);
  // Bytes written (all of them unless the device refuses), -1 on failure.
  std::int64_t write(const void* buf, std::size_t n);
  // The new position, -1 on failure (the position is then unchanged).
  std::int64_t seek(std::int64_t offset, SeekOrigin origin);
  std::int64_t tell() const;
  std::int64_t size() const;
  // Cuts (or extends) the file to `length` bytes; the position stays.
  bool truncate(std::int64_t length);
  // Whether the file is a regular one, whose size tells where it ends (a
  // device or a pipe has no size: it may never end).
  bool has_size() const;
  void close();
  // Like close(), but tells whether the system accepted the close (a written
  // file whose close fails may not hold all its data).
  bool close_checked();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

QUAVER_API bool delete_file(const char* path);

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
