// SPDX-License-Identifier: MIT
// Every failure the stream and output objects meet reaches the user through
// the exported function that runs them, with the box its text belongs to
// (text, caption, flags, number and file), while quaver::Decoder and the
// objects built to hold their reports show nothing and keep the same report.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/session.h"
#include "engine_test_util.h"
#include "output/wave_file_buffer.h"
#include "output/wave_out_buffer.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "quaver/decoder.h"
#include "res/strings.h"
#include "stream/args.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

constexpr const char* kFile = "l3_44k_mono_64_cbr.mp3";
// Used as the write budget of the disk-full case: the header still goes out and the first samples
// after it are what fails, so that case and the one with a budget of 20 reach different boxes.
constexpr std::size_t kWaveHeader = 46;

// The common form in which expected boxes, shown boxes and held reports are compared. Equality
// covers every field, and vectors of it also compare the order. The system error number is not
// part of it, so ReportsCarryTheSystemsReason checks that separately.
struct Box {
    std::string text;
    std::string caption = platform::kDefaultCaption;
    unsigned flags = platform::MB_OK;
    unsigned id = platform::MSG_NONE;
    std::optional<std::string> file;
    bool operator==(const Box&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints boxes readably when a comparison
// fails.
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "{\"" << b.text << "\", \"" << b.caption << "\", flags " << b.flags << ", id " << b.id << ", file "
              << (b.file ? "\"" + *b.file + "\"" : std::string("none")) << "}";
}

// A report with an empty caption is shown under the default one, so the default is filled in here;
// otherwise a held report would differ from its own box.
Box box_of(const platform::Report& r) {
    return {r.text, r.caption.empty() ? platform::kDefaultCaption : r.caption, r.flags, r.id, r.file};
}

// The window the runs report to; boxes shown on its thread look at what it
// has been sent so far.
MessageLog* notify = nullptr;

// Looks through everything logged, not just the latest message, so an end message left from an
// earlier run would count. The table test clears the log before each entry for that reason.
bool run_ended(const MessageLog& log) {
    for (const Msg& m : log.got)
        if (m.msg == WM_MP3_FINISHED || m.msg == WM_MP3_STOPPED) return true;
    return false;
}

// Every box shown while it lives, with all that the presenter is given, and
// whether the run had already told its window that it ended.
class Boxes {
 public:
    Boxes() {
        // The presenter captures this object, so it must not stay installed after the object is
        // gone; the destructor puts the earlier one back. Two of these objects may only nest, with
        // the inner one destroyed first.
        previous_ = platform::set_message_box_info_presenter([this](const platform::MessageBoxInfo& b) {
            bool ended = false;
            if (notify != nullptr) {
                // Messages still queued are delivered first, so that an end message posted before
                // this box is already in the log when run_ended looks at it.
                notify->queue.pump();
                ended = run_ended(*notify);
            }
            std::lock_guard lk(lock_);
            // The strings are copied because the list is read after the presenter has returned. A
            // null file becomes nullopt, since a std::string must not be built from a null
            // pointer.
            got_.push_back({b.text, b.caption, b.flags, b.id,
                            b.file ? std::optional<std::string>(b.file) : std::nullopt});
            if (ended) ++after_end_;
            // Answers at once as if the user had pressed OK, so the code that shows the box
            // carries on without a window.
            return static_cast<int>(platform::IDOK);
        });
    }
    // Boxes shown after the run's window had its end message.
    int after_end() {
        std::lock_guard lk(lock_);
        return after_end_;
    }
    ~Boxes() { platform::set_message_box_info_presenter(previous_); }
    std::vector<Box> got() {
        std::lock_guard lk(lock_);
        return got_;
    }

 private:
    platform::MessageBoxInfoPresenter previous_;
    std::mutex lock_;
    std::vector<Box> got_;
    int after_end_ = 0;
};

platform::WindowHandle notify_window() { return notify != nullptr ? notify->window : 0; }

// The paths shared by all cases. The initializers run in declaration order, so dir has to stay
// ahead of the members built from it.
struct Files {
    std::string dir = scratch_dir();
    std::string good = data_path(kFile);
    std::string missing = dir + "/missing.mp3";
    std::string junk = dir + "/junk.mp3";
    std::string out = dir + "/edge.wav";
    std::string no_dir_out = dir + "/no/such/dir/edge.wav";
    std::string wave_8bit = dir + "/edge_8bit.wav";

