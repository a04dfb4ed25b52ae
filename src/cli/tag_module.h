// SPDX-License-Identifier: MIT
#pragma once
// The interface of the tag module (cli/tags/tag_reader.cpp), which reads a
// file's tags with TagLib. The command loads it only in `quaver info`, so
// that decoding never maps TagLib and the shared C++ runtime it brings; the
// two sides meet in plain C types only.

extern "C" {

// One field of a file's tags, both strings UTF-8 and null-terminated. The
// keys: "tag" (once for each tag the file holds: "ID3v1", "ID3v2.2",
// "ID3v2.3", "ID3v2.4", "APE"), then title, artist, album, track, year,
// genre, comment, replaygain_track_gain, replaygain_track_peak,
// replaygain_album_gain, replaygain_album_peak, picture_type, picture_mime
// and picture_size, each where present.
typedef void (*QuaverTagField)(void* context, const char* key, const char* value);

// Gives each field of the tags of the file at `path` to `field`; returns the
// number of tags read (0 when there are none or none can be read).
typedef int (*QuaverReadTags)(const char* path, QuaverTagField field, void* context);

// The same for the `size` bytes at `bytes`: the tags of a stream read once
// (the ID3v2 tag it starts with), kept in memory.
typedef int (*QuaverReadTagsMemory)(const void* bytes, unsigned long size, QuaverTagField field, void* context);
}

#define QUAVER_READ_TAGS_SYMBOL "quaver_read_tags"
#define QUAVER_READ_TAGS_MEMORY_SYMBOL "quaver_read_tags_memory"
