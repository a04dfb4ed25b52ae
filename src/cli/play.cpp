// SPDX-License-Identifier: MIT
// quaver play: plays MP3 files through the decoding worker and RIFF WAVE
// files through the WAVE player, one after the other, on the sound device,
// from files, folders and playlists, with keys for pause, seek, the next and
// previous file, the volume and stop on a terminal.

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"

#include "cli/commands.h"
#include "cli/files.h"
#include "cli/input.h"
#include "cli/keys.h"
#include "cli/messages.h"
#include "cli/playlist.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "cli/tags.h"
#include "cli/volume.h"
#include "engine/engine.h"
#include "engine/run_control.h"
#include "platform/file.h"
#include "platform/sound.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "stream/args.h"
#include "stream/measure.h"

namespace {

namespace platform = quaver::platform;

struct PlayOptions {
    std::vector<std::string> files;
    std::vector<std::string> lists;  // -@
    std::string device = "default";
    bool fast = false;
    bool recursive = false;
    bool shuffle = false;
    std::string loop = "1";
    float volume = 100.0f;
};

using quaver::platform::kCapturePrefix;

// What the parser cannot check by itself: the capture device's file name.
// Empty when all is well.
std::string check_options(const PlayOptions& o) {
    const bool capture = o.device.rfind(kCapturePrefix, 0) == 0;
    if (capture && o.device.size() == std::strlen(kCapturePrefix))
        return "capture: needs a file name (capture:OUT.wav)";
    if (o.files.empty() && o.lists.empty()) return "FILE is required";
    return {};
}


constexpr std::uint16_t kFormatMpegLayer3 = 0x55;
constexpr std::uint32_t kSeekStepSeconds = 10;
constexpr std::uint32_t kFarSeekStepSeconds = 60;
// The previous-file key goes back to this file's start once this far in.
constexpr std::uint32_t kRestartAfterSeconds = 3;

// One source being played: what differs between MP3 and WAVE.
class Source {
 public:
    virtual ~Source() = default;
    virtual Audio_Args& block() = 0;
    virtual platform::ThreadProc proc() = 0;
    virtual platform::WaveOutHandle device() = 0;
    virtual std::uint32_t elapsed() = 0;  // seconds
    virtual std::uint32_t total() = 0;
    // Bytes of one second of the PCM the device is given; 0 when not known.
    virtual std::uint32_t pcm_byte_rate() const = 0;
    virtual void seek(std::uint32_t seconds) = 0;
    // A source read once, forward (a pipe), has nothing to go back to, and
    // nothing ahead but what arrives.
    virtual bool can_seek() const = 0;
};

class Mp3Source final : public Source {
 public:
    // What the block and its stream meet is held for the command (held()).
    explicit Mp3Source(const std::string& path)
        : block_(path.c_str(), "", true, platform::Tell::caller), path_(path) {
        set_up();
    }
    // A stream read as its bytes arrive; playing starts with its first frames.
    // It must hold its reports too.
    explicit Mp3Source(std::unique_ptr<CIbitstream> stream) : block_(std::move(stream), ""), streamed_(true) {
        set_up();
    }
    bool ok() const { return block_.Header && block_.Header->synced; }
    // What has not been told yet; on the worker's thread only while it runs.
    std::vector<platform::Report> held() { return block_.Stream->reports().take(); }
    // Where the frame search found the audio to end (CIbitstream::audio_end).
    std::int64_t audio_end() const { return block_.Stream ? block_.Stream->audio_end() : -1; }
    std::string describe() {
        CHeader audio;
        const CHeader& h = first_audio_frame(audio) ? audio : *block_.Header;
        pcmwaveformat_tag f{};
        block_.GetHeaderInfo(&f);
        static constexpr const char* kLayers[] = {"", "I", "II", "III"};
        const char* version = h.version() == MPEG1 ? "MPEG-1" : h.mpeg25 ? "MPEG-2.5" : "MPEG-2";
        return std::string(version) + " Layer " + kLayers[h.layer() & 3] + ", " +
               quaver::stream::display_text(h.bitrate_string()) + ", " + std::to_string(f.nSamplesPerSec) + " Hz, " +
               quaver::stream::display_text(h.mode_string());
    }
    Audio_Args& block() override { return block_; }
    platform::ThreadProc proc() override { return quaver::engine::mp3_worker_proc; }
    platform::WaveOutHandle device() override { return platform::load_slot(block_.WaveOutSlot); }
    void set_position(std::uint32_t frame) { frame_ = frame; }
    std::uint32_t elapsed() override {
        return static_cast<std::uint32_t>(ms_per_frame_ * static_cast<float>(frame_) / 1000.0f);
    }
    std::uint32_t total() override { return total_; }
    // The length the info frame states, else the estimate from the size (a
    // stream has none: 0, not known). Before the worker rewrites the header.
    void measure() {
        total_ = block_.GetDuration();
        pcmwaveformat_tag f{};
        block_.GetHeaderInfo(&f);
        byte_rate_ = f.nAvgBytesPerSec;
    }
    std::uint32_t pcm_byte_rate() const override { return byte_rate_; }
    bool can_seek() const override { return !streamed_; }
    // As SeekToSecond counts, without reading the header the worker writes.
    void seek(std::uint32_t seconds) override {
        if (!(ms_per_frame_ > 0.0f)) return;
        block_.SeekTarget = static_cast<std::uint32_t>(static_cast<float>(seconds * 1000u) / ms_per_frame_);
        block_.SeekRequest = true;
    }

