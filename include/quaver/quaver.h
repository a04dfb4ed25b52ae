// SPDX-License-Identifier: MIT
#ifndef QUAVER_QUAVER_H
#define QUAVER_QUAVER_H
/*
 * Quaver: decoding MPEG audio ("MP3") to signed 16-bit PCM. The functions
 * here decode MPEG-1 and MPEG-2 Layer III, and every layer for a block that
 * sets AllLayers; <quaver/handle.h> and quaver::Decoder decode every layer.
 * This is the library's C interface; it compiles as C (C99 and later)
 * and as C++. Link with -lquaver (pkg-config quaver, or the CMake package
 * Quaver with its target Quaver::quaver).
 *
 * PCM, wherever the library hands it out, is signed 16-bit little-endian,
 * one or two channels, interleaved sample by sample with the left channel
 * first.
 *
 * One decoding at a time. The functions below share one set of library-wide
 * decoding objects: one worker (mp3Worker or wavePlay) or one pull stream
 * (Mp3Open) runs at a time in the whole process. A program that decodes
 * several files at once uses the C++ class quaver::Decoder instead
 * (<quaver/decoder.h>), which keeps all of its state in the object.
 *
 * Failures are reported by return values (1 for success, 0 or null for
 * failure, unless a function says otherwise). No exception leaves any of
 * these functions. Where a function says that the user is told, the library
 * shows a message box through its message-box presenter, on the thread that
 * met the failure; the default presenter writes "caption: text" to standard
 * error. C++ hosts install their own with
 * quaver::platform::set_message_box_presenter (<quaver/platform/message_box.h>).
 *
 * Argument blocks. MPEG_Args (an MP3 source) and WAVE_Args (a WAVE source)
 * are C++ classes with public fields (<quaver/stream/args.h>). To C they are
 * opaque: a C program gets an MPEG_Args only from Mp3Open and hands it back
 * to Mp3Close. C++ hosts create blocks with new, fill in their fields and
 * pass them to the worker functions; the block stays the host's unless a
 * function below says it takes it.
 */

#include <stdint.h>

