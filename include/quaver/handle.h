// SPDX-License-Identifier: MIT
#ifndef QUAVER_HANDLE_H
#define QUAVER_HANDLE_H
/*
 * Quaver's handle interface: MPEG audio (Layers I, II and III of MPEG-1 and
 * MPEG-2, MPEG-2.5 Layer III, free format too) decoded through handles that
 * keep all of their state, so a program decodes as many streams at once as
 * it likes, each on any thread. It compiles as C (C99 and later) and as C++;
 * link with -lquaver (pkg-config quaver, or the CMake package Quaver with its
 * target Quaver::quaver).
 *
 * It stands beside the functions of <quaver/quaver.h>, which keep one
 * decoding per process, and it is the same decoder as the C++ class
 * quaver::Decoder (<quaver/decoder.h>): the same bytes, the same error codes.
 *
 * Results. Every function except quaver_strerror and quaver_version returns
 * an error code: QUAVER_OK (0) on success, else one of the QUAVER_ERR_
 * codes below; what the function gives back goes through pointer arguments.
 * Where a code comes from the operating system (QUAVER_ERR_CANNOT_OPEN,
 * QUAVER_ERR_READ_FAILED), errno holds the system's reason when the
 * function returns, and quaver_os_error gives it later for a handle.
 *
 * Nothing is shown and nothing printed: no message box, no standard error.
 * No exception leaves these functions. There is no library-wide state and
 * nothing to initialise: each handle is independent.
 *
 * Threads. One thread at a time per handle; different handles may be used on
 * different threads at the same time. The read/seek/tell functions of a
 * callback source are called only inside the calls made on its handle, on
 * the calling thread.
 *
 * Ownership. A handle comes from a quaver_open_ function and is the caller's
 * until it hands it to quaver_close. A memory buffer is not copied: it stays
 * the caller's and must stay unchanged and alive until the handle is closed;
 * so must a descriptor (not closed by the library) and a callback source's
 * user data. Strings the library returns are its own, static, and valid for
 * ever, except the tags of quaver_tags, which are the handle's (see there).
 *
 * PCM. Interleaved sample frames, left channel first for two channels:
 *   QUAVER_S16: signed 16-bit little-endian, the samples `quaver decode`
 *               writes into a WAVE file for the same input and options;
 *   QUAVER_F32: 32-bit IEEE float little-endian, the synthesis filter's values
 *               before they are scaled to 16 bits: full scale is +-1.0, and
 *               they are neither clipped nor truncated;
 *   QUAVER_S24: signed 24-bit little-endian packed in 3 bytes (as WAVE
 *               stores them): the QUAVER_F32 value times 2^23, rounded to
 *               the nearest integer (ties to even), clipped at full scale;
 *   QUAVER_S32: signed 32-bit little-endian: the same times 2^31.
 * Every MPEG audio frame is decoded (Layers I, II and III, MPEG-2.5 and free
 * format), so a stream that switches layers gives the samples of each frame.
 */

#include <stddef.h>
#include <stdint.h>

#include "quaver/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes; the same values, in the same order, as quaver::Decoder::Error. */
enum {
    QUAVER_OK = 0,
    QUAVER_ERR_CANNOT_OPEN = 1,       /* the source cannot be opened (errno says why) */
    QUAVER_ERR_NOT_MPEG_AUDIO = 2,    /* no MPEG audio frames found */
    /* MPEG audio of a kind still not decoded (every layer, MPEG-2.5 Layer III
       and free format whose frame length can be measured are): */
    QUAVER_ERR_FREE_FORMAT = 3,       /* free format whose frame length cannot be measured */
    QUAVER_ERR_MPEG_2_5 = 4,          /* MPEG-2.5 frames of Layer I or II (not defined) */
    QUAVER_ERR_LAYER_1_2_ONLY = 5,    /* Layer I or II frames the frame search cannot take */
    QUAVER_ERR_READ_FAILED = 6,       /* reading the source failed (errno says why, if the system knows) */
    QUAVER_ERR_SEEK_NOT_POSSIBLE = 7, /* the source is read forward only */
    QUAVER_ERR_OUT_OF_MEMORY = 8,
    QUAVER_ERR_BAD_ARGUMENT = 9,      /* a null pointer, or an option out of range */
    QUAVER_ERR_NOT_OPEN = 10,         /* the handle's stream was closed by an earlier failure */
    /* Not a failure: the stream goes on in another format (see quaver_read). */
    QUAVER_NEW_FORMAT = 11,
    QUAVER_ERR_UNSUPPORTED = 12,      /* an option this build does not have (a rate without libsoxr) */
    /* quaver_tags: this library reads no tags (built without TagLib, or its
       tag module cannot be loaded). */
    QUAVER_ERR_NO_TAG_READER = 13
};