 private:
    void set_up() {
        block_.Mutex = platform::create_mutex("m");
        block_.OutputMode = quaver::output::kDeviceMode;
        // The worker rewrites the header with every frame; the frame length
        // is taken once, before it starts.
        if (ok()) ms_per_frame_ = block_.Header->ms_per_frame();
    }

    // The frame behind an info frame, which describes the audio (an encoder
    // may give the info frame another mode and bit rate): a file is read
    // again for it; a stream has gone on. Before the worker starts.
    bool first_audio_frame(CHeader& audio) {
        if (streamed_ || block_.Header->layer() != quaver::stream::kLayer3 ||
            !quaver::stream::loaded_encoder_header(*block_.Stream, *block_.Header).present)
            return false;
        CIbitstream again(platform::File::open_read(path_.c_str()), path_.c_str(), false);
        again.all_kinds = true;
        Ccrc16* crc = nullptr;
        return audio.read_header(&again, &crc) && audio.read_header(&again, &crc);
    }

    MPEG_Args block_;
    std::string path_;
    bool streamed_ = false;
    float ms_per_frame_ = 0.0f;
    std::uint32_t frame_ = 0;
    std::uint32_t total_ = 0;
    std::uint32_t byte_rate_ = 0;
};

class WaveSource final : public Source {
 public:
    explicit WaveSource(const std::string& path) : block_(path.c_str()) {
        block_.Mutex = platform::create_mutex(nullptr);
    }
    // A WAVE file read once, forward, as its bytes arrive.
    explicit WaveSource(platform::File file) : block_(nullptr), streamed_(true) {
        block_.Mutex = platform::create_mutex(nullptr);
        pcmwaveformat_tag format{};
        if (block_.OpenWaveFile(platform::RiffFile::adopt_read(std::move(file)), &format, block_.DataLength,
                                block_.SourceFile) == 0)
            block_.Format = format;
    }
    bool ok() { return block_.SourceFile != nullptr; }
    bool is_mp3() const { return block_.Format.wFormatTag == kFormatMpegLayer3; }
    std::string describe() const {
        const pcmwaveformat_tag& f = block_.Format;
        return "WAVE, " + std::to_string(f.wBitsPerSample) + " bit, " + std::to_string(f.nSamplesPerSec) +
               " Hz, " + std::to_string(f.nChannels) + (f.nChannels == 1 ? " channel" : " channels");
    }
    Audio_Args& block() override { return block_; }
    platform::ThreadProc proc() override { return quaver::engine::wave_play_proc; }
    platform::WaveOutHandle device() override { return platform::load_slot(block_.WaveOutSlot); }
    std::uint32_t elapsed() override {
        std::lock_guard lk(block_.SourceLock);
        if (!block_.SourceFile || byte_rate() == 0) return 0;
        const std::int64_t pos = block_.SourceFile->seek(0, platform::SeekOrigin::Current) - block_.DataStart;
        return pos <= 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(pos, block_.DataLength) / byte_rate());
    }
    // A stream's stated length (a pipe's writer may state none: then 0, not known).
    std::uint32_t total() override {
        if (byte_rate() == 0 || (streamed_ && block_.DataLength >= 0xFFFFFFF0u)) return 0;
        return block_.DataLength / byte_rate();
    }
    bool can_seek() const override { return !streamed_; }
    std::uint32_t pcm_byte_rate() const override { return byte_rate(); }
    // SeekToSecond counts in CD-audio bytes; other formats are placed by
    // their own byte rate, the same way.
    void seek(std::uint32_t seconds) override {
        if (byte_rate() == 176400) {
            block_.SeekToSecond(seconds);
            return;
        }
        const std::uint32_t align = std::max<std::uint32_t>(block_.Format.nBlockAlign, 1);
        const std::uint64_t target = std::uint64_t{seconds} * byte_rate() / align * align;
        block_.SeekTarget = static_cast<std::uint32_t>(std::min<std::uint64_t>(target, 0xFFFFFFFFu));
        {
            std::lock_guard lk(block_.SourceLock);
            if (block_.SourceFile)
                block_.SourceFile->seek(std::int64_t{block_.DataStart} + block_.SeekTarget.load(),
                                        platform::SeekOrigin::Begin);
        }
        block_.SeekRequest = true;
    }

