// SPDX-License-Identifier: MIT
#pragma once
// The interface of the tag module (tags/tag_reader.cpp, quaver-tags.so),
// which reads a stream's tags with TagLib. libquaver.so loads it the first
// time a program asks for tags, so that decoding never maps TagLib and what
// it brings; the two sides meet in plain C types only.

#include <stddef.h>
#include <stdint.h>

extern "C" {

// The bytes the tags are read from: `size` bytes in all, any `n` of them
// from `offset` on through `read_at` (the number read, 0 past the end, -1 on
// failure).
struct QuaverTagSource {
    int64_t (*read_at)(void* user, int64_t offset, void* buffer, size_t n);
    int64_t size;
    void* user;
};

// One field of the tags: `key` a null-terminated name, `value` `size` bytes
// (UTF-8 text, null-terminated too, except for picture_data). The keys:
// "tag" (once for each tag the stream holds: "ID3v1", "ID3v2.2", "ID3v2.3",
// "ID3v2.4", "APE"), then title, artist, album, album_artist, track, disc,
// year, date, genre, comment, replaygain_track_gain, replaygain_track_peak,
// replaygain_album_gain, replaygain_album_peak (as the tag writes them, or
// from an RVA2 frame), picture_type, picture_mime, picture_size and
// picture_data, each where present.
typedef void (*QuaverTagField)(void* context, const char* key, const char* value, size_t size);

// Gives each field of the tags in `source` to `field`; returns the number of
// tags read (0 when there are none or none can be read).
typedef int (*QuaverReadTags)(const QuaverTagSource* source, QuaverTagField field, void* context);
}

#define QUAVER_READ_TAGS_SYMBOL "quaver_tag_module_read"
