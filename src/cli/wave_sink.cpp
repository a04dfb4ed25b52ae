/*
 * Writes decoded samples as a WAVE file to a descriptor and records the outcome in a shared
 * report. PutSample() fills one frame, Commit() trims it and appends it to a buffer, flush()
 * writes that buffer out, and finish() corrects the sizes in the header where the target allows
 * it. After a failure broken_ stops further output, while the report keeps the reason for whoever
 * holds it.
 */
#include "cli/wave_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/input.h"
#include "output/wave_file_buffer.h"

namespace quaver::cli {

void SinkReport::fail(const std::string& what) {
    std::lock_guard lk(lock_);
    // Only the first failure is kept, as later ones tend to follow from it. An empty text means no
    // failure, so `what` must not be empty.
    if (failure_.empty()) failure_ = what;
}
std::string SinkReport::failure() const {
    std::lock_guard lk(lock_);
    return failure_;
}
bool SinkReport::failed() const {
    std::lock_guard lk(lock_);
    return !failure_.empty();
}
void SinkReport::add_samples(std::uint64_t n) {
    std::lock_guard lk(lock_);
    samples_ += n;
}
std::uint64_t SinkReport::samples() const {
    std::lock_guard lk(lock_);
    return samples_;
}

namespace {

constexpr std::size_t kPendingBytes = 1 << 16;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;
constexpr std::int64_t kRiffSizeAt = 4;
// Both offsets count from the start of the header and must match the layout that the constructor
// writes.
constexpr std::int64_t kDataSizeAt = 42;

void put_le32(std::uint8_t* p, std::uint32_t v) {
    // Lowest byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool pwrite_all(int fd, const std::uint8_t* p, std::size_t n, std::int64_t at) {
    while (n > 0) {
        // pwrite leaves the file position alone, so whoever shares the descriptor can go on
        // writing after the audio.
        const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
        at += put;
    }
    return true;
}

}  // namespace

WaveSink::WaveSink(std::uint32_t channels, std::uint32_t sample_rate, std::uint32_t frame_bytes,
                   SinkTarget target, Trim trim, std::shared_ptr<SinkReport> report)
    : channels_(channels == 1 ? 1 : 2),
      frame_bytes_(frame_bytes),
      frame_(frame_bytes),
      target_(std::move(target)),
      trim_(trim),
      report_(std::move(report)) {
    output::rewind_write_pos(write_pos_, channels_);
    // Without a descriptor nothing is written, but Commit() still trims and counts samples.
    if (target_.fd < 0) return;
    // Sizes are filled in at the end only in a regular file that this run
    // writes from its start position on; a file opened for appending would
    // put the corrected sizes at its end.
    struct stat st {};
    const int flags = ::fcntl(target_.fd, F_GETFL);
    const off_t at = ::lseek(target_.fd, 0, SEEK_CUR);
    seekable_ = ::fstat(target_.fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
                (flags & O_APPEND) == 0 && at >= 0;
    // The file may already hold data before this point; with a start of 100 the data size is later
    // corrected at 142.
    start_ = seekable_ ? at : 0;

    std::uint8_t header[output::kWaveHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    // In a regular file this is the size for no audio yet, put right by finish(). Elsewhere it
    // cannot be changed later and stays at the unknown mark. The RIFF size leaves out its own 8
    // bytes of tag and size.
    put_le32(header + 4, seekable_ ? output::kWaveHeaderBytes - 8 : kUnknownSize);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_le32(header + 16, output::kWaveFormatBytes);
    std::uint8_t format[output::kWaveFormatBytes];
    output::encode_wave_format(format, channels_, sample_rate);
    std::memcpy(header + 20, format, sizeof format);
    std::memcpy(header + 38, "data", 4);
    put_le32(header + 42, seekable_ ? 0 : kUnknownSize);
    append(header, sizeof header);
    flush();  // a destination that refuses writes is told before decoding starts
}

// finish() sets the descriptor to -1, so this does nothing when it was called before.
WaveSink::~WaveSink() { finish(); }

void WaveSink::PutSample(std::uint32_t channel, std::int16_t value) {
    output::put_pcm_sample(frame_.data(), frame_bytes_, channels_, write_pos_, channel, value);
}

void WaveSink::Commit(std::int32_t) {
    // Frames of different layers differ in length: what the frame put in counts.
    const std::uint32_t filled = std::min(write_pos_[0], frame_bytes_);
    // Done before any return below, so that the next frame starts afresh even when this one is
    // dropped.
    output::rewind_write_pos(write_pos_, channels_);
    const std::uint32_t block = channels_ * 2;
    std::uint64_t samples = filled / block;
    std::uint64_t first = 0;
    // Samples count once per block of all channels. A stereo frame of 4608 bytes holds 1152; with
    // 1000 to skip, 152 remain and are taken from byte 4000 on.
    const std::uint64_t skipped = std::min(trim_.skip, samples);
    trim_.skip -= skipped;
    first += skipped;
    samples -= skipped;
    samples = std::min(samples, trim_.keep);
    // UINT64_MAX stands for no limit and must not be counted down.
    if (trim_.keep != UINT64_MAX) trim_.keep -= samples;
    if (samples == 0) return;
    // Only a file whose sizes are filled in is held to the limit; a stream with unknown sizes goes
    // on. The data already accepted stays, and finish() still writes its size.
    if (seekable_ && !output::frame_fits(data_bytes_, samples * block)) {
        report_->fail(target_.shown + ": the audio does not fit the 4 GiB a WAVE file can hold");
        broken_ = true;
        return;
    }
    append(frame_.data() + first * block, static_cast<std::size_t>(samples * block));
    // append() may have flushed and failed, in which case these samples are not counted.
    if (!broken_) {
        data_bytes_ += samples * block;
        report_->add_samples(samples);
    }
}

void WaveSink::append(const std::uint8_t* p, std::size_t n) {
    if (target_.fd < 0 || broken_) return;
    pending_.insert(pending_.end(), p, p + n);
    if (pending_.size() >= kPendingBytes) flush();
}

void WaveSink::flush() {
    if (target_.fd < 0 || broken_ || pending_.empty()) return;
    const std::uint8_t* p = pending_.data();
    std::size_t n = pending_.size();
    // write() may take only part of the buffer, so the rest is tried again. A result of 0 sets no
    // errno and is reported as a full disk.
    while (n > 0) {
        const ssize_t put = ::write(target_.fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            report_->fail(target_.shown + ": " + os_reason(put < 0 ? errno : ENOSPC));
            broken_ = true;
            break;
        }
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    pending_.clear();
}

void WaveSink::finish() {
    if (target_.fd < 0) return;
    // Comes first, since the buffer may still hold up to 64 KiB of audio that the sizes below
    // include.
    flush();
    if (seekable_) {
        std::uint8_t size[4];
        put_le32(size, static_cast<std::uint32_t>(output::kWaveHeaderBytes - 8 + data_bytes_));
        bool ok = pwrite_all(target_.fd, size, 4, start_ + kRiffSizeAt);
        put_le32(size, static_cast<std::uint32_t>(data_bytes_));
        ok = ok && pwrite_all(target_.fd, size, 4, start_ + kDataSizeAt);
        if (!ok) report_->fail(target_.shown + ": " + os_reason(errno));
    }
    // A descriptor that the sink does not own stays open. An error here can be the first sign of a
    // failed write, so it is reported too.
    if (target_.owns_fd && ::close(target_.fd) != 0 && errno != EINTR)
        report_->fail(target_.shown + ": " + os_reason(errno));
    target_.fd = -1;
}

}  // namespace quaver::cli