 private:
    std::uint32_t byte_rate() const { return block_.Format.nAvgBytesPerSec; }
    WAVE_Args block_;
    bool streamed_ = false;
};

enum class Outcome { Played, Failed, DeviceFailed, Quit, Interrupted, Next, Previous, Restart };

struct Report {
    bool started = false;
    bool stopped = false;
    int finished = -1;
};

// What every file is played with: the printer, the keys (null without a
// terminal on both sides) and the volume.
struct Player {
    quaver::cli::MessagePrinter& out;
    quaver::cli::KeyTerminal* keys;
    quaver::cli::Volume& volume;
};

// What the i key shows: the file's name, tags and format.
std::string details_text(const std::string& shown, const std::vector<quaver::cli::TagField>& tags,
                         const std::string& format) {
    std::string text = "  " + shown + "\n";
    for (const auto& f : tags)
        if (f.key != "tag") text += "    " + f.key + ": " + f.value + "\n";
    return text + "    " + format + "\n";
}

// The line that names a file: its title, artist and album when its tags (or
// the playlist) give them, the name it was given by otherwise.
std::string playing_line(const std::string& shown, const std::vector<quaver::cli::TagField>& tags,
                         const std::string& listed_title) {
    std::string title = listed_title, artist, album;
    for (const auto& f : tags) {
        if (f.key == "title" && !f.value.empty()) title = f.value;
        if (f.key == "artist") artist = f.value;
        if (f.key == "album") album = f.value;
    }
    std::string line = "Playing " + shown;
    std::string about;
    for (const std::string* part : {&title, &artist, &album})
        if (!part->empty()) about += (about.empty() ? "" : " - ") + *part;
    return about.empty() ? line : line + ": " + about;
}