    Files() {
        // The byte 'x' is 0x78, and a frame header begins with eleven set bits, so no position in
        // this file can pass for a header.
        write_file(junk, std::vector<std::uint8_t>(3000, 'x'));
        std::vector<std::uint8_t> fmt;
        // A consistent PCM format: tag 1, 2 channels, 44100 frames a second, 2 bytes a frame and 8
        // bits a sample, hence 44100 * 2 = 88200 bytes a second. Only the sample width is unusual,
        // so a refusal comes from that and not from a damaged header.
        put_le16(fmt, 1);
        put_le16(fmt, 2);
        put_le32(fmt, 44100);
        put_le32(fmt, 88200);
        put_le16(fmt, 2);
        put_le16(fmt, 8);
        // 600 bytes at 2 bytes a frame make 300 frames, and 0x80 is the silent level of unsigned
        // 8-bit samples.
        wave_8bit = WaveBuilder().chunk("fmt ", fmt).chunk("data", std::vector<std::uint8_t>(600, 0x80)).write("edge_8bit.wav");
    }
};

// A conversion by the exported worker, the block made by its constructor
// (which tells nothing for a readable file with a header).
unsigned convert(const std::string& source, const std::string& destination, const platform::FileFaults& faults) {
    MPEG_Args block(source.c_str(), destination.c_str());
    block.Mutex = platform::create_mutex("m");
    block.OutputMode = 2;
    block.NotifyWindow = notify_window();
    // Set only after the block exists, so what its constructor reads does not use up the budget;
    // the faults meet the worker alone.
    platform::set_file_faults(faults);
    const unsigned result = mp3Worker(&block);
    platform::clear_file_faults();
    return result;
}

// Decodes the whole source through quaver::Decoder; the faults start once it is open.
void decode_quietly(const std::string& source, const platform::FileFaults& faults) {
    Decoder d(source.c_str());
    // Some cases pass a source that cannot be opened. That is no test failure as long as the
    // decoder gives a reason, and the faults are then never set.
    if (!d.is_open()) {
        EXPECT_NE(d.error(), Decoder::Error::none);
        return;
    }
    platform::set_file_faults(faults);
    std::vector<std::uint8_t> pcm(1 << 16);
    // A read gives 0 at the end of the stream as well as after a failure, so the loop ends either
    // way. What matters here is only that the caller's Boxes object stays empty.
    while (d.read(pcm.data(), pcm.size()) > 0) {
    }
    platform::clear_file_faults();
}

// One row of the table. The test runs entry under a Boxes object and compares what was shown with
// boxes, then runs quiet under a fresh one that must stay empty. Reports that quiet returns must
// equal the same expected list, so one list checks both paths.
struct EdgeCase {
    const char* name;
    // The exported function meeting the failure.
    std::function<void(const Files&)> entry;
    // A function, because the texts contain paths known only at run time. The order of the list is
    // the order in which the boxes must appear.
    std::function<std::vector<Box>(const Files&)> boxes;
    // The same failure met by what must stay quiet; it returns the reports
    // kept where there are any to compare.
    std::function<std::optional<std::vector<platform::Report>>(const Files&)> quiet;
};

Box open_failed(const std::string& f) { return {"Error opening file: " + f, platform::kDefaultCaption, 0, platform::MSG_OPEN_FAILED, f}; }
Box no_first_header(const std::string& f) { return {"Error getting header", platform::kDefaultCaption, 0, platform::MSG_NO_FIRST_HEADER, f}; }
Box no_header_for(const std::string& f) {
    return {"No header found for file: " + f, platform::kDefaultCaption, 0, platform::MSG_NO_HEADER_FOR, f};
}
// For texts from the string table the box number is the string's own id, so one argument gives
// both.
Box string_box(unsigned id, unsigned flags, std::optional<std::string> file) {
    return {res::load_string(id), platform::kDefaultCaption, flags, id, std::move(file)};
}

// Returns nullopt, meaning there is nothing to compare. An empty vector would instead be compared
// with the expected boxes and fail.
std::optional<std::vector<platform::Report>> decoder_only(const std::string& source, platform::FileFaults faults = {}) {
    decode_quietly(source, faults);
    return std::nullopt;
}

// A held file output for `destination`, as the engine makes one for a run.
std::optional<std::vector<platform::Report>> held_conversion(const Files& f, const std::string& destination,
                                                              const platform::FileFaults& faults) {
    MPEG_Args block(f.good.c_str(), destination.c_str());
    block.OutputMode = 2;
    // The faults are in force before the output is made, so that creating the file already runs
    // under them.
    platform::set_file_faults(faults);
    std::vector<platform::Report> kept;
    {
        // Tell::caller makes the output hold its reports instead of showing them. The inner scope
        // destroys the output while the faults still apply, so its clean-up also meets them.
        auto out = CreateFileOutput(block, platform::Tell::caller);
        std::vector<std::uint8_t> frame(out->PcmBytes());
        if (!out->OpenFailed()) {
            // More than the writer collects before it writes, as a run writes.
            for (int i = 0; i < 64 && !out->WriteFailed(); ++i) out->write_pcm(frame.data(), frame.size());
            // Closed before the reports are taken, so that anything the close itself meets is
            // among them. An output that never opened is not closed.
            out->Close();
        }
        kept = out->reports().take();
    }
    platform::clear_file_faults();
    return kept;
}

// The pull interface as the command opens it, holding the open's reports;
// reading keeps what it meets in the block's stream. Nothing is shown.
// Decoder is checked to stay quiet on the same source too.
std::optional<std::vector<platform::Report>> held_pull(const std::string& source, platform::FileFaults faults = {}) {
    // Runs first and leaves no faults set, so the open below reads its source undisturbed.
    decode_quietly(source, faults);
    std::vector<platform::Report> kept;
    // A null result is the expected outcome for a missing or headerless source; the reports of
    // that open are then all there is, and there is no block to close.
    MPEG_Args* block = engine::open_pull_all_layers(source.c_str(), &kept);
    if (block != nullptr) {
        platform::set_file_faults(faults);
        std::vector<char> pcm(4096);
        // The call names no block: it reads from the stream the pull interface has open, so this
        // one must be closed before the next case opens another.
        while (GetNextBuffer(pcm.data(), static_cast<unsigned>(pcm.size())) > 0) {
        }
        platform::clear_file_faults();
        // Appended behind the open's reports to keep the order in which they arose, and taken
        // before Mp3Close, after which the block is no longer used.
        for (platform::Report& r : block->Stream->reports().take()) kept.push_back(std::move(r));
        EXPECT_EQ(Mp3Close(block), 1);
    }
    return kept;
}

void reinit_on(const std::string& source) {
    // The block is built on a readable file and the path is swapped afterwards, so the failure is
    // met by reinit_MPEG and not by the constructor.
    MPEG_Args block(data_path(kFile).c_str(), nullptr);
    ASSERT_TRUE(engine::set_source_path(source.c_str()));
    EXPECT_EQ(reinit_MPEG(&block), 0);
}

const EdgeCase kCases[] = {
    {"missing file, pull interface",
     [](const Files& f) { EXPECT_EQ(Mp3Open(f.missing.c_str()), nullptr); },
     [](const Files& f) { return std::vector<Box>{open_failed(f.missing), no_first_header(f.missing)}; },
     [](const Files& f) { return held_pull(f.missing); }},
    {"missing file, reinit_MPEG",
     [](const Files& f) { reinit_on(f.missing); },
     [](const Files& f) { return std::vector<Box>{open_failed(f.missing), no_header_for(f.missing)}; },
     [](const Files& f) { return decoder_only(f.missing); }},
    {"no Layer III header, pull interface",
     [](const Files& f) { EXPECT_EQ(Mp3Open(f.junk.c_str()), nullptr); },
     [](const Files& f) { return std::vector<Box>{no_first_header(f.junk)}; },
     [](const Files& f) { return held_pull(f.junk); }},
    {"no Layer III header, reinit_MPEG",
     [](const Files& f) { reinit_on(f.junk); },
     [](const Files& f) { return std::vector<Box>{no_header_for(f.junk)}; },
     [](const Files& f) { return decoder_only(f.junk); }},
    {"endless input without a header, pull interface",
     [](const Files&) { EXPECT_EQ(Mp3Open("/dev/zero"), nullptr); },
     [](const Files&) {
         // The device delivers zero bytes without end, so neither a header nor an end of file can
         // stop the search; only its limit does. The limit's box comes first, then the one from
         // the failed open.
         return std::vector<Box>{{"No MPEG audio header in the first 16 MiB of /dev/zero; it has no size that would end "
                                  "the search, so the search stops there",
                                  platform::kDefaultCaption, 0, platform::MSG_SEARCH_LIMIT, "/dev/zero"},
                                 no_first_header("/dev/zero")};
     },
     [](const Files&) { return held_pull("/dev/zero"); }},
    {"read error in the middle of the stream, worker",
     [](const Files& f) { EXPECT_EQ(convert(f.good, f.out, {.read_budget = 4000}), 0u); },
     [](const Files& f) {
         // A source that fails midway still gives the worker result 0, as the entry above expects,
         // while the output failures further down give 1. The box is what tells the user of the
         // failed read.
         return std::vector<Box>{{"Error reading file: " + f.good, platform::kDefaultCaption, 0,
                                  platform::MSG_READ_FAILED, f.good}};
     },
     [](const Files& f) { return decoder_only(f.good, {.read_budget = 4000}); }},
    {"read error in the middle of the stream, pull interface",
     [](const Files& f) {
         ASSERT_NE(Mp3Open(f.good.c_str()), nullptr);
         // Set once the open has succeeded, so the 4000 bytes are counted from the first
         // GetNextBuffer call and the error falls into the reading.
         platform::set_file_faults({.read_budget = 4000});
         std::vector<char> pcm(4096);
         while (GetNextBuffer(pcm.data(), static_cast<unsigned>(pcm.size())) > 0) {
         }
         platform::clear_file_faults();
         // The pointer from Mp3Open was not kept, so the close is called with null and must still
         // report success.
         EXPECT_EQ(Mp3Close(nullptr), 1);
     },
     [](const Files& f) {
         return std::vector<Box>{{"Error reading file: " + f.good, platform::kDefaultCaption, 0,
                                  platform::MSG_READ_FAILED, f.good}};
     },
     [](const Files& f) { return held_pull(f.good, {.read_budget = 4000}); }},
    {"read error before the next frame, Prepare",
     [](const Files& f) {
         MPEG_Args block(f.good.c_str(), nullptr);
         // The constructor has already found the first header; with a budget of 0 the next read
         // fails at once.
         platform::set_file_faults({.read_budget = 0});
         EXPECT_EQ(Prepare(&block), 0);
         platform::clear_file_faults();
     },
     [](const Files& f) {
         // Two boxes for one failure: the stream tells of the read error, then Prepare adds that
         // it got no header.
         return std::vector<Box>{{"Error reading file: " + f.good, platform::kDefaultCaption, 0,
                                  platform::MSG_READ_FAILED, f.good},
                                 string_box(res::IDS_HEADER_FAILED, platform::MB_OK, f.good)};
     },
     [](const Files& f) { return decoder_only(f.good, {.read_budget = 0}); }},
    {"WAVE file cannot be created, worker",
     [](const Files& f) { EXPECT_EQ(convert(f.good, f.no_dir_out, {}), 1u); },
     [](const Files& f) {
         return std::vector<Box>{string_box(res::IDS_OPEN_FAILED, platform::MB_ICONWARNING, f.no_dir_out)};
     },
     [](const Files& f) { return held_conversion(f, f.no_dir_out, {}); }},
    {"WAVE header does not fit on the disk, worker",
     [](const Files& f) { EXPECT_EQ(convert(f.good, f.out, {.write_budget = 20}), 1u); },
     [](const Files& f) {
         // The budget of 20 bytes is less than the 46 of the header, so the write breaks off
         // inside it.
         return std::vector<Box>{string_box(res::IDS_WRITE_FAILED, platform::MB_ICONWARNING, f.out)};
     },
     [](const Files& f) { return held_conversion(f, f.out, {.write_budget = 20}); }},
    {"disk full while writing, worker",
     [](const Files& f) { EXPECT_EQ(convert(f.good, f.out, {.write_budget = kWaveHeader}), 1u); },
     [](const Files& f) {
         // All 46 header bytes fit and the samples do not. This is the one case in the table with
         // a caption of its own.
         return std::vector<Box>{{"mmioAdvance() failed!", "Wave file output error", platform::MB_ICONWARNING,
                                  platform::MSG_WRITE_ADVANCE, f.out}};
     },
     [](const Files& f) { return held_conversion(f, f.out, {.write_budget = kWaveHeader}); }},
    {"no sound device output, worker",
     [](const Files& f) {
         // Without a factory the worker has no way to make a device output. The earlier factory is
         // put back below, and the result is checked with EXPECT so that a failure cannot skip
         // that step.
         const auto factory = engine::set_device_output_factory(nullptr);
         MPEG_Args block(f.good.c_str(), nullptr);
         block.Mutex = platform::create_mutex("m");
         block.OutputMode = 0;
         block.NotifyWindow = notify_window();
         EXPECT_EQ(mp3Worker(&block), 1u);
         engine::set_device_output_factory(factory);
     },
     [](const Files&) { return std::vector<Box>{string_box(res::IDS_DEVICE_FAILED, platform::MB_ICONWARNING, std::nullopt)}; },
     nullptr},
    {"WAVE audio the device output cannot play, wavePlay",
     [](const Files& f) {
         WAVE_Args block(f.wave_8bit.c_str());
         // The file itself must load, so that the refusal comes from wavePlay and not from reading
         // the source.
         ASSERT_NE(block.SourceFile, nullptr);
         block.NotifyWindow = notify_window();
         EXPECT_EQ(wavePlay(&block), 1);
     },
     [](const Files&) {
         // The box carries no file, because the complaint is about the audio format and not about
         // a path.
         return std::vector<Box>{{output::kWaveFormatRefused, platform::kDefaultCaption, platform::MB_ICONWARNING,
                                  platform::MSG_NONE, std::nullopt}};
     },
     [](const Files& f) -> std::optional<std::vector<platform::Report>> {
         WAVE_Args block(f.wave_8bit.c_str());
         // Passed to the output, so it is declared ahead of it and outlives it.
         std::atomic<EqualizeFunc> no_hook{nullptr};
         auto out = CreateWaveDeviceOutput(block, no_hook, platform::Tell::caller);
         EXPECT_EQ(out->OpenFailed(), 1);
         return out->reports().take();
     }},
};

// The boxes come where the failure became known: before the run tells its
// window that it is over.
TEST(EdgeReports, EntryPointsShowThePartsBoxAndQuietPathsKeepIt) {
    const Files files;
    MessageLog log;
    // Points at a local object, so it has to be reset before this test returns; helpers and
    // presenters of later tests would otherwise use a dead log.
    notify = &log;
    for (const EdgeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Box> want = c.boxes(files);
        {
            // This scope removes the first Boxes object before the quiet path installs its own, so
            // boxes of the entry point cannot be counted against the quiet path.
            Boxes boxes;
            log.got.clear();
            c.entry(files);
            EXPECT_EQ(boxes.got(), want);
            EXPECT_EQ(boxes.after_end(), 0) << "a box came after the run had ended";
            // Delivers what the run left in the queue now, so that it is cleared with the log and
            // not taken for the end of the next case's run.
            log.queue.pump();
        }
        mp3Worker_Exit(0);
        if (!c.quiet) continue;
        Boxes boxes;
        const std::optional<std::vector<platform::Report>> kept = c.quiet(files);
        EXPECT_EQ(boxes.got(), std::vector<Box>{}) << "shown by what must stay quiet";
        // No value means that only silence was to be checked, which the line above has done.
        if (!kept) continue;
        std::vector<Box> kept_boxes;
        for (const platform::Report& r : *kept) kept_boxes.push_back(box_of(r));
        EXPECT_EQ(kept_boxes, want) << "the quiet path keeps the report the entry point shows";
    }
    notify = nullptr;
}

// The report keeps the system's reason beside the text.
TEST(EdgeReports, ReportsCarryTheSystemsReason) {
    const Files files;
    CIbitstream stream(files.missing.c_str(), platform::Tell::caller);
    EXPECT_EQ(stream.fault(), stream::StreamFault::open_failed);
    ASSERT_EQ(stream.reports().size(), 1u);
    // A missing file and, further down, a missing directory in the output path both give ENOENT.
    // Each object holds exactly one report, since it was made with Tell::caller.
    EXPECT_EQ(stream.reports()[0].os_error, ENOENT);
    EXPECT_EQ(stream.reports()[0].file, files.missing);

    MPEG_Args block(files.good.c_str(), files.no_dir_out.c_str());
    auto out = CreateFileOutput(block, platform::Tell::caller);
    EXPECT_EQ(out->failure(), output::WaveFailure::open);
    ASSERT_EQ(out->reports().size(), 1u);
    EXPECT_EQ(out->reports()[0].os_error, ENOENT);
    EXPECT_EQ(out->reports()[0].id, res::IDS_OPEN_FAILED);
}

// A block made by the exported constructor still tells the user itself after
// a run: the run holds its stream's reports only while it lasts.
TEST(EdgeReports, ABlockTellsItselfAgainAfterARun) {
    const Files files;
    MPEG_Args block(files.good.c_str(), files.out.c_str());
    block.OutputMode = 2;
    EXPECT_EQ(mp3Worker(&block), 0u);
    EXPECT_TRUE(block.Stream->tells_user());
    // Installed only after the run, so the single box expected below can come from nothing but the
    // fault noted next.
    Boxes boxes;
    // The fault is handed to the stream directly, with no read failing, which tests just the way
    // from a noted fault to the user.
    block.Stream->note_fault(stream::StreamFault::read_failed, EIO);
    ASSERT_EQ(boxes.got().size(), 1u);
    EXPECT_EQ(boxes.got()[0].text, "Error reading file: " + files.good);
}

}  // namespace
}  // namespace quaver::test