/* Sample formats. */
enum { QUAVER_S16 = 0, QUAVER_F32 = 1, QUAVER_S24 = 2, QUAVER_S32 = 3 };

/* Channel choices: both channels as the stream has them, or one channel of a
   two-channel stream, or the mean of both, as one channel; or two channels
   whatever the stream has (QUAVER_CHANNELS_STEREO: a one-channel stream's
   samples in both, a two-channel stream's as they are). */
enum {
    QUAVER_CHANNELS_BOTH = 0,
    QUAVER_CHANNELS_LEFT = 1,
    QUAVER_CHANNELS_RIGHT = 2,
    QUAVER_CHANNELS_MIX = 3,
    QUAVER_CHANNELS_STEREO = 4
};

/* How a stream is decoded, given at open. A structure of zeros, or a null
   pointer in its place, asks for the defaults: 16-bit samples, everything
   the stream decodes to, both channels, full scale. */
typedef struct quaver_options {
    int sample_format; /* QUAVER_S16, QUAVER_F32, QUAVER_S24 or QUAVER_S32 */
    /* Non-zero: gapless output. The info frame, the encoder's delay plus
       the decoder's 529 samples and the encoder's padding are left out, as
       the info frame (LAME, Lavc) states them; a stream without one is
       left whole. Lengths, positions and seeks count the samples kept.
       Files joined end to end keep everything behind the first: the padding
       is left out only where the stream really ends where the first info
       frame says, and a later info frame is left out as the first is. */
    int gapless;
    int channels;      /* QUAVER_CHANNELS_ */
    /* Full scale of the synthesis: 32768 (and 0, which stands for it) gives
       full-scale 16-bit samples and floats of +-1.0; floats are the 16-bit
       values divided by 32768. Any finite value. */
    float scale;
} quaver_options;

/* A source the host reads itself. The structure is copied at open; `user`
   goes to every call and stays the caller's. */
typedef struct quaver_io {
    /* Up to `bytes` bytes into `buffer`: the number read (fewer than asked
       is fine), 0 at the end of the stream, -1 on failure. Required. A -1
       is final: the handle calls none of the functions again, and every
       failure of them is QUAVER_ERR_READ_FAILED where it comes. */
    int64_t (*read)(void* user, void* buffer, size_t bytes);
    /* Moves to `offset` from `whence` (SEEK_SET, SEEK_CUR or SEEK_END of
       <stdio.h>); -1 on failure, else the new position, or any value >= 0
       when `tell` is given. The size is asked once, at open (SEEK_END, then
       back); after that every move is a SEEK_SET within the source, and
       places past its end are not asked for. Null: the source is read
       forward only, its length is unknown and quaver_seek refuses. */
    int64_t (*seek)(void* user, int64_t offset, int whence);
    /* The current position, -1 on failure. May be null; used after each seek
       when given. */
    int64_t (*tell)(void* user);
    void* user;
} quaver_io;

/* One stream being decoded. Opaque. */
typedef struct quaver_decoder quaver_decoder;

/* The format of the PCM quaver_read delivers. */
typedef struct quaver_format_info {
    uint32_t sample_rate;     /* Hz */
    uint32_t channels;        /* 1 or 2 */
    int32_t sample_format;    /* QUAVER_S16, QUAVER_F32, QUAVER_S24 or QUAVER_S32 */
    uint32_t bytes_per_frame; /* one sample frame: channels * 2 (s16), 3 (s24) or 4 (f32, s32) */
} quaver_format_info;

