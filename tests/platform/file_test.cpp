#include "platform/file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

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
