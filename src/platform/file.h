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
  void close();
  // Like close(), but tells whether the system accepted the close (a written
  // file whose close fails may not hold all its data).
  bool close_checked();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

QUAVER_API bool delete_file(const char* path);

// Longest path this platform accepts, the terminating NUL included.
constexpr std::size_t kMaxPath = 4096;

}  // namespace quaver::platform
