// SPDX-License-Identifier: MIT
#pragma once
// What `quaver play` is to play, from its command line: files, standard
// input, folders (their audio files by name, subfolders with `recursive`),
// M3U playlists and lists of names (-@), each turned into the entries to
// play in order.

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quaver::cli {

struct PlayEntry {
    std::string name;   // a path, "-" or a URL
    std::string title;  // from the playlist's #EXTINF line; empty without one
};

// Whether `name` is a URL of a network stream (http:// or https://).
bool is_url(const std::string& name);

class Playlist {
 public:
    // `problem` is told each input that gives nothing to play, as one line.
    explicit Playlist(std::function<void(const std::string&)> problem) : problem_(std::move(problem)) {}

    // An argument of the command: a file, "-", a URL, a folder or a playlist.
    void add(const std::string& arg, bool recursive);
    // The names in `text`, one a line (-@): blank lines and lines starting
    // with '#' are none; a relative name is taken as it is given.
    void add_list(const std::string& text, bool recursive);

    const std::vector<PlayEntry>& entries() const { return entries_; }
    // Whether anything could not be added (a missing file, an empty folder).
    bool failed() const { return failed_; }

 private:
    void add_entry(const std::string& name, const std::string& title, bool recursive, int depth);
    void add_folder(const std::string& folder, bool recursive);

    std::function<void(const std::string&)> problem_;
    std::vector<PlayEntry> entries_;
    bool failed_ = false;
};

// The whole of the file at `path` ("-": standard input); false (errno says
// why) when it cannot be read.
bool read_text(const std::string& path, std::string& text);

// The order of one pass over `count` entries: in turn, or shuffled.
std::vector<std::size_t> play_order(std::size_t count, bool shuffle, std::mt19937& random);

// The --loop value: a number of passes (at least 1) or "inf" (0, for ever).
// False for anything else.
bool parse_loop(const std::string& text, std::uint64_t& passes);

}  // namespace quaver::cli
