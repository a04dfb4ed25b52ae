// SPDX-License-Identifier: MIT
#include "platform/riff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using namespace quaver::platform;
using Bytes = std::vector<std::uint8_t>;

// Checks the RIFF reader and writer against one hand-built WAVE image. The write tests create
// nested chunks, ascend out of them innermost first and compare the file byte for byte with that
// image; the read tests feed the same image to descend, ascend and seek and check the exact
// offsets. Damaged inputs and calls in the wrong mode must fail without moving the position or
// changing the file. Since both directions share expected_file, a change to its layout shifts the
// offsets written out in the read tests.
constexpr std::uint32_t kWave = fourcc('W', 'A', 'V', 'E');
constexpr std::uint32_t kFmt = fourcc('f', 'm', 't', ' ');
constexpr std::uint32_t kOdd = fourcc('o', 'd', 'd', ' ');
constexpr std::uint32_t kInfo = fourcc('I', 'N', 'F', 'O');
constexpr std::uint32_t kIsft = fourcc('I', 'S', 'F', 'T');
constexpr std::uint32_t kData = fourcc('d', 'a', 't', 'a');

using quaver::test::put_le32;
using quaver::test::write_file;

// Appends the characters without the terminator, so a four-letter id takes exactly four bytes.
void put_text(Bytes& b, const char* s) {
  for (; *s != '\0'; ++s) b.push_back(static_cast<std::uint8_t>(*s));
}
void put_id(Bytes& b, const char* id) { put_text(b, id); }

// The array has 17 elements because of the terminator; writes and compares pass 16 explicitly.
const char kFormat16[] = "0123456789abcdef";

// What the writer below must produce, byte for byte: a WAVE form with a
// 16-byte "fmt ", an odd 3-byte chunk and its pad, a LIST with one odd child,
// and a 4-byte "data" whose provisional size was wrong.
Bytes expected_file() {
  Bytes b;
  // The size counts everything after the first 8 bytes: 4 for the form type, 24 for "fmt ", 12 for
  // "odd ", 26 for the LIST and 12 for "data" make 78, in a file of 86 bytes.
  put_id(b, "RIFF"); put_le32(b, 78); put_id(b, "WAVE");
  put_id(b, "fmt "); put_le32(b, 16); put_text(b, kFormat16);
  // The size field says 3 although 4 bytes follow: a pad byte keeps the next chunk on an even
  // offset but isn't counted in its own chunk's size.
  put_id(b, "odd "); put_le32(b, 3); put_text(b, "xyz"); b.push_back(0);
  // 18 is 4 for the form type, 8 for the child's header, 5 for its text and 1 for its pad. A
  // child's pad does count in the parent's size.
  put_id(b, "LIST"); put_le32(b, 18); put_id(b, "INFO");
  put_id(b, "ISFT"); put_le32(b, 5); put_text(b, "abcde"); b.push_back(0);
  put_id(b, "data"); put_le32(b, 4); put_text(b, "PCM!");
  return b;
}