/* Opening. Each opens the source, finds its first MPEG audio frame and, where
   the source can seek, walks its frames once for the exact length; on
   success *decoder is a new handle, on failure null (and nothing needs to be
   closed). `options` may be null.
   - quaver_open_path: a file. A FIFO waits for its writer; a pipe, socket
     or device is read forward only.
   - quaver_open_fd: an open descriptor, read from its current position;
     the caller closes it after quaver_close.
   - quaver_open_memory: `size` bytes at `data`, not copied.
   - quaver_open_io: the host's functions. */
QUAVER_API int quaver_open_path(quaver_decoder** decoder, const char* path, const quaver_options* options);
QUAVER_API int quaver_open_fd(quaver_decoder** decoder, int fd, const quaver_options* options);
QUAVER_API int quaver_open_memory(quaver_decoder** decoder, const void* data, size_t size,
                                  const quaver_options* options);
QUAVER_API int quaver_open_io(quaver_decoder** decoder, const quaver_io* io, const quaver_options* options);

/* The sampling rate of the PCM, in Hz (1000 to 768000; 0 keeps the
   stream's), for a handle just opened: quaver_options cannot grow without
   breaking programs built against it, so the rate is set here, once the
   handle is open and before its first quaver_read or quaver_seek. Another
   rate than the stream's is converted by libsoxr at its high quality; from
   then on quaver_format gives this rate, and quaver_length, quaver_tell and
   quaver_seek count sample frames at it: a seek gives the bytes a reading
   from the start gives there. The same as opening with the rate among
   the options: the handle goes back to the stream's first frame.
   QUAVER_ERR_BAD_ARGUMENT after a read or seek, or for a rate out of range;
   QUAVER_ERR_UNSUPPORTED in a build without libsoxr (for any rate but the
   stream's); QUAVER_ERR_SEEK_NOT_POSSIBLE on a source read forward, whose
   first bytes are gone. After those the handle decodes on as before;
   QUAVER_ERR_READ_FAILED when the source fails on the way back to its
   start, after which its stream is closed. */
QUAVER_API int quaver_set_rate(quaver_decoder* decoder, unsigned rate);

/* Ends the decoding and frees the handle. A null handle is fine. Always
   QUAVER_OK. */
QUAVER_API int quaver_close(quaver_decoder* decoder);

/* The PCM format, into *format. */
QUAVER_API int quaver_format(const quaver_decoder* decoder, quaver_format_info* format);

/* Sample frames (one sample per channel) the whole stream decodes to, into
   *frames; -1 when unknown (a source read forward only). Exact: every frame
   header is counted at open (with gapless output the samples kept), and a
   reading from the start delivers exactly this much: a frame whose main data
   lies before the stream's start (a stream cut in the middle) decodes to
   silence. A stream that changes format counts up to the change. */
QUAVER_API int quaver_length(const quaver_decoder* decoder, int64_t* frames);

/* Copies up to `bytes` bytes of PCM into `buffer`, decoding as needed, and
   stores the number copied in *done: `bytes` unless the stream ended (0 at
   the end). Any size works; a request that ends inside a sample frame
   continues with the next byte at the next call. On QUAVER_ERR_READ_FAILED
   *done still counts the bytes that came before the failure.
   A stream that changes format (files of another sampling rate or version
   joined behind) is followed into the new one, as libmpg123 does: the read
   that meets the change returns the bytes before it (fewer than asked), the
   next returns QUAVER_NEW_FORMAT once with *done 0, after which
   quaver_format gives the new format and reading goes on in it. With
   gapless output the trim applies to the first format only. */
QUAVER_API int quaver_read(quaver_decoder* decoder, void* buffer, size_t bytes, size_t* done);