// Plays one source on a worker thread while following its messages and the keys.
Outcome run_source(Source& source, Mp3Source* mp3, Player& player, const std::string& details) {
    quaver::cli::MessagePrinter& out = player.out;
    const bool terminal = player.keys != nullptr;
    Report report;
    // From a seek key until the worker says it has moved: the time shown is
    // the target, and the positions it sent from before the seek, still in
    // the queue, are not taken for the new one.
    bool seek_shown = false;
    std::uint32_t shown_target = 0;
    platform::WaveOutHandle device = nullptr;
    // The position as heard: what the device has played since the start or
    // the last seek, from where that began, rather than what has been
    // decoded (seconds ahead, in the device's queue).
    double heard_from = 0.0;
    std::uint64_t played_at_seek = 0;
    double last_heard = 0.0;
    auto heard = [&]() -> double {
        const std::uint32_t rate = source.pcm_byte_rate();
        if (device == nullptr || rate == 0) return source.elapsed();
        const std::uint64_t played = platform::wave_out_played_bytes(device);
        // A device closed at the end counts nothing any more.
        if (played < played_at_seek) return last_heard;
        last_heard = heard_from + static_cast<double>(played - played_at_seek) / rate;
        return last_heard;
    };
    platform::MessageQueue queue;
    const platform::WindowHandle window = platform::create_window(
        queue, "quaver play", [&](std::uint32_t msg, std::uintptr_t wparam, std::intptr_t) -> std::intptr_t {
            switch (msg) {
                case WM_MP3_STARTED:
                    report.started = true;
                    // Open now, and the worker waits for this message: the
                    // handle is read while nobody writes it.
                    device = source.device();
                    break;
                case WM_MP3_POSITION:
                    if (mp3 && !seek_shown) mp3->set_position(static_cast<std::uint32_t>(wparam));
                    break;
                case WM_MP3_SEEKED:
                    // A request made after the worker took the last one is
                    // still to come. The device's queue was emptied: what it
                    // plays from here on is from the target.
                    if (!source.block().SeekRequest) {
                        seek_shown = false;
                        heard_from = shown_target;
                        played_at_seek = platform::wave_out_played_bytes(device);
                    }
                    break;
                case WM_MP3_FINISHED: report.finished = static_cast<int>(wparam); break;
                case WM_MP3_STOPPED: report.stopped = true; break;
                default: break;
            }
            return 0;
        });
    Audio_Args& block = source.block();
    block.NotifyWindow = window;

    const unsigned messages_before = out.count();
    // The workers tell what their sound output refuses (a format it cannot
    // play) as the boxes of their entry points; those become lines here.
    // The stream's own reports are held, and told when the run is over.
    auto boxes = std::make_unique<quaver::cli::BoxesAsLines>(out);
    auto worker = quaver::engine::start_run(source.proc(), block, platform::ThreadPriority::Normal);
    if (!worker) {
        out.error("cannot start the playback thread");
        platform::destroy_window(window);
        return Outcome::Failed;
    }
    bool paused = false;
    bool stop_sent = false;
    Outcome ending = Outcome::Played;
    // Where the device resets at once, a reset is also how a worker waiting
    // for it to hand a buffer back (a whole buffer's time, seconds at low
    // rates) is made to look at a request without delay.
    const bool resets = platform::immediate_reset_family();
    auto request_stop = [&](Outcome why) {
        ending = why;
        if (stop_sent) return;
        stop_sent = true;
        // Never waits for the block's mutex: the worker may hold it while it
        // waits for the device to play out the end of the stream, and be
        // held there by the pause. A paused device hands its queue back
        // before the worker goes on.
        quaver::engine::request_stop(block, worker.get(), device, 0);
        paused = false;
    };
    auto seek_to = [&](std::uint32_t target) {
        if (!report.started || !source.can_seek()) return;
        source.seek(target);
        if (resets) platform::wave_out_reset(device);
        shown_target = target;
        seek_shown = true;
    };
    auto seek_by = [&](std::uint32_t step, bool forward) {
        const auto now = seek_shown ? shown_target : static_cast<std::uint32_t>(heard());
        seek_to(forward ? now + step : now > step ? now - step : 0);
    };
    auto take = [&](const quaver::cli::Key& key) {
        using quaver::cli::KeyAction;
        switch (key.action) {
            case KeyAction::Quit: request_stop(Outcome::Quit); break;
            case KeyAction::Next: request_stop(Outcome::Next); break;
            case KeyAction::Previous: {
                const double now = seek_shown ? shown_target : heard();
                request_stop(now > kRestartAfterSeconds ? Outcome::Restart : Outcome::Previous);
                break;
            }
            case KeyAction::Pause:
                if (!report.started) break;
                if (!paused) {
                    // The worker stops at the start of its next frame or
                    // buffer, or waits for the paused device meanwhile.
                    quaver::engine::pause_run(*worker, device);
                    paused = true;
                } else {
                    quaver::engine::resume_run(*worker, device);
                    paused = false;
                }
                break;
            case KeyAction::Back: seek_by(kSeekStepSeconds, false); break;
            case KeyAction::Forward: seek_by(kSeekStepSeconds, true); break;
            case KeyAction::BackFar: seek_by(kFarSeekStepSeconds, false); break;
            case KeyAction::ForwardFar: seek_by(kFarSeekStepSeconds, true); break;
            case KeyAction::Jump:
                if (source.total() != 0)
                    seek_to(static_cast<std::uint32_t>(std::uint64_t{source.total()} * key.tenth / 10));
                break;
            case KeyAction::VolumeUp: player.volume.step(1); break;
            case KeyAction::VolumeDown: player.volume.step(-1); break;
            case KeyAction::Mute: player.volume.toggle_mute(); break;
            case KeyAction::Details: out.note(details); break;
            case KeyAction::Help: out.note(quaver::cli::keys_help("  ")); break;
            case KeyAction::None: break;
        }
    };
    while (!worker->finished()) {
        platform::Message m{};
        while (queue.get(m, 0)) queue.dispatch(m);
        if (quaver::cli::StopSignals::caught() != 0) request_stop(Outcome::Interrupted);
        if (!stop_sent && !platform::sound_device_failure().empty()) request_stop(Outcome::DeviceFailed);
        // Until the worker ends, so that neither a buffer it sends after the
        // request nor the play-out of the stream's end is heard.
        if (stop_sent && resets) platform::wave_out_reset(device);
        if (stop_sent) {
            platform::sleep_ms(10);
        } else if (!terminal) {
            // Without keys the loop waits for the worker's end, so that the
            // command ends as the playback does rather than up to a wait later.
            worker->join(50);
        } else {
            // Often enough for the time line to change within a few
            // milliseconds of the second it shows.
            for (const quaver::cli::Key& key : player.keys->read(20))
                if (!stop_sent) take(key);
        }
        if (terminal && report.started && !stop_sent) {
            // A stream of no stated length shows the time played only.
            std::string line = "  " + quaver::cli::clock_text(seek_shown ? shown_target : heard(), false);
            if (source.total() != 0 || source.can_seek())
                line += " / " + quaver::cli::clock_text(source.total(), false);
            line += "  " + player.volume.text();
            if (paused) line += "  (paused)";
            out.status(line);
        }
    }
    worker->join(platform::kInfinite);
    boxes.reset();
    queue.pump();
    platform::destroy_window(window);
    out.end_status();
    if (mp3 != nullptr) out.tell(mp3->held());
    // The device may have failed with the last bytes, as the run ended.
    const std::string device_failure = platform::sound_device_failure();
    if (!device_failure.empty() && ending != Outcome::Interrupted) {
        out.error(device_failure);
        return Outcome::DeviceFailed;
    }
    if (ending != Outcome::Played) return ending;
    if (report.finished == 1) {
        // The output did not open: either the library said why (a format it
        // cannot play), or the device could not be opened.
        if (out.count() != messages_before) return Outcome::Failed;
        const std::string why = platform::sound_device_error();
        if (platform::sound_device_absent())
            out.error("no sound device was found (" + why + "); to play into a WAVE file instead, use " +
                      "--device capture:FILE.wav");
        else
            out.error("cannot open the sound device '" + platform::sound_device_name() + "'" +
                      (why.empty() ? "" : ": " + why));
        return Outcome::DeviceFailed;
    }
    // A seek past the last frame ends the run as the end of the stream does,
    // told as such, but with the request left standing and the result of a
    // failed seek. For the one listening the file has simply ended, unless
    // the stream met a fault on the way (it has been told by now).
    if (worker->exit_code() != 0 && report.finished == 0 && block.SeekRequest && source.can_seek() &&
        out.count() == messages_before)
        return Outcome::Played;
    return worker->exit_code() == 0 ? Outcome::Played : Outcome::Failed;
}

