// SPDX-License-Identifier: MIT
#include "stream/args.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>


namespace {

using quaver::platform::ChunkInfo;
using quaver::platform::Descend;
using quaver::platform::fourcc;
using quaver::platform::SeekOrigin;

// The one-thousandth as the single-precision constant the duration figures use.
constexpr double kMsToSeconds = static_cast<double>(0.001f);
constexpr double kSectorsPerSecond = 75.0;
// 44100 samples a second times 2 channels times 2 bytes gives 176400.
constexpr std::uint32_t kCdBytesPerSecond = 176400;
// How many frames after the first GetNumberOfSectors looks at before it takes the bit rate as
// constant.
constexpr int kSectorProbeFrames = 400;

constexpr int kWaveOpenFailed = 9;
constexpr int kWaveNotRiff = 210;
constexpr int kWaveBadChunks = 211;

}  // namespace

Audio_Args::~Audio_Args() = default;

MPEG_Args::MPEG_Args(const char* source, const char* destination)
    : MPEG_Args(source, destination, false) {}

MPEG_Args::MPEG_Args(const char* source, const char* destination, bool all_layers)
    : MPEG_Args(source, destination, all_layers, quaver::platform::Tell::user) {}

MPEG_Args::MPEG_Args(const char* source, const char* destination, bool all_layers, quaver::platform::Tell tell)
    : Stream(std::make_unique<CIbitstream>(source, tell)),
      Header(std::make_unique<CHeader>()),
      AllLayers(all_layers),
      own_wave_out_slot_(std::make_unique<quaver::platform::WaveOutHandle>(nullptr)) {
    // Set before the first header is searched, which it widens.
    Stream->all_kinds = all_layers;
    // The slot lives on the heap and belongs to the block, so its address holds as long as the
    // block does. Redirecting WaveOutSlot changes only this pointer and leaves the ownership
    // alone.
    WaveOutSlot = own_wave_out_slot_.get();
    // Needs Stream to exist already, because a refused name is reported through the stream's
    // reports.
    SetDestination(destination);
    Ccrc16* crc = nullptr;
    if (!Header->read_header(Stream.get(), &crc)) {
        quaver::platform::Report r;
        r.id = quaver::platform::MSG_NO_FIRST_HEADER;
        r.file = std::string(Stream->file_name);
        r.text = "Error getting header";
        report(std::move(r));
    }
}

// Members are initialised in the order they are declared, so AllLayers reads the member Stream
// after it has taken over the argument. A null stream is accepted: AllLayers is then false, no
// header is searched, and nothing is reported about a missing one.
MPEG_Args::MPEG_Args(std::unique_ptr<CIbitstream> stream, const char* destination)
    : Stream(std::move(stream)),
      Header(std::make_unique<CHeader>()),
      AllLayers(Stream && Stream->all_kinds),
      own_wave_out_slot_(std::make_unique<quaver::platform::WaveOutHandle>(nullptr)) {
    WaveOutSlot = own_wave_out_slot_.get();
    SetDestination(destination);
    Ccrc16* crc = nullptr;
    if (Stream && !Header->read_header(Stream.get(), &crc)) {
        quaver::platform::Report r;
        r.id = quaver::platform::MSG_NO_FIRST_HEADER;
        r.file = std::string(Stream->file_name);
        r.text = "Error getting header";
        report(std::move(r));
    }
}

MPEG_Args::~MPEG_Args() = default;

// With a stream, the report joins the others it holds, under the tell it was opened with. Without
// one, a temporary collection told to the user takes it and goes at the end of the statement.
void MPEG_Args::report(quaver::platform::Report r) {
    if (Stream) {
        Stream->reports().add(std::move(r));
        return;
    }
    quaver::platform::Reports(quaver::platform::Tell::user).add(std::move(r));
}

bool MPEG_Args::SetDestination(const char* name) {
    // Cleared first, so both a null name, which counts as taken, and a refused name leave the
    // field empty.
    Destination[0] = '\0';
    if (name == nullptr) return true;
    const std::size_t length = std::strlen(name);
    // Equality is refused too, because the terminator needs the last byte: the longest name taken
    // is one character less than the array.
    if (length >= sizeof Destination) {
        // Cut short, the name would write some other file.
        quaver::platform::Report r;
        r.id = quaver::platform::MSG_NAME_TOO_LONG;
        r.os_error = ENAMETOOLONG;
        r.text = "Destination file name is longer than " + std::to_string(sizeof Destination - 1) + " characters";
        report(std::move(r));
        return false;
    }
    std::memcpy(Destination, name, length + 1);
    return true;
}

