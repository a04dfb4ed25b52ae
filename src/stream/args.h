// SPDX-License-Identifier: MIT
#pragma once
// Argument blocks: everything about one source that the host, the workers, the
// outputs and the dialogs share.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "quaver/export.h"
#include "platform/file.h"
#include "platform/riff.h"
#include "platform/sound.h"
#include "platform/sync.h"
#include "platform/wave_format.h"
#include "platform/window.h"
#include "stream/header.h"
#include "stream/ibitstream.h"

class QUAVER_API Audio_Args {
public:
    // Guards StopRequest, SeekRequest and SeekTarget between a worker and its
    // controller; null until the engine creates it.
    quaver::platform::MutexHandle Mutex;
    std::atomic<bool> StopRequest{false};
    std::atomic<bool> Finished{false};
    // Written before SeekRequest is set; read after SeekRequest is seen.
    std::atomic<std::uint32_t> SeekTarget{0};
    std::atomic<bool> SeekRequest{false};
    quaver::platform::WindowHandle NotifyWindow = 0;

    Audio_Args() = default;
    Audio_Args(const Audio_Args&) = delete;
    Audio_Args& operator=(const Audio_Args&) = delete;
    virtual ~Audio_Args();
};

class QUAVER_API MPEG_Args : public Audio_Args {
public:
    std::unique_ptr<CIbitstream> Stream;
    std::unique_ptr<CHeader> Header;
    // 0 both channels, 1 left, 2 right, 3 the mix; non-zero gives one output channel.
    std::int32_t ChannelChoice = 0;
    bool UseScale = false;
    float Scale = 32768.0f;
    // Where the sound-device output keeps its device handle. Points at the block's
    // own slot unless redirected to a shared one.
    quaver::platform::WaveOutHandle* WaveOutSlot = nullptr;
    // 0 or 1 sound device, 2 WAVE file named by Destination, 3 memory.
    std::int32_t OutputMode = 0;
    char Destination[quaver::platform::kMaxPath] = {};
    bool KeepOutput = false;
    // Decode frames of every layer (I, II and III, MPEG-2.5 and free format
    // included) instead of Layer III only. Chosen when the block is made
    // (the first header search depends on it); reinit_MPEG keeps it.
    bool AllLayers = false;

    // Opens `source` and loads its first frame; a missing file or header is told
    // to the user and leaves a block without a usable header.
    MPEG_Args(const char* source, const char* destination);
    MPEG_Args(const char* source, const char* destination, bool all_layers);
    // The same with `tell` choosing who learns of what the block and its
    // stream meet; Tell::caller keeps it in Stream->reports() for the caller.
    // Exported to the command only (a private version node).
    MPEG_Args(const char* source, const char* destination, bool all_layers,
                              quaver::platform::Tell tell);
    // Takes a stream opened elsewhere (a pipe read as its bytes arrive, for
    // instance) and loads its first frame; AllLayers follows the stream's
    // all_kinds, which must be set before.
    MPEG_Args(std::unique_ptr<CIbitstream> stream, const char* destination);
    ~MPEG_Args() override;

    // Whole seconds: the frames the first frame's Xing or Info header
    // states, else estimated from the file size and the frame loaded last.
    std::uint32_t GetDuration();
    void SeekToSecond(std::uint32_t seconds);
    std::uint32_t GetPercentPos();
    void GetHeaderInfo(pcmwaveformat_tag* format);
    // CD sectors (1/75 s) that the audio fills: from the frames an info
    // frame states, else counted from the current position on, which moves
    // the stream.
    std::uint32_t GetNumberOfSectors();

    // Copies `name` into Destination; a name that does not fit is refused with a
    // report (told as the stream's are) and leaves Destination empty. Returns
    // whether it was taken.
    bool SetDestination(const char* name);

private:
    bool has_header() const { return Stream && Header && Header->synced; }
    // With the stream's reports, or told at once when the block has no stream.
    QUAVER_INTERNAL void report(quaver::platform::Report r);
    std::unique_ptr<quaver::platform::WaveOutHandle> own_wave_out_slot_;
};

class QUAVER_API WAVE_Args : public Audio_Args {
public:
    pcmwaveformat_tag Format{};
    // The open WAVE file positioned in its data chunk; null when the source is
    // the host's CD-chunk callback or the file could not be used.
    std::unique_ptr<quaver::platform::RiffFile> SourceFile;
    std::uint32_t DataStart = 0;
    std::uint32_t DataLength = 0;
    quaver::platform::WaveOutHandle* WaveOutSlot = nullptr;
    // Held by whoever moves or reads SourceFile: SeekToSecond on the caller's
    // thread and the playback worker's reads.
    std::mutex SourceLock;

    // Null: CD audio from the host's callback (PCM, 2 x 16 bit, 44.1 kHz).
    explicit WAVE_Args(const char* file_name);
    ~WAVE_Args() override;

    // 0 on success; 9 the file cannot be opened, 210 not a RIFF WAVE file, 211 no
    // usable "fmt " or "data" chunk. On failure data_length is 0 and file null.
    int OpenWaveFile(const char* name, pcmwaveformat_tag* format, std::uint32_t& data_length,
                     std::unique_ptr<quaver::platform::RiffFile>& file);
    // The same for a file opened elsewhere (null: 9). One without a size (a
    // pipe) gets the data length its chunk states.
    int OpenWaveFile(std::unique_ptr<quaver::platform::RiffFile> riff, pcmwaveformat_tag* format,
                     std::uint32_t& data_length, std::unique_ptr<quaver::platform::RiffFile>& file);
    void SeekToSecond(std::uint32_t seconds);

private:
    std::unique_ptr<quaver::platform::WaveOutHandle> own_wave_out_slot_;
};
