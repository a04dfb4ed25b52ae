// SPDX-License-Identifier: MIT
#include "platform/file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using quaver::platform::delete_file;
using quaver::platform::File;
using quaver::platform::SeekOrigin;

// A scratch file holding the bytes 0, 1, ..., n-1.
std::string make_counting_file(std::size_t n) {
  const std::string path = quaver::test::scratch_dir() + "/counting.bin";
  File f = File::create_write(path.c_str());
  EXPECT_TRUE(f.is_open());
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(i);
    EXPECT_EQ(f.write(&b, 1), 1);
  }
  EXPECT_TRUE(f.close_checked());
  return path;
}

TEST(File, ReadsCountsAndStopsAtTheEnd) {
  const auto path = make_counting_file(10);
  File f = File::open_read(path.c_str());
  ASSERT_TRUE(f.is_open());
  EXPECT_EQ(f.size(), 10);

  std::array<unsigned char, 8> buf{};
  ASSERT_EQ(f.read(buf.data(), 4), 4);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[3], 3);
  // Asking for more than is left gives what is left, then 0 at the end.
  ASSERT_EQ(f.read(buf.data(), 8), 6);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(buf[5], 9);
  EXPECT_EQ(f.read(buf.data(), 8), 0);
  EXPECT_EQ(f.read(buf.data(), 0), 0);
  EXPECT_EQ(f.read(nullptr, 1), -1);
}

TEST(File, SeeksFromEveryOriginAndRefusesBeforeTheStart) {
  const auto path = make_counting_file(100);
  File f = File::open_read(path.c_str());
  ASSERT_TRUE(f.is_open());

  struct Case { std::int64_t offset; SeekOrigin origin; std::int64_t expected; };
  const Case cases[] = {
      {10, SeekOrigin::Begin, 10},  {5, SeekOrigin::Current, 15}, {-3, SeekOrigin::Current, 12},
      {-1, SeekOrigin::End, 99},    {0, SeekOrigin::End, 100},    {0, SeekOrigin::Begin, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.seek(c.offset, c.origin), c.expected);
    EXPECT_EQ(f.tell(), c.expected);
  }

  ASSERT_EQ(f.seek(42, SeekOrigin::Begin), 42);
  unsigned char b = 0;
  ASSERT_EQ(f.read(&b, 1), 1);
  EXPECT_EQ(b, 42);

  // A failed seek reports -1 and leaves the position alone.
  EXPECT_EQ(f.seek(-1, SeekOrigin::Begin), -1);
  EXPECT_EQ(f.seek(-200, SeekOrigin::Current), -1);
  EXPECT_EQ(f.seek(-101, SeekOrigin::End), -1);
  EXPECT_EQ(f.tell(), 43);
}

TEST(File, OpenIsSharedWithOtherReadersAndWriters) {
  const auto path = make_counting_file(16);
  File a = File::open_read(path.c_str());
  File b = File::open_read(path.c_str());
  ASSERT_TRUE(a.is_open());
  ASSERT_TRUE(b.is_open());
  unsigned char x = 0, y = 0;
  ASSERT_EQ(a.seek(7, SeekOrigin::Begin), 7);
  ASSERT_EQ(a.read(&x, 1), 1);
  ASSERT_EQ(b.read(&y, 1), 1);  // positions are per handle
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 0);

  // A writer may replace the file while readers hold it open.
  File w = File::create_write(path.c_str());
  ASSERT_TRUE(w.is_open());
  EXPECT_EQ(w.write("abc", 3), 3);
  EXPECT_EQ(a.size(), 3);
}

TEST(File, RefusesWhatCannotBeOpenedAndClosedHandles) {
  const std::string dir = quaver::test::scratch_dir();
  EXPECT_FALSE(File::open_read((dir + "/missing.mp3").c_str()).is_open());
  EXPECT_FALSE(File::open_read(dir.c_str()).is_open());  // a directory is no file
  EXPECT_FALSE(File::open_read(nullptr).is_open());
  EXPECT_FALSE(File::open_read("").is_open());
  EXPECT_FALSE(File::create_write((dir + "/no/such/dir/x").c_str()).is_open());

  File closed;
  unsigned char b = 0;
  EXPECT_EQ(closed.read(&b, 1), -1);
  EXPECT_EQ(closed.write(&b, 1), -1);
  EXPECT_EQ(closed.seek(0, SeekOrigin::Begin), -1);
  EXPECT_EQ(closed.tell(), -1);
  EXPECT_EQ(closed.size(), -1);
  EXPECT_FALSE(closed.close_checked());
  closed.close();  // harmless

  // Reading a file opened for writing fails rather than pretending to be at the end.
  File w = File::create_write((dir + "/w.bin").c_str());
  ASSERT_TRUE(w.is_open());
  EXPECT_EQ(w.read(&b, 1), -1);
}

TEST(File, MoveHandsOverTheHandleAndCloseReleasesIt) {
  const auto path = make_counting_file(4);
  File a = File::open_read(path.c_str());
  ASSERT_TRUE(a.is_open());
  File b = std::move(a);
  EXPECT_FALSE(a.is_open());  // NOLINT(bugprone-use-after-move): moved-from state is specified
  EXPECT_TRUE(b.is_open());
  EXPECT_EQ(b.size(), 4);

  File c = File::open_read(path.c_str());
  c = std::move(b);  // c's own handle is closed, b's taken over
  EXPECT_TRUE(c.is_open());
  EXPECT_FALSE(b.is_open());  // NOLINT(bugprone-use-after-move)
  c.close();
  EXPECT_FALSE(c.is_open());
  EXPECT_EQ(c.size(), -1);
}