std::uint32_t MPEG_Args::GetDuration() {
    if (!has_header()) return 0;
    return static_cast<std::uint32_t>(Header->length_ms(Stream.get()) * kMsToSeconds);
}

void MPEG_Args::SeekToSecond(std::uint32_t seconds) {
    // Without a first header there is no frame length to count in.
    if (!has_header()) return;
    const float ms_per_frame = Header->ms_per_frame();
    // Written as a negation so that a NaN is refused along with zero. CHeader::ms_per_frame gives
    // 0 for a layer or sampling frequency it has no duration for, and the division below needs a
    // positive value.
    if (!(ms_per_frame > 0.0f)) return;
    const auto ms = static_cast<float>(seconds * 1000u);
    // The target is a frame number, rounded down. Second 10 at 26.12245 ms per frame is 10000 /
    // 26.12245 = 382.8, so frame 382, which starts at about 9.98 s.
    SeekTarget.store(static_cast<std::uint32_t>(ms / ms_per_frame));
    SeekRequest.store(true);
}

std::uint32_t MPEG_Args::GetPercentPos() {
    const std::uint32_t d = GetDuration();
    // A non-zero duration also proves that Header exists, so it is used below without another
    // test. Audio estimated at under one second has duration 0 and stays at 0 percent.
    if (!Stream || d == 0) return 0;
    const std::int32_t frame = Stream->frame_index;
    if (frame < 0) return 0;
    const auto played = static_cast<std::uint32_t>(
        static_cast<double>(Header->ms_per_frame() * static_cast<float>(frame)) * kMsToSeconds);
    // Both figures are whole seconds: 26 played of 104 gives 25. The duration is an estimate and
    // the quotient is not capped, so callers must allow for values above 100.
    return static_cast<std::uint32_t>(std::uint64_t{played} * 100 / d);
}

void MPEG_Args::GetHeaderInfo(pcmwaveformat_tag* format) {
    if (format == nullptr) return;
    // A block without a header describes nothing: it reports no channels and no rate.
    if (!has_header()) {
        *format = pcmwaveformat_tag{WAVE_FORMAT_PCM, 0, 0, 0, 0, 16};
        return;
    }
    // The count comes from the stream's first header and the channel choice, not from the current
    // frame, so the format stays the same when later frames switch between one and two channels.
    const auto channels = static_cast<std::uint16_t>(quaver::stream::pcm_channels(*Header, ChannelChoice));
    const std::uint32_t rate = Header->sample_rate();
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = channels;
    format->nSamplesPerSec = rate;
    // Two bytes per sample: 48000 Hz with one channel gives 96000 bytes a second and a block of 2
    // bytes.
    format->nAvgBytesPerSec = rate * channels * 2;
    format->nBlockAlign = static_cast<std::uint16_t>(channels * 2);
    format->wBitsPerSample = 16;
}

std::uint32_t MPEG_Args::GetNumberOfSectors() {
    if (!has_header()) return 0;
    // The length the info frame states is the length, whatever the bit
    // rates: the same audio gives the same sectors encoded either way.
    if (Header->stated_frames != 0) {
        // A damaged info frame may state billions of frames: more sectors
        // than the answer can count are all it can count.
        const double sectors = Header->length_ms(Stream.get()) * kSectorsPerSecond * 0.001;
        return sectors < 4294967295.0 ? static_cast<std::uint32_t>(sectors) : UINT32_MAX;
    }
    CIbitstream* stream = Stream.get();
    Ccrc16* crc = nullptr;
    if (!Header->read_header(stream, &crc)) return 0;
    const std::uint32_t first_bitrate = Header->bitrate_index();
    std::uint64_t frames = 1;
    bool varied = false;
    for (int i = 0; i < kSectorProbeFrames; ++i) {
        if (!Header->scan_frame(stream, &crc, nullptr)) break;
        ++frames;
        if (Header->bitrate_index() != first_bitrate) {
            varied = true;
            break;
        }
    }
    double ms;
    if (varied) {
        while (Header->scan_frame(stream, &crc, nullptr)) ++frames;
        ms = static_cast<double>(Header->ms_per_frame() * static_cast<float>(frames));
    } else {
        ms = static_cast<double>(Header->estimated_ms(stream));
    }
    return static_cast<std::uint32_t>(ms * kSectorsPerSecond * 0.001);
}

