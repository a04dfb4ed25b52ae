// SPDX-License-Identifier: MIT
#pragma once
// The library-wide state of the one active decoding, the decoding worker that
// drives it, and the window messages the workers send to the window that
// follows them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "output/output_buffer.h"
#include "output/synthesis_filter.h"
#include "output/wave_out_buffer.h"
#include "quaver/export.h"
#include "platform/file.h"
#include "platform/report.h"
#include "platform/sound.h"
#include "platform/window.h"

class MPEG_Args;
class WAVE_Args;

// ---------------------------------------------------------------------------
// Window messages (numbers as a host window sees them).

constexpr std::uint32_t WM_USER = 1024;
// wParam: the stream's frame_index (the frame about to be decoded, or the last one at the end).
constexpr std::uint32_t WM_MP3_POSITION = WM_USER + 1;
// A seek request has been carried out.
constexpr std::uint32_t WM_MP3_SEEKED = WM_USER + 2;
// The worker ends without a stop request. wParam 0: end of the source; 1: the output did not open.
constexpr std::uint32_t WM_MP3_FINISHED = WM_USER + 3;
// To an open player: stop, re-open from source_path and play.
constexpr std::uint32_t WM_MP3_PLAY_FILE = WM_USER + 5;
// To a player: stop and close; lParam null or a DecodeRequest to start afterwards.
constexpr std::uint32_t WM_MP3_CLOSE = WM_USER + 6;
// Sent (the worker waits for it): the output is open, the first frame follows.
constexpr std::uint32_t WM_MP3_STARTED = WM_USER + 8;
// The worker ended because of a stop request.
constexpr std::uint32_t WM_MP3_STOPPED = WM_USER + 9;

constexpr std::int32_t MP3_REQUEST_DECODE = 1055;

// A decoding to be started by the window that receives it; that window owns
// the record and deletes it.
struct DecodeRequest {
    std::int32_t code = MP3_REQUEST_DECODE;
    MPEG_Args* block = nullptr;
    char source[quaver::platform::kMaxPath] = {};
    char destination[quaver::platform::kMaxPath] = {};
};

// ---------------------------------------------------------------------------
// Host callbacks: EqualizeFunc and GetNextCdChunkFunc (output/wave_out_buffer.h).

// ---------------------------------------------------------------------------
// The objects of the one active decoding, the callbacks and the paths live in
// the engine state (engine/engine_state.h), so one decoding at a time.
// Owned objects are destroyed by tear_down (mp3Worker_Exit for the host).

// ---------------------------------------------------------------------------
// Exported entry points.

// Thread procedure: decodes the block's stream into the output its OutputMode
// selects. 0 after the end of the stream or a stop request, 1 after a failure.
QUAVER_C_API std::uint32_t mp3Worker(MPEG_Args* block);
// Destroys the engine objects; abort 1 drops what the output still holds.
// Refused while a run owns the engine; waits for a pull call under way. The
// runs themselves tear down through tear_down.
QUAVER_C_API void mp3Worker_Exit(int abort);
// Gives the block a fresh mutex, stream (on source_path) and header, and loads
// the first frame. 1 when a header was found.
QUAVER_C_API int reinit_MPEG(MPEG_Args* block);
// Readies a block for playing on the sound device and loads its next frame.
// 1 when a header was read.
QUAVER_C_API int Prepare(MPEG_Args* block);
QUAVER_C_API void IniEqualizeFunc(EqualizeFunc hook);
QUAVER_C_API void IniGetNextCdChunkFunc(GetNextCdChunkFunc source);

// Pull-mode decoding on the caller's thread: Mp3Open opens the file and
// decodes its first frame (null when it cannot be decoded); GetNextBuffer
// copies up to `length` PCM bytes, decoding frames as needed, and returns the
// bytes written (fewer only at the end); Mp3Close ends the stream (null: the
// open one), 1 when closed. One pull stream at a time, not while a worker runs.
QUAVER_C_API MPEG_Args* Mp3Open(const char* file);
QUAVER_C_API unsigned GetNextBuffer(char* destination, unsigned length);
QUAVER_C_API int Mp3Close(MPEG_Args* block);