std::string write_sample(const std::string& dir) {
  const std::string path = dir + "/sample.wav";
  auto f = RiffFile::create_write(path.c_str());
  EXPECT_NE(f, nullptr);
  // Fatal ASSERT macros need a function returning void, so this helper records the failure and
  // leaves by hand before f is used.
  if (!f) return path;

  // ckid stays zero here; create_chunk fills in the RIFF id itself, as the check below shows.
  ChunkInfo riff{};
  riff.fccType = kWave;
  EXPECT_TRUE(f->create_chunk(riff, true));
  EXPECT_EQ(riff.ckid, kRiffId);

  ChunkInfo ck{};
  ck.ckid = kFmt;
  ck.cksize = 16;  // right from the start
  EXPECT_TRUE(f->create_chunk(ck, false));
  EXPECT_EQ(f->write(kFormat16, 16), 16);
  EXPECT_TRUE(f->ascend(ck));

  ck = {};
  ck.ckid = kOdd;
  EXPECT_TRUE(f->create_chunk(ck, false));
  EXPECT_EQ(f->write("xyz", 3), 3);
  // Ascend must come before the next create_chunk: it settles the size and adds the pad, so the
  // following header lands on the right offset.
  EXPECT_TRUE(f->ascend(ck));
  EXPECT_EQ(ck.cksize, 3u);
  EXPECT_FALSE(ck.dirty);

  ChunkInfo list{};
  // Unlike the outer form, a LIST needs its id set by the caller.
  list.ckid = kListId;
  list.fccType = kInfo;
  EXPECT_TRUE(f->create_chunk(list, true));
  ck = {};
  ck.ckid = kIsft;
  EXPECT_TRUE(f->create_chunk(ck, false));
  EXPECT_EQ(f->write("abcde", 5), 5);
  EXPECT_TRUE(f->ascend(ck));
  // The child is closed before its parent, so that the LIST's size takes in the child's bytes and
  // pad.
  EXPECT_TRUE(f->ascend(list));

  ck = {};
  ck.ckid = kData;
  ck.cksize = 100;  // a wrong guess, corrected on ascend
  EXPECT_TRUE(f->create_chunk(ck, false));
  EXPECT_EQ(f->write("PC", 2), 2);
  EXPECT_EQ(f->write("M!", 2), 2);
  EXPECT_TRUE(f->ascend(ck));
  EXPECT_EQ(ck.cksize, 4u);
  EXPECT_TRUE(f->ascend(riff));
  EXPECT_EQ(riff.cksize, 78u);
  EXPECT_TRUE(f->close());
  return path;
}

TEST(RiffWrite, AscendFillsInSizesAndPadsOddChunks) {
  const auto path = write_sample(quaver::test::scratch_dir());
  EXPECT_EQ(quaver::test::read_file(path), expected_file());
}

TEST(RiffWrite, LargeAndSmallWritesKeepTheirOrder) {
  const std::string path = quaver::test::scratch_dir() + "/large.wav";
  // An odd length much larger than its neighbours: a large write must neither overtake the small
  // one before it nor be overtaken by the one after it.
  Bytes big(70001);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  {
    auto f = RiffFile::create_write(path.c_str());
    ASSERT_NE(f, nullptr);
    ChunkInfo riff{};
    riff.fccType = kWave;
    ASSERT_TRUE(f->create_chunk(riff, true));
    ChunkInfo data{};
    data.ckid = kData;
    ASSERT_TRUE(f->create_chunk(data, false));
    ASSERT_EQ(f->write("head", 4), 4);
    ASSERT_EQ(f->write(big.data(), big.size()), static_cast<std::int64_t>(big.size()));
    ASSERT_EQ(f->write("tail", 4), 4);
    // After the flush, ascend still has to go back and correct the sizes near the start of the
    // file.
    ASSERT_TRUE(f->flush());
    ASSERT_TRUE(f->ascend(data));
    ASSERT_TRUE(f->ascend(riff));
    ASSERT_TRUE(f->close());
    EXPECT_FALSE(f->close());  // only once
  }
  Bytes expected;
  // Form type, data header, 4 + 70001 + 4 = 70009 bytes of data and one pad byte: 70022 in all.
  put_id(expected, "RIFF"); put_le32(expected, 4 + 8 + 70009 + 1); put_id(expected, "WAVE");
  put_id(expected, "data"); put_le32(expected, 70009);
  put_text(expected, "head");
  expected.insert(expected.end(), big.begin(), big.end());
  put_text(expected, "tail");
  expected.push_back(0);
  EXPECT_EQ(quaver::test::read_file(path), expected);
}

