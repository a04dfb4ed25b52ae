// The capture backend: what the device is given goes, byte for byte, into a
// RIFF WAVE file of the format it was opened with, at that format's real-time
// pace unless asked for speed.

#include <chrono>
#include <thread>

#include "platform/riff.h"
#include "platform/sound_sink.h"

namespace quaver::platform::detail {

namespace {

using Clock = std::chrono::steady_clock;

class CaptureSink final : public SoundSink {
 public:
  CaptureSink(std::unique_ptr<RiffFile> file, const pcmwaveformat_tag& format, bool paced)
      : file_(std::move(file)), byte_rate_(format.nAvgBytesPerSec), paced_(paced) {}
  ~CaptureSink() override {
    file_->ascend(data_);
    file_->ascend(riff_);
    file_->close();
  }
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  bool begin(const pcmwaveformat_tag& format) {
    riff_.ckid = kRiffId;
    riff_.fccType = fourcc('W', 'A', 'V', 'E');
    if (!file_->create_chunk(riff_, true)) return false;
    ChunkInfo fmt;
    fmt.ckid = fourcc('f', 'm', 't', ' ');
    // The 18-byte form with an empty extension, as the WAVE writer makes it.
    const std::uint8_t no_extension[2] = {0, 0};
    fmt.cksize = sizeof format + sizeof no_extension;
    if (!file_->create_chunk(fmt, false) || file_->write(&format, sizeof format) != sizeof format ||
        file_->write(no_extension, sizeof no_extension) != sizeof no_extension || !file_->ascend(fmt))
      return false;
    data_.ckid = fourcc('d', 'a', 't', 'a');
    return file_->create_chunk(data_, false);
  }

  void write(const std::uint8_t* data, std::size_t bytes, const std::atomic<bool>&) override {
    file_->write(data, bytes);
    if (!paced_ || byte_rate_ == 0) return;
    const auto now = Clock::now();
    if (paced_bytes_ == 0 || due() < now - kSlack) {  // a start, or the end of a pause
      start_ = now;
      paced_bytes_ = 0;
    }
    paced_bytes_ += bytes;
    std::this_thread::sleep_until(due());
  }

 private:
  std::unique_ptr<RiffFile> file_;
  ChunkInfo riff_;
  ChunkInfo data_;
  std::uint32_t byte_rate_;
  bool paced_;
  Clock::time_point due() const {
    return start_ + std::chrono::microseconds(paced_bytes_ * 1000000ull / byte_rate_);
  }
  // Lateness taken as a pause rather than caught up by playing faster.
  static constexpr auto kSlack = std::chrono::milliseconds(50);
  Clock::time_point start_{};
  std::uint64_t paced_bytes_ = 0;  // written since start_
};

}  // namespace

std::unique_ptr<SoundSink> open_capture_sink(const std::string& path, const pcmwaveformat_tag& format,
                                             bool paced, std::string& error) {
  if (path.empty()) {
    error = "the capture device needs a file name (capture:FILE.wav)";
    return nullptr;
  }
  auto file = RiffFile::create_write(path.c_str());
  if (!file) {
    error = "cannot create the capture file " + path;
    return nullptr;
  }
  auto sink = std::make_unique<CaptureSink>(std::move(file), format, paced);
  if (!sink->begin(format)) {
    error = "cannot write the capture file " + path;
    return nullptr;
  }
  return sink;
}

}  // namespace quaver::platform::detail