// Thread procedure: plays the block's WAVE file, or the CD-chunk callback's
// audio when it has none, through the sound device. 0 after the end or a stop
// request, 1 when the output failed, -1 without any source.
QUAVER_C_API std::int32_t wavePlay(WAVE_Args* block);
// Destroys the WAVE playback's output; abort 1 drops what is still queued.
QUAVER_C_API void waveExit(int abort);

namespace quaver::engine {

// mp3Worker in the shape a platform thread procedure takes.
inline unsigned mp3_worker_proc(void* block) {
    return mp3Worker(static_cast<MPEG_Args*>(block));
}

// wavePlay in the shape a platform thread procedure takes.
inline unsigned wave_play_proc(void* block) {
    return static_cast<unsigned>(wavePlay(static_cast<WAVE_Args*>(block)));
}

// Told when a worker, Mp3Open, Mp3Close, mp3Worker_Exit or wavePlay is called
// while another run holds the engine.
constexpr const char* kEngineBusy = "Another decoding or playback is running; it must end first.";

// Builds the sound-device output for a block (output modes 0 and 1). The
// sound device's output is installed from the start; with none (null) those
// modes behave as an output that could not be opened.
using DeviceOutputFactory = std::unique_ptr<COutputBuffer> (*)(MPEG_Args& block);
QUAVER_API DeviceOutputFactory set_device_output_factory(DeviceOutputFactory factory);

// The work of the exported functions of the same meaning; those add only
// the catching of exceptions, which must not leave them (c_boundary.cpp).
// `write_path` non-null: a WAVE file output (OutputMode 2) is written there
// while its messages name the block's Destination.
std::uint32_t run_worker(MPEG_Args* block, const char* write_path = nullptr);
void tear_down(int abort);
// mp3Worker_Exit as a host calls it: refused (and the user told) while a run
// owns the engine, after a pull call under way on another thread.
void exit_engine(int abort);
int reinit(MPEG_Args* block);
int prepare(MPEG_Args* block);
// `held` non-null: what the open meets goes there instead of being shown,
// and the stream keeps what it meets later (GetNextBuffer shows none of it).
MPEG_Args* open_pull(const char* file, bool all_layers = false,
                     std::vector<platform::Report>* held = nullptr);
unsigned next_pull_buffer(char* destination, unsigned length);
int close_pull(MPEG_Args* block);
std::int32_t play_wave(WAVE_Args* block);
// waveExit as a host calls it, as exit_engine is.
void exit_wave(int abort);
// A host's teardown call: refused (and the user told) while a run owns the
// engine; after a pull call under way on another thread.
void exit_as_host(void (*teardown)(int abort), int abort);
// The WAVE playback's own teardown of its output, within its run.
void end_wave_output(int abort);

// Mp3Open for a block that decodes frames of every layer (AllLayers); the
// rest of the pull interface (GetNextBuffer, Mp3Close) serves it as usual.
// With `held` (the command) nothing is shown: the open's reports go into it,
// and the block's stream holds what reading it meets later.
QUAVER_API MPEG_Args* open_pull_all_layers(const char* file, std::vector<platform::Report>* held = nullptr);

// mp3Worker converting the block to a WAVE file written at `path` (a
// temporary file that takes the destination's place once complete, for one),
// while the messages about the file name the block's Destination as usual.
QUAVER_API std::uint32_t run_worker_writing_to(MPEG_Args* block, const char* path);

// Makes `output` the current output, for a run whose block sets KeepOutput:
// a host's own PCM sink. The engine owns it from here on and destroys it at
// the run's teardown (on the worker's thread). An open pull stream is closed
// first. False while a run owns the engine: its output stays, and `output`
// is destroyed here.
QUAVER_API bool install_output(std::unique_ptr<COutputBuffer> output);

// Copies a file name into a path buffer. A name that does not fit is
// refused with a message box and leaves the buffer as it was.
QUAVER_API bool copy_path(char (&buffer)[quaver::platform::kMaxPath], const char* path);

// Store a name in source_path / destination_path. A name that does not fit is
// refused with a message box and leaves the buffer as it was.
QUAVER_API bool set_source_path(const char* path);
QUAVER_API bool set_destination_path(const char* path);

// The text shown when a file name does not fit a path buffer.
constexpr const char* kNameTooLong = "File name too long: ";

}  // namespace quaver::engine