// Names the file and its format, then plays it.
Outcome announce_and_run(Source& source, Mp3Source* mp3, const std::string& shown, const std::string& format,
                         const std::vector<quaver::cli::TagField>& tags, const quaver::cli::PlayEntry& entry,
                         Player& player) {
    std::fprintf(stderr, "%s\n  %s\n", playing_line(shown, tags, entry.title).c_str(), format.c_str());
    player.volume.scale_device_buffers(mp3 == nullptr);
    return run_source(source, mp3, player, details_text(shown, tags, format));
}

// An MP3 source made while `before` messages had been told: plays it unless
// making it told more.
Outcome play_mp3(Mp3Source& mp3, unsigned before, const std::string& shown,
                 const std::vector<quaver::cli::TagField>& tags, const quaver::cli::PlayEntry& entry,
                 Player& player) {
    quaver::cli::MessagePrinter& out = player.out;
    out.tell(mp3.held());
    if (!mp3.ok() || out.count() != before) return Outcome::Failed;  // the block has said why
    mp3.measure();
    const Outcome played = announce_and_run(mp3, &mp3, shown, mp3.describe(), tags, entry, player);
    // Not an error: what followed the audio was not audio.
    if (const std::int64_t end = mp3.audio_end(); end >= 0) out.error(quaver::cli::audio_end_line(shown, end));
    return played;
}