TEST(RiffRead, FindsTheWaveFormAndItsSubchunks) {
  const std::string dir = quaver::test::scratch_dir();
  const std::string path = dir + "/read.wav";
  write_file(path, expected_file());
  auto f = RiffFile::open_read(path.c_str());
  ASSERT_NE(f, nullptr);

  ChunkInfo riff{};
  riff.fccType = kWave;
  ASSERT_TRUE(f->descend(riff, nullptr, Descend::FindRiff));
  EXPECT_EQ(riff.ckid, kRiffId);
  EXPECT_EQ(riff.cksize, 78u);
  // data_offset points at the form type, right after the 8-byte header, while the position moves
  // past the type to 12, where the first subchunk starts.
  EXPECT_EQ(riff.data_offset, 8u);
  EXPECT_EQ(f->seek(0, SeekOrigin::Current), 12);

  ChunkInfo fmt{};
  fmt.ckid = kFmt;
  ASSERT_TRUE(f->descend(fmt, &riff, Descend::FindChunk));
  EXPECT_EQ(fmt.cksize, 16u);
  char format[16];
  ASSERT_EQ(f->read(format, 16), 16);
  EXPECT_EQ(std::memcmp(format, kFormat16, 16), 0);
  ASSERT_TRUE(f->ascend(fmt));
  // The chunk's data starts at 20 and is 16 bytes long, so ascend lands on the next header at 36.
  EXPECT_EQ(f->seek(0, SeekOrigin::Current), 36);

  // "data" lies past an odd chunk and a LIST: the search must honour the pads.
  ChunkInfo data{};
  data.ckid = kData;
  ASSERT_TRUE(f->descend(data, &riff, Descend::FindChunk));
  EXPECT_EQ(data.cksize, 4u);
  // The "data" header sits at 74, so its contents begin at 82. Missing the pad after "odd " would
  // put the search one byte off from there on.
  EXPECT_EQ(f->seek(0, SeekOrigin::Current), 82);
  char pcm[8] = {};
  EXPECT_EQ(f->read(pcm, sizeof pcm), 4);  // the file ends there
  EXPECT_EQ(std::string(pcm, 4), "PCM!");
  // The short read stopped at 86, the file's end; three back is 83, the second of the four data
  // bytes.
  EXPECT_EQ(f->seek(-3, SeekOrigin::Current), 83);
  EXPECT_EQ(f->read(pcm, 1), 1);
  EXPECT_EQ(pcm[0], 'C');
  EXPECT_EQ(f->seek(-1, SeekOrigin::End), 85);

  // Nested: the LIST's child, then out of both.
  ASSERT_EQ(f->seek(12, SeekOrigin::Begin), 12);
  ChunkInfo list{};
  list.fccType = kInfo;
  ASSERT_TRUE(f->descend(list, &riff, Descend::FindList));
  EXPECT_EQ(list.ckid, kListId);
  EXPECT_EQ(list.cksize, 18u);
  ChunkInfo isft{};
  isft.ckid = kIsft;
  ASSERT_TRUE(f->descend(isft, &list, Descend::FindChunk));
  char text[5];
  ASSERT_EQ(f->read(text, 5), 5);
  EXPECT_EQ(std::string(text, 5), "abcde");
  ASSERT_TRUE(f->ascend(isft));
  EXPECT_EQ(f->seek(0, SeekOrigin::Current), 74);  // past the pad byte
  ASSERT_TRUE(f->ascend(list));
  // The LIST's data starts at 56 and is 18 long, which also ends at 74: the child's pad was the
  // last byte of the parent, so leaving the parent moves nothing.
  EXPECT_EQ(f->seek(0, SeekOrigin::Current), 74);
}

