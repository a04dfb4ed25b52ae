// SPDX-License-Identifier: MIT
// The capture backend: what the device is given goes, byte for byte, into a
// RIFF WAVE file of the format it was opened with, at that format's real-time
// pace unless asked for speed.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/riff.h"
#include "platform/sound_sink.h"

namespace quaver::platform::detail {

namespace {

using Clock = std::chrono::steady_clock;

class CaptureSink final : public SoundSink {
 public:
    CaptureSink(std::unique_ptr<RiffFile> file, std::string path, const pcmwaveformat_tag& format, bool paced,
                std::uint64_t data_limit)
        : file_(std::move(file)),
          path_(std::move(path)),
          byte_rate_(format.nAvgBytesPerSec),
          align_(std::max<std::uint32_t>(format.nBlockAlign, 1)),
          paced_(paced),
          data_limit_(data_limit / align_ * align_) {}
    ~CaptureSink() override {
        if (!failure_.empty()) {
            // A write that failed may have put part of what it was given: the
            // file keeps the whole sample frames that reached it, and the sizes
            // say so.
            const std::int64_t end = file_->seek(0, SeekOrigin::End);
            const std::int64_t pcm_start = data_.data_offset;
            if (end >= pcm_start) file_->truncate(pcm_start + (end - pcm_start) / align_ * align_);
        }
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
        if (!failure_.empty()) return;
        if (written_ + bytes > data_limit_) {
            // What still fits goes in, so the file ends at the limit exactly.
            const auto room = static_cast<std::size_t>(data_limit_ - written_);
            if (room > 0 && file_->write(data, room) == static_cast<std::int64_t>(room)) written_ += room;
            failure_ = "the capture file " + path_ + " is full: a WAVE file holds at most 4 GiB";
            return;
        }
        // A paced capture stands for a device: the file shows what was played
        // as it is played, and a failure is found at once.
        if (file_->write(data, bytes) != static_cast<std::int64_t>(bytes) || (paced_ && !file_->flush())) {
            const int why = errno;
            failure_ = "cannot write the capture file " + path_ +
                       (why != 0 ? std::string(": ") + std::strerror(why) : "");
            return;
        }
        written_ += bytes;
        if (!paced_ || byte_rate_ == 0) return;
        const auto now = Clock::now();
        if (paced_bytes_ == 0 || due() < now - kSlack) {  // a start, or the end of a pause
            start_ = now;
            paced_bytes_ = 0;
        }
        paced_bytes_ += bytes;
        std::this_thread::sleep_until(due());
    }

    void drain() override {
        // The last writes of a fast capture may still be waiting in the file's buffer.
        if (failure_.empty() && !file_->flush()) {
            const int why = errno;
            failure_ = "cannot write the capture file " + path_ +
                       (why != 0 ? std::string(": ") + std::strerror(why) : "");
        }
    }
    std::string failure() const override { return failure_; }

 private:
    std::unique_ptr<RiffFile> file_;
    std::string path_;
    ChunkInfo riff_;
    ChunkInfo data_;
    std::uint32_t byte_rate_;
    std::uint32_t align_;
    bool paced_;
    std::uint64_t data_limit_;
    std::uint64_t written_ = 0;
    std::string failure_;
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
                                             bool paced, std::string& error, std::uint64_t data_limit) {
    if (path.empty()) {
        error = "the capture device needs a file name (capture:FILE.wav)";
        return nullptr;
    }
    auto file = RiffFile::create_write(path.c_str());
    if (!file) {
        error = "cannot create the capture file " + path;
        return nullptr;
    }
    auto sink = std::make_unique<CaptureSink>(std::move(file), path, format, paced, data_limit);
    if (!sink->begin(format)) {
        error = "cannot write the capture file " + path;
        return nullptr;
    }
    return sink;
}

}  // namespace quaver::platform::detail
