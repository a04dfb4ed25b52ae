// SPDX-License-Identifier: MIT
#include "cli/playlist.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <numeric>
#include <system_error>

namespace quaver::cli {

namespace fs = std::filesystem;

namespace {

// A playlist that names itself, or two that name each other, end here.
constexpr int kMaxListDepth = 8;

// The cast to unsigned char matters for names with bytes above 127: tolower is undefined for
// negative values other than EOF.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_m3u(const std::string& name) {
    const std::string ext = lower(fs::path(name).extension().string());
    return ext == ".m3u" || ext == ".m3u8";
}

// What a folder gives: the files the command plays, known by their names.
bool is_audio_name(const fs::path& p) {
    const std::string ext = lower(p.extension().string());
    for (const char* known : {".mp3", ".mp2", ".mp1", ".mpa", ".mpga", ".wav"})
        if (ext == known) return true;
    return false;
}

// Taking '\r' as blank lets playlists with CRLF line ends work: " a b\r" has from 1 and to 3,
// which gives "a b". A line of blanks only becomes empty.
std::string trimmed(const std::string& line) {
    const std::size_t from = line.find_first_not_of(" \t\r\n");
    if (from == std::string::npos) return {};
    const std::size_t to = line.find_last_not_of(" \t\r\n");
    return line.substr(from, to - from + 1);
}

// Blank lines stay in the result as empty strings, for the callers to skip. A final newline adds
// no extra line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_in(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        out.push_back(trimmed(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at)));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    // A UTF-8 playlist may begin with a byte-order mark.
    if (!out.empty() && out.front().rfind("\xEF\xBB\xBF", 0) == 0) out.front().erase(0, 3);
    return out;
}

}  // namespace

// When the open fails, text is left as it was; when a later read fails, it holds what was read up
// to then.
bool read_text(const std::string& path, std::string& text) {
    const bool standard_input = path == "-";
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text.clear();
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that interrupts the read is no error; the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    // close() may overwrite errno, which the caller needs for the reason of a failed read.
    const int why = errno;
    if (!standard_input) ::close(fd);
    errno = why;
    return ok;
}

bool is_url(const std::string& name) {
    const std::string l = lower(name.substr(0, 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

void Playlist::add(const std::string& arg, bool recursive) { add_entry(arg, {}, recursive, 0); }

// The order of the tests matters: "-" and URLs are taken before the file system is asked, and
// folders before playlists, so that a folder named "x.m3u" is searched rather than read. Only a
// playlist calls back into this function, with depth one higher.
void Playlist::add_entry(const std::string& name, const std::string& title, bool recursive, int depth) {
    if (name == "-" || is_url(name)) {
        entries_.push_back({name, title});
        return;
    }
    // The overloads with an error code do not throw; a path that does not exist answers false and
    // ends up as a plain file entry below.
    std::error_code ec;
    if (fs::is_directory(name, ec)) {
        add_folder(name, recursive);
        return;
    }
    if (is_m3u(name) && fs::is_regular_file(name, ec)) {
        std::string text;
        // An argument has depth 0, so lists at depths 0 to 7 are read and one at 8 is refused. A
        // playlist that names itself is thus read eight times before the problem is told.
        if (depth >= kMaxListDepth) {
            problem_(name + ": playlists nested too deep (does one name itself?)");
            failed_ = true;
            return;
        }
        if (!read_text(name, text)) {
            problem_(name + ": cannot read the playlist");
            failed_ = true;
            return;
        }
        const std::string folder = fs::path(name).parent_path().string();
        // Compared after the loop to see whether this list, with the folders and lists it names,
        // added anything.
        const std::size_t before = entries_.size();
        std::string next_title;
        for (const std::string& line : lines_in(text)) {
            if (line.empty()) continue;
            if (line[0] == '#') {
                // #EXTINF:SECONDS,TITLE names the entry that follows.
                if (line.rfind("#EXTINF:", 0) == 0) {
                    const std::size_t comma = line.find(',');
                    // "#EXTINF:215,Some Song" gives "Some Song"; without a comma any earlier title
                    // is dropped.
                    next_title = comma == std::string::npos ? std::string() : trimmed(line.substr(comma + 1));
                }
                continue;
            }
            std::string entry = line;
            // Relative names count from the playlist's own folder, not the working directory:
            // "a/b.mp3" in "/music/x.m3u" becomes "/music/a/b.mp3".
            if (!is_url(entry) && fs::path(entry).is_relative() && !folder.empty())
                entry = (fs::path(folder) / entry).string();
            add_entry(entry, next_title, recursive, depth + 1);
            // A title belongs to one entry only; kept, it would also name the next one that has no
            // #EXTINF line.
            next_title.clear();
        }
        if (entries_.size() == before) problem_(name + ": the playlist names nothing to play");
        return;
    }
    // Anything else is a file to play; whether it can be is found when it
    // is played, and it is named then.
    entries_.push_back({name, title});
}

void Playlist::add_folder(const std::string& folder, bool recursive) {
    std::vector<fs::path> found;
    std::error_code ec;
    const auto options = fs::directory_options::skip_permission_denied;
    if (recursive) {
        // Links to folders are not followed without an option for it, so a link to a parent folder
        // cannot make this loop endless.
        for (fs::recursive_directory_iterator it(folder, options, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && is_audio_name(it->path())) found.push_back(it->path());
    } else {
        for (fs::directory_iterator it(folder, options, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && is_audio_name(it->path())) found.push_back(it->path());
    }
    if (ec) {
        // Not the end: files found before the error are still sorted and added.
        problem_(folder + ": cannot read the folder: " + ec.message());
        failed_ = true;
    }
    // By the whole path, so that a folder's files come together and in
    // order, whatever order the file system keeps them in.
    std::sort(found.begin(), found.end());
    // Without the test of ec, an unreadable folder would be reported twice.
    if (found.empty() && !ec) {
        problem_(folder + (recursive ? ": the folder holds no audio files"
                                     : ": the folder holds no audio files (-r looks into its subfolders)"));
        failed_ = true;
    }
    for (const fs::path& p : found) entries_.push_back({p.string(), {}});
}

// Each name goes through add_entry at depth 0, so a list may hold folders, URLs and playlists as
// well as files.
void Playlist::add_list(const std::string& text, bool recursive) {
    for (const std::string& line : lines_in(text))
        if (!line.empty() && line[0] != '#') add_entry(line, {}, recursive, 0);
}

// Gives indexes into the entries, so the entries themselves keep their order; a count of 0 gives
// an empty order. Shuffling advances random, which the caller keeps between passes.
std::vector<std::size_t> play_order(std::size_t count, bool shuffle, std::mt19937& random) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (shuffle) std::shuffle(order.begin(), order.end(), random);
    return order;
}

bool parse_loop(const std::string& text, std::uint64_t& passes) {
    if (text == "inf" || text == "infinite") {
        passes = 0;
        return true;
    }
    // At most nine digits, so 999999999 is the largest value and stoull can neither overflow nor
    // throw. Signs and spaces are refused here as well.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return false;
    passes = std::stoull(text);
    // A typed "0" is refused, since 0 in passes stands for endless play; passes has been
    // overwritten by then, so only the result tells.
    return passes >= 1;
}

}  // namespace quaver::cli
