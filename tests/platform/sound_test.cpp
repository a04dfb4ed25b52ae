// SPDX-License-Identifier: MIT
// The waveform-output device through the scripted and capture backends.

#include "platform/sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/scripted_sound.h"
#include "platform/sound_sink.h"
#include "platform/test_waits.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::platform {
namespace {

namespace script = scripted_sound;
using test::eventually;

constexpr pcmwaveformat_tag kStereo{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16};

// What the callback saw, from the device's thread.
struct Seen {
  std::mutex lock;
  std::vector<std::uint32_t> messages;
  std::vector<WaveHeader*> done;
  std::vector<std::thread::id> threads;
  std::vector<std::uint32_t> flags_at_done;
};
Seen* seen = nullptr;

void record(WaveOutHandle, std::uint32_t message, std::uintptr_t instance, WaveHeader* h) {
  std::lock_guard lk(seen->lock);
  EXPECT_EQ(instance, 7u);
  seen->messages.push_back(message);
  seen->threads.push_back(std::this_thread::get_id());
  if (message == WOM_DONE) {
    seen->done.push_back(h);
    seen->flags_at_done.push_back(h->flags.load());
  }
}

// Buffers with recognisable contents: buffer i holds the byte i + 1.
struct Buffers {
  explicit Buffers(int count, std::uint32_t bytes) : memory(count, std::vector<std::uint8_t>(bytes)), headers(count) {
    for (int i = 0; i < count; ++i) {
      std::memset(memory[i].data(), i + 1, bytes);
      headers[i].data = memory[i].data();
      headers[i].length = bytes;
    }
  }
  std::vector<std::vector<std::uint8_t>> memory;
  std::vector<WaveHeader> headers;
};

class SoundDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = &seen_;
    script::reset_log();
    set_sound_device("scripted");
  }
  void TearDown() override {
    set_sound_device("default");
    seen = nullptr;
  }
  WaveOutHandle open(const pcmwaveformat_tag& f = kStereo) {
    WaveOutHandle h = nullptr;
    EXPECT_EQ(wave_out_open(&h, f, record, 7), MMSYSERR_NOERROR) << sound_device_error();
    return h;
  }
  void queue(WaveOutHandle h, WaveHeader& hdr) {
    ASSERT_EQ(wave_out_prepare_header(h, &hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(wave_out_write(h, &hdr), MMSYSERR_NOERROR);
  }
  std::size_t done_count() {
    std::lock_guard lk(seen_.lock);
    return seen_.done.size();
  }
  Seen seen_;
};

TEST_F(SoundDevice, PlaysBuffersInOrderAndHandsEachBackOnceOnItsOwnThread) {
  Buffers b(3, 4000);
  WaveOutHandle h = open();
  for (auto& hdr : b.headers) queue(h, hdr);
  ASSERT_TRUE(eventually([&] { return done_count() == 3; }));
  ASSERT_EQ(wave_out_close(h), MMSYSERR_NOERROR);

  const auto log = script::log();
  ASSERT_EQ(log.played.size(), 12000u);
  for (std::size_t i = 0; i < log.played.size(); ++i) ASSERT_EQ(log.played[i], i / 4000 + 1) << i;
  EXPECT_EQ(log.written, (std::vector<std::uint32_t>{4000, 4000, 4000}));
  EXPECT_EQ(seen_.messages.front(), WOM_OPEN);
  EXPECT_EQ(seen_.messages.back(), WOM_CLOSE);
  EXPECT_EQ(seen_.done, (std::vector<WaveHeader*>{&b.headers[0], &b.headers[1], &b.headers[2]}));
  for (const auto f : seen_.flags_at_done) {
    EXPECT_TRUE(f & WHDR_DONE);
    EXPECT_FALSE(f & WHDR_INQUEUE);
  }
  for (const auto id : seen_.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(SoundDevice, CloseRefusesWhileQueuedAndResetHandsEverythingBackBeforeReturning) {
  Buffers b(3, 4000);
  script::hold(true);
  WaveOutHandle h = open();
  for (auto& hdr : b.headers) queue(h, hdr);
  EXPECT_EQ(wave_out_close(h), WAVERR_STILLPLAYING);
  EXPECT_EQ(wave_out_unprepare_header(h, &b.headers[2]), WAVERR_STILLPLAYING);
  EXPECT_EQ(wave_out_write(h, &b.headers[2]), WAVERR_STILLPLAYING);  // already queued

  ASSERT_EQ(wave_out_reset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(done_count(), 3u);  // handed back before reset returned
  EXPECT_TRUE(script::log().played.empty());
  EXPECT_EQ(script::log().resets, 1);
  for (auto& hdr : b.headers) EXPECT_EQ(wave_out_unprepare_header(h, &hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(wave_out_close(h), MMSYSERR_NOERROR);
  EXPECT_EQ(script::log().closes, 1);
  // The handle is gone: calls on it are refused, not carried out on freed memory.
  EXPECT_EQ(wave_out_pause(h), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(wave_out_close(h), MMSYSERR_INVALHANDLE);
}

TEST_F(SoundDevice, PauseHoldsPlaybackUntilRestartAndResetWorksWhilePaused) {
  Buffers b(2, 4000);
  WaveOutHandle h = open();
  ASSERT_EQ(wave_out_pause(h), MMSYSERR_NOERROR);
  queue(h, b.headers[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(script::log().played.empty());
  EXPECT_EQ(done_count(), 0u);

  ASSERT_EQ(wave_out_restart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(eventually([&] { return done_count() == 1; }));

  ASSERT_EQ(wave_out_pause(h), MMSYSERR_NOERROR);
  queue(h, b.headers[1]);
  ASSERT_EQ(wave_out_reset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(done_count(), 2u);
  EXPECT_EQ(script::log().played.size(), 4000u);
  EXPECT_GE(script::log().pauses, 1);
  ASSERT_EQ(wave_out_close(h), MMSYSERR_NOERROR);
}

TEST_F(SoundDevice, SilencedBufferPlaysAsZerosWithoutItsMemoryChanging) {
  Buffers b(1, 4000);
  WaveOutHandle h = open();
  ASSERT_EQ(wave_out_pause(h), MMSYSERR_NOERROR);  // takes nothing from the queue
  queue(h, b.headers[0]);
  ASSERT_EQ(wave_out_silence(h, &b.headers[0]), MMSYSERR_NOERROR);
  ASSERT_EQ(wave_out_restart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(eventually([&] { return done_count() == 1; }));
  ASSERT_EQ(wave_out_close(h), MMSYSERR_NOERROR);
  EXPECT_EQ(script::log().played, std::vector<std::uint8_t>(4000, 0));
  EXPECT_EQ(b.memory[0], std::vector<std::uint8_t>(4000, 1));
  EXPECT_FALSE(b.headers[0].flags.load() & WHDR_SILENT);
}

TEST_F(SoundDevice, RefusesWhatItCannotPlay) {
  WaveOutHandle h = nullptr;
  static constexpr pcmwaveformat_tag kBad[] = {
      {WAVE_FORMAT_PCM, 2, 44100, 88200, 2, 8},    // 8 bit
      {WAVE_FORMAT_PCM, 3, 44100, 264600, 6, 16},  // three channels
      {3, 2, 44100, 352800, 8, 32},                // float
      {WAVE_FORMAT_PCM, 2, 0, 0, 4, 16},           // no rate
  };
  for (const auto& f : kBad) {
    EXPECT_EQ(wave_out_open(&h, f, record, 7), WAVERR_BADFORMAT) << f.nChannels << " " << f.wBitsPerSample;
    EXPECT_EQ(h, nullptr);
  }
  script::fail_open(true);
  EXPECT_EQ(wave_out_open(&h, kStereo, record, 7), MMSYSERR_BADDEVICEID);
  EXPECT_FALSE(sound_device_error().empty());
  set_sound_device("no-such-alsa-device-here");
  EXPECT_NE(wave_out_open(&h, kStereo, record, 7), MMSYSERR_NOERROR);
  EXPECT_NE(sound_device_error().find("no-such-alsa-device-here"), std::string::npos) << sound_device_error();
  EXPECT_TRUE(sound_device_absent());  // no such device, rather than one that refused
  set_sound_device("capture:");
  EXPECT_NE(wave_out_open(&h, kStereo, record, 7), MMSYSERR_NOERROR);
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(sound_device_absent());
  Buffers b(1, 4);
  EXPECT_EQ(wave_out_write(nullptr, &b.headers[0]), MMSYSERR_INVALHANDLE);
}

TEST_F(SoundDevice, WriteNeedsAPreparedHeader) {
  Buffers b(1, 4000);
  WaveOutHandle h = open();
  EXPECT_EQ(wave_out_write(h, &b.headers[0]), WAVERR_UNPREPARED);
  ASSERT_EQ(wave_out_close(h), MMSYSERR_NOERROR);
  EXPECT_TRUE(script::log().written.empty());
}

// A player resets the device of a run that may be closing it at that very
// moment: the reset returns either way, never waiting for a device thread
// that has gone.
TEST_F(SoundDevice, ResetRacingTheCloseReturns) {
  std::atomic<bool> stuck{false};
  for (int round = 0; round < 300 && !stuck; ++round) {
    WaveOutHandle h = open();
    std::atomic<bool> closed{false};
    std::atomic<bool> resetting_done{false};
    std::thread resetter([&] {
      while (!closed.load()) wave_out_reset(h);
      wave_out_reset(h);
      resetting_done = true;
    });
    ASSERT_EQ(wave_out_close(h), MMSYSERR_NOERROR);
    closed = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!resetting_done.load() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!resetting_done.load()) {
      stuck = true;
      resetter.detach();  // blocked for good; the process ends with it
      break;
    }
    resetter.join();
  }
  EXPECT_FALSE(stuck) << "a reset waited for a closed device";
}

bool answer_no() { return false; }

// ALSA's drop and the capture file reset at once and safely: this system is
// inside the family, and a test can still put it outside to try the waiting.
TEST(SoundResetFamily, InsideTheFamilyUnlessATestSaysOtherwise) {
  EXPECT_TRUE(immediate_reset_family());
  const ResetFamilyCheck previous = set_reset_family_check(answer_no);
  EXPECT_FALSE(immediate_reset_family());
  set_reset_family_check(previous);
  EXPECT_TRUE(immediate_reset_family());
}

// The capture device: a WAVE file of exactly the bytes played.
class CaptureDevice : public SoundDevice {
 protected:
  double play_seconds(const std::string& path, bool fast, Buffers& b) {
    set_sound_device("capture:" + path, fast);
    {
      std::lock_guard lk(seen_.lock);
      seen_.done.clear();
    }
    const auto start = std::chrono::steady_clock::now();
    WaveOutHandle h = open();
    for (auto& hdr : b.headers) queue(h, hdr);
    EXPECT_TRUE(eventually([&] { return done_count() == b.headers.size(); }));
    EXPECT_EQ(wave_out_close(h), MMSYSERR_NOERROR);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

TEST_F(CaptureDevice, WritesExactlyTheBytesPlayedToAWaveFile) {
  const std::string path = test::scratch_dir() + "/capture.wav";
  Buffers b(2, 17640 * 2 + 4);  // not a multiple of the device's pieces
  play_seconds(path, true, b);
  const test::Wave w = test::read_wave(path);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 44100u);
  const auto bytes = test::read_file(path);
  ASSERT_EQ(bytes.size(), test::kWaveHeaderBytes + 2 * b.memory[0].size());
  std::vector<std::uint8_t> expected(b.memory[0]);
  expected.insert(expected.end(), b.memory[1].begin(), b.memory[1].end());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + test::kWaveHeaderBytes));
}

// The capture file's RIFF and data sizes against its length; the PCM it holds.
std::vector<std::uint8_t> captured_pcm(const std::string& path) {
  const auto bytes = test::read_file(path);
  EXPECT_GE(bytes.size(), test::kWaveHeaderBytes);
  if (bytes.size() < test::kWaveHeaderBytes) return {};
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  };
  EXPECT_EQ(le32(4), bytes.size() - 8);
  EXPECT_EQ(le32(test::kWaveHeaderBytes - 4), bytes.size() - test::kWaveHeaderBytes);
  return {bytes.begin() + test::kWaveHeaderBytes, bytes.end()};
}

// A disk that fills while the device plays: the failure is told, every
// buffer still comes back, and the file ends with the whole sample frames
// that reached it, its sizes true. For the paced device (a failure found at
// once) and the fast one (found when its write buffer is handed over).
TEST_F(CaptureDevice, AFullDiskIsADeviceFailureAndLeavesAConsistentFile) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "paced");
    const std::string path = test::scratch_dir() + (fast ? "/full_fast.wav" : "/full_paced.wav");
    Buffers b(3, 4410 * 4);
    FileFaults faults;
    faults.write_budget = 46 + 9001;  // the header, then an odd number of PCM bytes
    set_file_faults(faults);
    set_sound_device("capture:" + path, fast);
    WaveOutHandle h = open();
    EXPECT_EQ(sound_device_failure(), "");
    for (auto& hdr : b.headers) queue(h, hdr);
    EXPECT_TRUE(eventually([&] { return done_count() == b.headers.size(); }));
    EXPECT_EQ(wave_out_close(h), MMSYSERR_NOERROR);
    clear_file_faults();
    EXPECT_NE(sound_device_failure().find("cannot write the capture file " + path), std::string::npos)
        << sound_device_failure();
    const auto pcm = captured_pcm(path);
    EXPECT_EQ(pcm.size() % 4, 0u);
    EXPECT_GT(pcm.size(), 0u);
    EXPECT_LE(pcm.size(), 9001u);
    for (std::size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], b.memory[i / b.memory[0].size()][0]) << i;
    {
      std::lock_guard lk(seen_.lock);
      seen_.done.clear();
    }
    // The next open starts afresh.
    set_sound_device("capture:" + test::scratch_dir() + "/after.wav", true);
    WaveOutHandle again = open();
    EXPECT_EQ(sound_device_failure(), "");
    EXPECT_EQ(wave_out_close(again), MMSYSERR_NOERROR);
  }
}

// A WAVE file holds at most 4 GiB; the capture stops there with a message
// and the file ends at the limit (a small limit stands for it here).
TEST(CaptureSink, StopsAtTheLimitOfAWaveFile) {
  const std::string path = test::scratch_dir() + "/limit.wav";
  std::string error;
  {
    auto sink = detail::open_capture_sink(path, kStereo, false, error, 1002);
    ASSERT_NE(sink, nullptr) << error;
    std::vector<std::uint8_t> piece(600);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>(i);
    const std::atomic<bool> no_cancel{false};
    sink->write(piece.data(), piece.size(), no_cancel);
    EXPECT_EQ(sink->failure(), "");
    sink->write(piece.data(), piece.size(), no_cancel);
    EXPECT_NE(sink->failure().find("4 GiB"), std::string::npos) << sink->failure();
    sink->write(piece.data(), piece.size(), no_cancel);
  }
  const auto pcm = captured_pcm(path);
  ASSERT_EQ(pcm.size(), 1000u);  // whole sample frames up to the limit
  for (std::size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], static_cast<std::uint8_t>(i % 600)) << i;
}

// A tolerance of a quarter of a second on half a second of audio: this checks
// that the pace is there, not how exact it is.
TEST_F(CaptureDevice, PlaysAtTheFormatsPaceUnlessFast) {
  const std::string dir = test::scratch_dir();
  Buffers half_second(5, 17640);
  const double paced = play_seconds(dir + "/paced.wav", false, half_second);
  EXPECT_GT(paced, 0.45);
  EXPECT_LT(paced, 0.75);
  Buffers again(5, 17640);
  EXPECT_LT(play_seconds(dir + "/fast.wav", true, again), 0.25);
}

}  // namespace
}  // namespace quaver::platform