// Standard input, a pipe, a FIFO or a device: read once, as its bytes arrive,
// so that playing starts with the first frames.
Outcome play_stream(const quaver::cli::Input& in, const quaver::cli::PlayEntry& entry, Player& player) {
    quaver::cli::MessagePrinter& out = player.out;
    out.name_stream(in.path(), in.shown());
    std::optional<quaver::cli::OpeningInput> opening(std::in_place);
    platform::File file = in.open();
    opening.reset();
    if (!file.is_open()) {
        out.error(in.shown() + ": " + quaver::cli::os_reason(errno));
        return Outcome::Failed;
    }
    const quaver::cli::StreamStart start = quaver::cli::look_at_start(file, true);
    if (start.empty) {
        out.error(in.shown() + ": the file is empty");
        return Outcome::Failed;
    }
    const std::vector<quaver::cli::TagField> tags = quaver::cli::read_tags(start.id3v2);
    // MPEG audio in a RIFF wrapper: the MP3 reader finds its frames.
    if (start.wave && start.wave_format_tag != kFormatMpegLayer3) {
        WaveSource wave(std::move(file));
        if (!wave.ok()) {
            out.error(in.shown() + ": not a playable RIFF WAVE file");
            return Outcome::Failed;
        }
        return announce_and_run(wave, nullptr, in.shown(), wave.describe(), tags, entry, player);
    }
    const unsigned before = out.count();
    auto stream = std::make_unique<CIbitstream>(std::move(file), in.path().c_str(), false);
    stream->all_kinds = true;
    Mp3Source mp3(std::move(stream));
    return play_mp3(mp3, before, in.shown(), tags, entry, player);
}

Outcome play_entry(const quaver::cli::PlayEntry& entry, Player& player) {
    quaver::cli::MessagePrinter& out = player.out;
    if (quaver::cli::is_url(entry.name)) {
        out.error(entry.name + ": this quaver cannot play network streams");
        return Outcome::Failed;
    }
    const quaver::cli::Input in(entry.name);
    if (!in.ok()) {
        out.error(in.shown() + ": " + in.error());
        return Outcome::Failed;
    }
    if (!in.walkable()) return play_stream(in, entry, player);
    out.name_file(in.path(), in.shown());
    const std::string& path = in.path();
    const std::vector<quaver::cli::TagField> tags = quaver::cli::read_tags(path);
    if (quaver::cli::has_wave_magic(path.c_str())) {
        WaveSource wave(path);
        if (!wave.ok()) {
            out.error(in.shown() + ": not a playable RIFF WAVE file");
            return Outcome::Failed;
        }
        if (!wave.is_mp3()) return announce_and_run(wave, nullptr, in.shown(), wave.describe(), tags, entry, player);
        // MPEG audio in a RIFF wrapper: the MP3 reader finds its frames.
    }
    const unsigned before = out.count();
    Mp3Source mp3(path);
    return play_mp3(mp3, before, in.shown(), tags, entry, player);
}

int play(const PlayOptions& o) {
    platform::set_sound_device(o.device, o.fast);
    quaver::cli::MessagePrinter out;
    const quaver::cli::StopSignals stop_signals;
    bool failed = false;
    quaver::cli::Playlist list([&](const std::string& line) {
        out.error(line);
        failed = true;
    });
    for (const std::string& file : o.files) list.add(file, o.recursive);
    for (const std::string& name : o.lists) {
        std::string text;
        if (!quaver::cli::read_text(name, text)) {
            out.error(name + ": " + quaver::cli::os_reason(errno));
            failed = true;
            continue;
        }
        list.add_list(text, o.recursive);
    }
    const std::vector<quaver::cli::PlayEntry>& entries = list.entries();
    if (entries.empty()) {
        if (!failed) out.error("nothing to play: the lists named no files");
        return 1;
    }
    std::uint64_t passes = 1;
    quaver::cli::parse_loop(o.loop, passes);

    // Keys and the time line need a terminal on both sides: the keys from
    // the one that controls the command, whatever standard input is.
    std::optional<quaver::cli::KeyTerminal> terminal;
    if (::isatty(STDERR_FILENO) == 1) terminal.emplace();
    quaver::cli::Volume volume(o.volume);
    Player player{out, terminal && terminal->active() ? &*terminal : nullptr, volume};

    std::mt19937 random(std::random_device{}());
    for (std::uint64_t pass = 0; passes == 0 || pass < passes; ++pass) {
        const std::vector<std::size_t> order = quaver::cli::play_order(entries.size(), o.shuffle, random);
        bool any_played = false;
        for (std::size_t i = 0; i < order.size();) {
            const Outcome r = play_entry(entries[order[i]], player);
            switch (r) {
                case Outcome::Interrupted: return 128 + quaver::cli::StopSignals::caught();
                case Outcome::Quit: return failed ? 1 : 0;
                case Outcome::DeviceFailed: return 1;  // the next files would fail the same way
                case Outcome::Failed:
                    failed = true;
                    ++i;
                    break;
                case Outcome::Previous:
                    any_played = true;
                    i = i > 0 ? i - 1 : 0;
                    break;
                case Outcome::Restart: any_played = true; break;
                case Outcome::Played:
                case Outcome::Next:
                    any_played = true;
                    ++i;
                    break;
            }
        }
        // A list of which nothing plays is not played again for ever.
        if (!any_played) break;
    }
    return failed ? 1 : 0;
}

}  // namespace