WAVE_Args::WAVE_Args(const char* file_name)
    : own_wave_out_slot_(std::make_unique<quaver::platform::WaveOutHandle>(nullptr)) {
    if (file_name == nullptr) {
        Format = pcmwaveformat_tag{WAVE_FORMAT_PCM, 2, 44100, kCdBytesPerSecond, 4, 16};
    } else {
        pcmwaveformat_tag read{};
        // On failure Format keeps its zeroed initial value and SourceFile is null, which is how a
        // user of the block can tell that the file was not usable.
        if (OpenWaveFile(file_name, &read, DataLength, SourceFile) == 0) Format = read;
    }
    WaveOutSlot = own_wave_out_slot_.get();
}

WAVE_Args::~WAVE_Args() {
    if (SourceFile) SourceFile->close();
}

int WAVE_Args::OpenWaveFile(const char* name, pcmwaveformat_tag* format,
                            std::uint32_t& data_length,
                            std::unique_ptr<quaver::platform::RiffFile>& file) {
    data_length = 0;
    file.reset();
    std::unique_ptr<quaver::platform::RiffFile> riff;
    try {
        if (name) riff = quaver::platform::RiffFile::open_read(name);
    } catch (const std::bad_alloc&) {
        // No memory for the reader: the file cannot be opened.
    }
    // A null name, a failed open and a lack of memory all arrive here as a null reader, which the
    // other overload turns into kWaveOpenFailed.
    return OpenWaveFile(std::move(riff), format, data_length, file);
}

int WAVE_Args::OpenWaveFile(std::unique_ptr<quaver::platform::RiffFile> riff, pcmwaveformat_tag* format,
                            std::uint32_t& data_length,
                            std::unique_ptr<quaver::platform::RiffFile>& file) {
    data_length = 0;
    file.reset();
    if (!riff) return kWaveOpenFailed;
    // Any early return below closes the file as `riff` goes.

    ChunkInfo wave{};
    wave.fccType = fourcc('W', 'A', 'V', 'E');
    if (!riff->descend(wave, nullptr, Descend::FindRiff)) return kWaveNotRiff;

    ChunkInfo fmt{};
    fmt.ckid = fourcc('f', 'm', 't', ' ');
    pcmwaveformat_tag read{};
    // A longer format chunk is accepted, but only its leading pcmwaveformat_tag part is read. A
    // short read counts as a bad chunk.
    if (!riff->descend(fmt, &wave, Descend::FindChunk) || fmt.cksize < sizeof read ||
        riff->read(&read, sizeof read) != static_cast<std::int64_t>(sizeof read))
        return kWaveBadChunks;
    if (!riff->ascend(fmt)) return kWaveBadChunks;

    ChunkInfo data{};
    data.ckid = fourcc('d', 'a', 't', 'a');
    if (!riff->descend(data, &wave, Descend::FindChunk)) return kWaveBadChunks;
    // Taken right after entering the data chunk, so this is the file position of the first sample
    // byte.
    const std::int64_t start = riff->seek(0, SeekOrigin::Current);
    if (start < 0) return kWaveBadChunks;
    // A data chunk that claims more than the file holds (a cut or unfinished
    // file) ends where the file ends. A pipe cannot tell where that is: its
    // data chunk is taken at its word, and its reader stops where it ends.
    std::int64_t available = INT64_MAX;
    if (riff->regular()) {
        const std::int64_t end = riff->seek(0, SeekOrigin::End);
        // The first test also catches a failed seek, since start is not negative. The second puts
        // the reader back on the first sample byte, where the caller expects it.
        if (end < start || riff->seek(start, SeekOrigin::Begin) != start) return kWaveBadChunks;
        available = end - start;
    }

    // The caller's format, length and file are filled only after every check has passed.
    if (format) *format = read;
    // A chunk stating 1000000 bytes with 600000 left in the file gives 600000.
    data_length = static_cast<std::uint32_t>(
        std::min<std::int64_t>(data.cksize, available));
    // Goes into this block, not to an out argument: a call that hands over other variables still
    // changes the place SeekToSecond counts from.
    DataStart = static_cast<std::uint32_t>(start);
    file = std::move(riff);
    return 0;
}

void WAVE_Args::SeekToSecond(std::uint32_t seconds) {
    // The target is a byte offset within the sample data: second 10 is 1764000. It is set even
    // without a SourceFile, when there is no file to move.
    SeekTarget.store(seconds * kCdBytesPerSecond);
    std::lock_guard lk(SourceLock);
    if (SourceFile) {
        // Two steps add up to DataStart plus the target, since the offset counts from the data
        // chunk and not from the start of the file.
        SourceFile->seek(DataStart, SeekOrigin::Begin);
        SourceFile->seek(SeekTarget.load(), SeekOrigin::Current);
    }
    // Set last and still under the lock, so whoever sees the request and then takes SourceLock
    // finds the file already moved.
    SeekRequest.store(true);
}