TEST(RiffRead, SearchStaysInsideTheParentAndLeavesThePositionWhenNothingIsFound) {
  const std::string path = quaver::test::scratch_dir() + "/bounded.wav";
  Bytes b = expected_file();
  // The RIFF size stays 78, so this chunk at offset 86 is outside the form though still in the
  // file.
  put_id(b, "xtra"); put_le32(b, 2); put_text(b, "hi");  // after the RIFF form's end
  write_file(path, b);
  auto f = RiffFile::open_read(path.c_str());
  ASSERT_NE(f, nullptr);

  ChunkInfo riff{};
  riff.fccType = kWave;
  ASSERT_TRUE(f->descend(riff, nullptr, Descend::FindRiff));
  ChunkInfo ck{};
  ck.ckid = fourcc('x', 't', 'r', 'a');
  EXPECT_FALSE(f->descend(ck, &riff, Descend::FindChunk));
  EXPECT_EQ(f->seek(0, SeekOrigin::Current), 12);
  ck.ckid = fourcc('n', 'o', 'n', 'e');
  // With no parent the search may run to the end of the file, and it must still restore the
  // position after going that far.
  EXPECT_FALSE(f->descend(ck, nullptr, Descend::FindChunk));
  EXPECT_EQ(f->seek(0, SeekOrigin::Current), 12);

  // A LIST of another form type is no match either.
  ChunkInfo list{};
  list.fccType = fourcc('a', 'd', 't', 'l');
  EXPECT_FALSE(f->descend(list, &riff, Descend::FindList));

  ck.ckid = fourcc('x', 't', 'r', 'a');
  // Leaving the form lands on 8 + 78 = 86, exactly at the "xtra" header, so the search without a
  // parent now finds it.
  ASSERT_TRUE(f->ascend(riff));
  EXPECT_TRUE(f->descend(ck, nullptr, Descend::FindChunk));
  EXPECT_EQ(ck.cksize, 2u);
}

TEST(RiffRead, DamagedFilesAreRefusedWithoutReadingOutside) {
  const std::string dir = quaver::test::scratch_dir();
  struct Case { const char* name; Bytes bytes; };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  // Five bytes: the id is whole but the size field is cut off.
  cases.push_back({"short", {'R', 'I', 'F', 'F', 4}});
  {
    Bytes b; put_id(b, "RIFX"); put_le32(b, 4); put_id(b, "WAVE");
    cases.push_back({"other id", b});
  }
  {
    Bytes b; put_id(b, "RIFF"); put_le32(b, 4); put_id(b, "AVI ");
    cases.push_back({"other form", b});
  }
  {
    Bytes b; put_id(b, "RIFF"); put_le32(b, 2); put_text(b, "WA");  // no room for the form type
    cases.push_back({"form type cut off", b});
  }
  {
    // The chunk size runs far past the end of the file.
    Bytes b; put_id(b, "junk"); put_le32(b, 0xFFFFFFF1u); put_id(b, "RIFF"); put_le32(b, 4); put_id(b, "WAVE");
    cases.push_back({"huge chunk first", b});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    write_file(path, c.bytes);
    auto f = RiffFile::open_read(path.c_str());
    // Opening succeeds even for an empty file; the contents are judged only by descend.
    ASSERT_NE(f, nullptr);
    ChunkInfo riff{};
    riff.fccType = kWave;
    EXPECT_FALSE(f->descend(riff, nullptr, Descend::FindRiff));
    // A failed search puts the position back where it began, here the start of the file.
    EXPECT_EQ(f->seek(0, SeekOrigin::Current), 0);
  }
}

TEST(RiffFile, ModesAreKeptApart) {
  const std::string dir = quaver::test::scratch_dir();
  EXPECT_EQ(RiffFile::open_read((dir + "/missing.wav").c_str()), nullptr);
  EXPECT_EQ(RiffFile::create_write((dir + "/no/dir/x.wav").c_str()), nullptr);

  const std::string path = dir + "/modes.wav";
  write_file(path, expected_file());
  auto r = RiffFile::open_read(path.c_str());
  ASSERT_NE(r, nullptr);
  ChunkInfo ck{};
  ck.ckid = kData;
  EXPECT_EQ(r->write("x", 1), -1);
  EXPECT_FALSE(r->create_chunk(ck, false));
  ck.dirty = true;  // a chunk this reader did not create cannot be finished by it
  EXPECT_FALSE(r->ascend(ck));
  EXPECT_EQ(quaver::test::read_file(path), expected_file());

  auto w = RiffFile::create_write((dir + "/w.wav").c_str());
  ASSERT_NE(w, nullptr);
  char b;
  EXPECT_EQ(w->read(&b, 1), -1);
  EXPECT_EQ(w->write(nullptr, 1), -1);
}

}  // namespace