/* Continues at sample frame `frame` (from 0, counted as quaver_length counts),
   sample-exact: the bytes that follow are the ones a decoding from the start
   gives there. A target at or beyond the end leaves the handle at the end.
   Positions go on counting across a change of format, but a seek goes into
   the first format's part (the one quaver_length counts). Its cost does not
   grow with the target's position: the walk at open keeps where every frame
   begins, and a seek reads only the few frames in front of its target whose
   main data the target's frame needs (about 4 KiB of them).
   QUAVER_ERR_SEEK_NOT_POSSIBLE on a source read forward only (the handle
   stays where it was); QUAVER_ERR_READ_FAILED when the source fails: after a
   failed seek or tell function the handle is back where it was and reads on
   from there, after a failed read its stream is closed (later calls give
   QUAVER_ERR_NOT_OPEN). */
QUAVER_API int quaver_seek(quaver_decoder* decoder, uint64_t frame);

/* The sample frame the next byte of quaver_read belongs to, into *frame. */
QUAVER_API int quaver_tell(const quaver_decoder* decoder, uint64_t* frame);

/* The system's errno when the handle's latest read or seek gave
   QUAVER_ERR_READ_FAILED, else 0. */
QUAVER_API int quaver_os_error(const quaver_decoder* decoder);

/* A short English text for an error code ("unknown error" for other values). */
QUAVER_API const char* quaver_strerror(int code);

/* The library's version, "MAJOR.MINOR.PATCH.BUILD". */
QUAVER_API const char* quaver_version(void);

/* What a stream is: quaver_stream_info. */
enum { QUAVER_MPEG_1 = 1, QUAVER_MPEG_2 = 2, QUAVER_MPEG_2_5 = 25 };
enum {
    QUAVER_MODE_STEREO = 0,
    QUAVER_MODE_JOINT_STEREO = 1,
    QUAVER_MODE_DUAL_CHANNEL = 2,
    QUAVER_MODE_SINGLE_CHANNEL = 3
};

typedef struct quaver_stream_details {
    /* Of the first audio frame; an info frame in front is not the audio's
       (a walked stream that has nothing else: of the info frame). */
    int32_t version;          /* QUAVER_MPEG_1, _2 or _2_5 */
    int32_t layer;            /* 1, 2 or 3 */
    int32_t mode;             /* QUAVER_MODE_ */
    uint32_t sample_rate;     /* Hz */
    uint32_t channels;        /* of the stream, whatever the channel option */
    uint32_t bitrate;         /* bit/s of the first audio frame (free format: as measured) */
    /* Non-zero: the audio frames' bit rates differ (a source read forward:
       its info frame says "Xing"). */
    int32_t vbr;
    double average_bitrate;   /* bit/s over the audio frames; 0 for a source read forward */
    int64_t audio_frames;     /* audio frames counted at open; -1 for a source read forward */
    /* The Xing/Info frame. */
    int32_t has_info_frame;
    char info_tag[5];         /* "Xing" or "Info"; "" without one */
    int64_t info_frames;      /* audio frames it states; -1 when none */
    int64_t info_bytes;       /* stream bytes it states; -1 when none */
    /* Samples per channel the stated frames hold, less the encoder's delay
       and padding: what the encoder was given; -1 when no frames are stated. */
    int64_t info_samples;
    /* The encoder's tag (LAME's layout). */
    char encoder[10];         /* "LAME3.100", ...; "" without the tag */
    int32_t delay;            /* samples the encoder put in front; -1 without the tag */
    int32_t padding;          /* samples it appended; -1 without the tag */
    /* ReplayGain of the tag, in dB, and its peak, full scale 1.0. */
    int32_t has_track_gain;
    float track_gain_db;
    int32_t has_album_gain;
    float album_gain_db;
    int32_t has_peak;
    float peak;
} quaver_stream_details;

/* Describes the handle's stream into *info: what its frames, the walk over
   them at open and its info frame say. A source read forward is described
   by its first frame alone. */
QUAVER_API int quaver_stream_info(const quaver_decoder* decoder, quaver_stream_details* info);