TEST(File, DeleteRemovesOnlyExistingFiles) {
  const auto path = make_counting_file(1);
  EXPECT_TRUE(delete_file(path.c_str()));
  EXPECT_FALSE(File::open_read(path.c_str()).is_open());
  EXPECT_FALSE(delete_file(path.c_str()));
  EXPECT_FALSE(delete_file(nullptr));
  EXPECT_FALSE(delete_file(quaver::test::scratch_dir().c_str()));  // not a directory
}

}  // namespace

namespace {

// Bytes i & 0xFF for i = 0..n-1 pushed into a pipe by a thread of its own,
// in pieces of `piece`, so that reads meet short deliveries.
class CountingPipe {
 public:
  CountingPipe(std::size_t n, std::size_t piece) {
    EXPECT_EQ(::pipe(fds_), 0);
    writer_ = std::thread([this, n, piece] {
      std::vector<unsigned char> bytes(n);
      for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i);
      for (std::size_t at = 0; at < n;) {
        const ssize_t put = ::write(fds_[1], bytes.data() + at, std::min(piece, n - at));
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      ::close(fds_[1]);
    });
  }
  ~CountingPipe() {
    writer_.join();
    ::close(fds_[0]);
  }
  int read_end() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

// What a frame search does: read ahead, step back a little, read again.
void expect_counting(File& f, std::int64_t at, std::size_t n) {
  std::vector<unsigned char> got(n);
  ASSERT_EQ(f.read(got.data(), n), static_cast<std::int64_t>(n)) << "at " << at;
  for (std::size_t i = 0; i < n; ++i)
    ASSERT_EQ(got[i], static_cast<unsigned char>(at + static_cast<std::int64_t>(i))) << "at " << at + i;
}

}  // namespace

TEST(File, ForwardOnlySourcesMoveBackWithinTheirWindow) {
  constexpr std::size_t kBytes = 3 << 20;  // beyond the window, so that its start moves on
  CountingPipe pipe(kBytes, 1000);
  File f = File::adopt(pipe.read_end(), false);
  ASSERT_TRUE(f.is_open());
  EXPECT_FALSE(f.seekable());
  EXPECT_FALSE(f.has_size());
  EXPECT_EQ(f.size(), -1);
  EXPECT_EQ(f.seek(0, SeekOrigin::End), -1);

  // Whatever has arrived, at least one byte.
  unsigned char some[100000];
  const std::int64_t first = f.read_some(some, sizeof some);
  ASSERT_GT(first, 0);
  EXPECT_EQ(f.tell(), first);

  std::int64_t at = f.tell();
  while (at + 70000 < static_cast<std::int64_t>(kBytes)) {
    // Forward over unread bytes, then back over what was just read.
    ASSERT_EQ(f.seek(at + 5000, SeekOrigin::Begin), at + 5000);
    expect_counting(f, at + 5000, 60000);
    ASSERT_EQ(f.seek(-64000, SeekOrigin::Current), at + 1000);
    expect_counting(f, at + 1000, 4);
    at += 65004;
    ASSERT_EQ(f.seek(at, SeekOrigin::Begin), at);
  }
  // Far behind the window: refused, the position stays.
  EXPECT_EQ(f.seek(0, SeekOrigin::Begin), -1);
  EXPECT_EQ(f.tell(), at);
  // Past the end: the move fails at the end of the bytes, reads then give nothing.
  EXPECT_EQ(f.seek(static_cast<std::int64_t>(kBytes) + 10, SeekOrigin::Begin), -1);
  unsigned char b;
  EXPECT_EQ(f.read(&b, 1), 0);
}

TEST(File, MemoryAndReaderSourcesReadLikeFiles) {
  std::array<unsigned char, 1000> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  File m = File::from_memory(bytes.data(), bytes.size());
  ASSERT_TRUE(m.is_open());
  EXPECT_TRUE(m.seekable());
  EXPECT_TRUE(m.has_size());
  EXPECT_EQ(m.size(), 1000);
  unsigned char got[10];
  EXPECT_EQ(m.seek(-10, SeekOrigin::End), 990);
  EXPECT_EQ(m.read(got, sizeof got), 10);
  EXPECT_EQ(std::memcmp(got, bytes.data() + 990, 10), 0);
  EXPECT_EQ(m.read(got, sizeof got), 0);
  EXPECT_EQ(m.seek(-1, SeekOrigin::Begin), -1);
  EXPECT_EQ(m.write(got, 1), -1);  // a source, not a destination

  // A reader without seek that delivers three bytes at a time and then fails.
  struct Dribble final : quaver::platform::ByteReader {
    int calls = 0;
    std::int64_t read(void* buf, std::size_t n) override {
      if (++calls > 4) return -1;
      std::memset(buf, calls, std::min<std::size_t>(n, 3));
      return static_cast<std::int64_t>(std::min<std::size_t>(n, 3));
    }
  };
  File r = File::from_reader(std::make_unique<Dribble>());
  EXPECT_FALSE(r.seekable());
  unsigned char twelve[12];
  EXPECT_EQ(r.read(twelve, sizeof twelve), 12);  // reads are gathered
  EXPECT_EQ(r.seek(2, SeekOrigin::Begin), 2);     // back inside the window
  EXPECT_EQ(r.read(got, 2), 2);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 2);
  EXPECT_EQ(r.seek(12, SeekOrigin::Begin), 12);
  EXPECT_EQ(r.read(got, 1), -1);
  EXPECT_EQ(r.read_error(), EIO);
}
