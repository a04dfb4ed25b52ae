#pragma once
// Where quaver decode puts the PCM: a WAVE file, a WAVE stream on a pipe or
// device (standard output included), or nowhere (--test). The bytes are the
// ones the library's WAVE converter writes: a 46-byte header with an 18-byte
// "fmt " chunk, then the PCM. A stream that cannot seek back gets the largest
// sizes, as other tools write them. With a trim, leading and trailing samples
// are left out (--gapless).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/output_buffer.h"

namespace quaver::cli {

// What the sink has to say after the run; the engine owns and destroys the
// sink on its own thread, so the results live here.
class SinkReport {
 public:
    void fail(const std::string& what);
    std::string failure() const;
    bool failed() const;
    // The reader of a pipe has gone: it has what it wanted, which is no failure.
    void reader_gone();
    bool closed() const;
    void add_samples(std::uint64_t n);
    std::uint64_t samples() const;  // per channel, written (or counted)

 private:
    mutable std::mutex lock_;
    std::string failure_;
    std::uint64_t samples_ = 0;
    bool closed_ = false;
};

struct SinkTarget {
    int fd = -1;            // -1: nothing is written (--test)
    bool owns_fd = false;   // closed at the end (not standard output)
    std::string shown;      // the name in messages
};

struct Trim {
    std::uint64_t skip = 0;           // samples per channel left out at the start
    std::uint64_t keep = UINT64_MAX;  // samples per channel written after those at most
};

class WaveSink final : public COutputBuffer {
 public:
    // Writes the header at once; a failure shows in report->failed().
    WaveSink(std::uint32_t channels, std::uint32_t sample_rate, std::uint32_t frame_bytes,
             SinkTarget target, Trim trim, std::shared_ptr<SinkReport> report);
    // Writes out what is pending, fills in the sizes where it can seek, closes.
    ~WaveSink() override;

    void PutSample(std::uint32_t channel, std::int16_t value) override;
    void Commit(std::int32_t kind) override;
    std::int32_t OpenFailed() override { return 0; }
    void Discard() override {}
    void RequestStop() override {}

 private:
    void append(const std::uint8_t* p, std::size_t n);
    void flush();
    void finish();

    std::uint32_t channels_;
    std::uint32_t frame_bytes_;
    std::vector<std::uint8_t> frame_;
    std::uint32_t write_pos_[2] = {0, 0};
    SinkTarget target_;
    Trim trim_;
    std::shared_ptr<SinkReport> report_;
    bool seekable_ = false;
    std::int64_t start_ = 0;   // offset of the header in the output
    std::uint64_t data_bytes_ = 0;
    bool broken_ = false;      // a write failed; nothing more is written
    std::vector<std::uint8_t> pending_;
};

}  // namespace quaver::cli