void quaver::cli::register_play(Command& app, int& status) {
    auto o = std::make_shared<PlayOptions>();
    Command* cmd = &app.add_subcommand("play", "Play MP3 and WAVE files on the sound device");
    cmd->add_option("FILE", o->files,
                    "Files, folders and .m3u/.m3u8 playlists to play,\n"
                    "one after the other; - reads standard input")
        ->type_name("");
    cmd->add_option("-@,--list", o->lists,
                    "Also play the files, folders and playlists FILE\n"
                    "names, one a line (- reads the list from\n"
                    "standard input)")
        ->type_name("FILE");
    cmd->add_flag("-r,--recursive", o->recursive, "Play the audio files of a folder's subfolders too");
    cmd->add_flag("-z,--shuffle", o->shuffle, "Play the files in a random order (anew each pass)");
    cmd->add_option("--loop", o->loop, "Play the whole list N times, or for ever (inf)")
        ->type_name("N|inf")
        ->check([](const std::string& v) {
            std::uint64_t n = 0;
            return quaver::cli::parse_loop(v, n) ? std::string() : v + " is neither a count from 1 nor inf";
        });
    cmd->add_option("--volume", o->volume, "Start at this volume, a percentage of the\naudio's own level (0 to 800)")
        ->type_name("PERCENT")
        ->check([](const std::string& v) {
            char* end = nullptr;
            const double p = std::strtod(v.c_str(), &end);
            return end != v.c_str() && *end == '\0' && p >= 0.0 && p <= quaver::cli::kMaxVolumePercent
                       ? std::string()
                       : v + " is not a percentage from 0 to 800";
        });
    cmd->add_option("--device", o->device,
                    "An ALSA device (default: default), or\n"
                    "capture:OUT.wav to write what the device would\n"
                    "play to a WAVE file (each file played opens it\n"
                    "anew: it holds the last one)")
        ->type_name("NAME")
        ->check([](const std::string& name) { return name.empty() ? "--device needs a name" : ""; });
    cmd->add_flag("--fast", o->fast,
                  "With capture:, write as fast as possible instead\nof at the audio's own pace");
    cmd->footer(
        "Plays MPEG audio files (Layers I, II and III; MPEG-1, MPEG-2, MPEG-2.5) and\n"
        "16-bit PCM RIFF WAVE files through the sound device, one after the other,\n"
        "showing each file's title, artist and album (from its tags, else its name),\n"
        "its format, and on a terminal the position as heard, the total time and\n"
        "the volume.\n"
        "A folder gives its audio files (.mp3 .mp2 .mp1 .mpa .mpga .wav) sorted by\n"
        "name; a playlist's relative names are taken from its own folder, and its\n"
        "#EXTINF titles name files without tags. A file that cannot be played is\n"
        "named and skipped. This build cannot play network streams (URLs).\n"
        "\n"
        "Keys on a terminal (read from the terminal, also when the audio comes on\n"
        "standard input):\n" +
        quaver::cli::keys_help("  ") +
        "Past the end of a file, the next follows. Ctrl-C, SIGTERM and SIGHUP stop;\n"
        "Ctrl-Z suspends, and the keys work again after fg.\n"
        "Exit status: 0 when every file was played, 1 when one could not be played or\n"
        "the device could not be opened, 2 for a usage error, 128 + the signal's\n"
        "number when stopped by one (130 for Ctrl-C).");
    cmd->callback([o, &status] {
        const std::string problem = check_options(*o);
        if (!problem.empty()) {
            std::fprintf(stderr, "quaver: %s (see 'quaver play --help')\n", problem.c_str());
            status = kUsageError;
            return;
        }
        status = play(*o);
    });
}