/* A stream's tags (ID3v1, ID3v2.2 to 2.4, APEv2): quaver_tags. Text is
   UTF-8 whatever the tag's encoding, null-terminated, and never a null
   pointer: "" where the tags hold no such field (numbers 0, flags 0). Where
   several tags hold a field, ID3v2 wins over APE, APE over ID3v1.
   Lifetime: the strings and the cover bytes are the handle's; they stay
   valid and unchanged until quaver_close or the next quaver_tags call on the
   same handle. */
typedef struct quaver_tag_values {
    const char* kinds;        /* the tags found: "ID3v2.4, ID3v1", ...; "" without any */
    const char* title;
    const char* artist;
    const char* album;
    const char* album_artist;
    const char* genre;        /* by name, also where the tag gives a number */
    const char* comment;
    const char* date;         /* as written ("2004", "2004-05-06"); the year without a date */
    uint32_t year;
    uint32_t track;
    uint32_t track_total;
    uint32_t disc;
    uint32_t disc_total;
    /* ReplayGain in dB and the peaks (full scale 1.0): from the tags (ID3v2
       TXXX or RVA2, APE), else those of the encoder's tag (as
       quaver_stream_info gives them). */
    int32_t has_track_gain;
    float track_gain_db;
    int32_t has_track_peak;
    float track_peak;
    int32_t has_album_gain;
    float album_gain_db;
    int32_t has_album_peak;
    float album_peak;
    /* The front cover, else the first picture: its type ("front cover",
       "back cover", ...) and media type ("image/jpeg", ...); "" and a null
       pointer with size 0 without a picture. */
    const char* cover_type;
    const char* cover_mime;
    const unsigned char* cover;
    size_t cover_size;
} quaver_tag_values;

/* The tags of the handle's stream into *tags. They are read at the first
   call and kept; the decoding goes on where it stood. A source that can seek
   has every tag read, the ID3v1 and APE tags at its end too; a source read
   forward (a pipe, callbacks without seek) has only the ID3v2 tag it begins
   with, which the handle keeps at open (up to 32 MiB): the bytes at its end
   cannot be reached without seeking. A stream without tags gives QUAVER_OK
   with kinds "". QUAVER_ERR_NO_TAG_READER where this library reads no tags. */
QUAVER_API int quaver_tags(quaver_decoder* decoder, quaver_tag_values* tags);

/* Pushed bytes: a source the host hands its bytes to as they come (a
   network stream, a decoder inside another program's pipeline), in pieces
   of any size, from one byte on. quaver_feed copies them; quaver_read gives
   what the bytes fed so far decode to and then QUAVER_NEED_MORE, with *done
   counting the bytes it delivered, until more are fed or quaver_feed_end
   says that no more will come (the stream then ends where the bytes do).
   A frame is decoded only once every byte its search looks at is there, so
   the PCM equals that of the same bytes in a file, however they are split
   (frame headers, ID3v2 tags and RIFF wrappers included). Read forward
   only: quaver_length gives -1 and quaver_seek refuses. Until the first
   frame is found quaver_format and quaver_stream_info give
   QUAVER_NEED_MORE. Bytes once decoded are let go, so an endless stream
   fed and read in turn holds a bounded amount.

   Not a failure: the bytes fed so far decode to nothing more (see above). */
enum { QUAVER_NEED_MORE = 14 };

/* A handle for pushed bytes; none yet. `options` may be null. */
QUAVER_API int quaver_open_feed(quaver_decoder** decoder, const quaver_options* options);
/* Copies `size` bytes (`data` may be null when `size` is 0) onto the end of
   what the handle holds. QUAVER_ERR_BAD_ARGUMENT after quaver_feed_end or
   for a handle of another source, QUAVER_ERR_NOT_OPEN once a failure has
   closed its stream, QUAVER_ERR_OUT_OF_MEMORY when they cannot be held. */
QUAVER_API int quaver_feed(quaver_decoder* decoder, const void* data, size_t size);
/* No more bytes will come; quaver_read then decodes what is left and ends. */
QUAVER_API int quaver_feed_end(quaver_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* QUAVER_HANDLE_H */