#ifdef __cplusplus
class MPEG_Args;
class WAVE_Args;
extern "C" {
#else
typedef struct MPEG_Args MPEG_Args;
typedef struct WAVE_Args WAVE_Args;
#endif

/* ------------------------------------------------------------------------
 * Window messages that the workers send to a block's NotifyWindow (a window
 * of the library's platform layer, <quaver/platform/window.h>). A block whose
 * NotifyWindow is 0 gets none; decoding is not affected.
 */
enum {
    /* Posted every 16 frames and after a seek. wParam: the number (from 0)
       of the frame about to be decoded, or of the last frame at the end. */
    WM_MP3_POSITION = 1025,
    /* Posted when a seek request has been carried out. */
    WM_MP3_SEEKED = 1026,
    /* Posted when the worker ends without a stop request. wParam 0: the end
       of the source was reached; 1: the output could not be opened, or the
       run could not start because another one owns the library. */
    WM_MP3_FINISHED = 1027,
    /* To an open player window: stop, re-open the source and play. */
    WM_MP3_PLAY_FILE = 1029,
    /* To a player window: stop and close. */
    WM_MP3_CLOSE = 1030,
    /* Sent, not posted (the worker waits until the window has handled it):
       the output is open and the first frame or buffer follows. */
    WM_MP3_STARTED = 1032,
    /* Posted when the worker ends because of a stop request. */
    WM_MP3_STOPPED = 1033
};

/* ------------------------------------------------------------------------
 * Host callbacks. Both are called on the worker thread, never on the thread
 * that registered them.
 */

/* Sees, and may change in place, each buffer of `bytes` PCM bytes just before
   it goes to the sound device. The buffer belongs to the library and is only
   valid during the call. */
typedef void (*EqualizeFunc)(unsigned char* pcm, unsigned bytes);

/* Fills `buffer` (zeroed, `size` bytes, owned by the library) with CD audio:
   PCM, 2 channels of 16 bits at 44.1 kHz. Returns the bytes delivered; 0
   ends the playback. */
typedef int32_t (*GetNextCdChunkFunc)(unsigned char* buffer, unsigned size);

/* Registers the equalizer hook that every sound-device buffer passes
   through; null removes it. May be called from any thread; a running worker
   uses the new hook from its next buffer on. */
void IniEqualizeFunc(EqualizeFunc hook);

/* Registers the source that WAVE playback (wavePlay) reads when its block
   has no file; null removes it. Any thread. */
void IniGetNextCdChunkFunc(GetNextCdChunkFunc source);

/* ------------------------------------------------------------------------
 * The decoding worker. The host runs it on a thread of its own and controls
 * it through the block's fields: StopRequest (set while holding the block's
 * Mutex) and SeekToSecond. The block must stay alive, and must not be used
 * by another worker, until the thread has returned.
 */

/* Thread procedure: decodes the block's stream, whose first frame must be
   loaded (by the block's constructor, reinit_MPEG or Prepare), into the
   output the block's OutputMode selects: 0 or 1 the sound device, 2 the
   WAVE file named by the block's Destination, 3 memory. Reports to the
   block's NotifyWindow (see the messages above). Returns 0 after the end of
   the stream or a stop request, 1 after a failure (no output, the output
   did not open, a seek beyond the end, or another worker or a WAVE playback
   already running, which posts WM_MP3_FINISHED with wParam 1 and tells the
   user why). A stop request that comes while the end of the stream plays
   out still ends the run as a stop (WM_MP3_STOPPED). A seek continues at the frame it names, with the PCM a
   decoding from the start gives from there; beyond the end of a stream at
   48, 32, 24 or 16 kHz (frames of one size) it ends the run as the end of
   the stream does. A pull call under way when it starts is waited for;
   pull calls that come while it runs are refused. The block stays the
   host's. */
uint32_t mp3Worker(MPEG_Args* block);

/* Destroys the library-wide decoding objects (output, filters, Layer III
   decoder) and closes an open pull stream, whose block it destroys.
   abort 1: the output drops what it still holds instead of playing it out.
   Every worker ends with it; hosts need it only to clean up after a worker
   thread they had to kill. While a worker or a WAVE playback runs it does
   nothing and the user is told that another run owns the library; a pull
   call under way on another thread is waited for. */
void mp3Worker_Exit(int abort);

/* Gives the block a fresh mutex, stream and header on the library's source
   path (the file last named to Mp3Play, Mp3Decode or Mp3Open) and loads the
   first frame. The previous stream and header are released. Returns 1 when a
   Layer III header was found; 0 otherwise, and the user is told
   "No header found for file: ..." (and why the file could not be opened).
   Caller's thread; not while a worker uses the block. */
int reinit_MPEG(MPEG_Args* block);

/* Readies a block for playing on the sound device: output mode 0, the
   library's shared device slot, the library's destination path; then loads
   the next frame. Returns 1 when a header was read, else 0 and the user is
   told "Error in getting frame header.". Caller's thread. */
int Prepare(MPEG_Args* block);

/* ------------------------------------------------------------------------
 * Pull interface: decoding on the caller's thread, PCM handed out on demand
 * in the format the block's GetHeaderInfo reports. One pull stream at a
 * time, and not while a worker runs. Calls from several threads take turns:
 * each holds the open block's Mutex (when the host gave it one) for its whole
 * work, and a call that meets another waits for it.
 */

/* Opens `file` and decodes its first frame. Returns the open block, owned by
   the library (do not delete it; Mp3Close ends it), or null when the file
   cannot be opened or holds no Layer III frame, or a worker is running; the
   user is told why. A pull stream still open is closed first. */
MPEG_Args* Mp3Open(const char* file);

/* Copies up to `length` bytes of PCM into `destination` (the caller's
   buffer), decoding frames as needed. Returns the bytes written: `length`
   unless the stream ended first (then fewer, and 0 on every later call).
   Any length works; pieces of any size add up to the same bytes. 0 when no
   pull stream is open or a worker is running. */
unsigned GetNextBuffer(char* destination, unsigned length);

/* Ends the pull stream: `block` is the pointer Mp3Open returned, or null
   for whatever pull stream is open. The block is destroyed; do not use the
   pointer afterwards. Returns 1 when the stream was closed (or nothing was
   open and `block` is null, as during a worker run, which closes any pull
   stream); 0 when `block` is not the open stream, and the user is told
   "Failed to close MP3 file." (or, during a run, that another run owns the
   library). */
int Mp3Close(MPEG_Args* block);

/* ------------------------------------------------------------------------
 * WAVE playback worker: plays a WAVE_Args block's file, or when it has none
 * the CD audio of the source registered with IniGetNextCdChunkFunc, through
 * the sound device. Controlled like mp3Worker (StopRequest under the block's
 * Mutex, SeekToSecond) and reporting with the same messages, without
 * WM_MP3_POSITION.
 */

/* Thread procedure. Returns 0 after the end of the source or a stop request,
   1 when the output failed or another run (a worker, an open pull stream)
   holds the library, -1 when the block has neither a file nor a registered
   CD-chunk source. The block stays
   the host's and must live until the thread has returned. */
int32_t wavePlay(WAVE_Args* block);

/* Destroys the WAVE playback's output; abort 1 drops what is still queued
   instead of playing it out. wavePlay ends with it; hosts need it only after
   killing a playback thread. */
void waveExit(int abort);

/* ------------------------------------------------------------------------
 * Player and decoder launchers, in the window library: link with
 * -lquaver_ui as well. They open the library's own "MP3 Player" or
 * "MP3 Decoder" window, keep to one of the two at a time (an open window is
 * known by its title) and return as soon as the window exists; the caller's
 * thread must then run the user-interface loop. Call them on the thread that
 * runs that loop. The block stays the caller's and must outlive the window.
 */

/* Plays `file` in the player window for `block`; a player already open for
   the block plays the new file instead, and a player of another block is
   closed first. Returns 0 only when the file could not be opened with a
   Layer III header; 1 otherwise, also when the user was told that a decoder
   window is open and nothing was started. 0 also for a block whose stream
   never found its first frame, and nothing is shown. */
int Mp3Play(const char* file, MPEG_Args* block);

/* Converts `source` to the WAVE file `destination` in the decoder window for
   `block`; with a player open, the user is asked first whether to close it.
   Returns 1 when the decoder window was opened (or the request handed to
   the player, which opens it after closing); 0 when the user declined, a
   decoder window exists already, or the file could not be opened with a
   Layer III header. */
int Mp3Decode(const char* source, const char* destination, MPEG_Args* block);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUAVER_QUAVER_H */
