// The per-process cache of small settings files, and the reads through it.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "board/ini_store.h"
#include "board/ini_store/line_reader.h"

namespace kelmo {
namespace {

using namespace ini_detail;

constexpr off_t kCachedFileLimit = 16 * 1024;
constexpr size_t kCachedFiles = 4;

std::atomic<std::chrono::milliseconds::rep> cache_settle_ms{kIniCacheSettle.count()};
// The read round in force (0: none, every read checks its file) and the
// last one begun.
std::atomic<uint64_t> current_round{0};
std::atomic<uint64_t> last_round{0};

int64_t nanoseconds(const timespec &t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Only a file left alone for a while: any later change then gets a later
// status change time, even on a file system with timestamps to the second
// and even when a rename brings back an inode number.
bool worth_caching(const struct stat &st)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t settle = cache_settle_ms.load() * 1'000'000;
    return st.st_size <= kCachedFileLimit && nanoseconds(st.st_ctim) + settle <= nanoseconds(now);
}

struct ParsedFile {
    std::string path;
    FileVersion version;
    // By lower-cased key, the first line.  Ordered rather than hashed: the
    // hashed map's growth policy would be bound lazily in each node that
    // reads a file, a symbol look-up through every library.
    std::map<std::string, IniEntry> entries;
    uint64_t checked_round = 0;  // the read round that last found it unchanged

    std::optional<IniEntry> find(std::string_view key) const
    {
        const auto it = entries.find(ascii_lower(key));
        if (it == entries.end()) return std::nullopt;
        return it->second;
    }
};

// All of a file's keys; complete is false when the file changed while read.
ParsedFile parse(const OpenFile &file, const std::string &path, bool &complete)
{
    ParsedFile parsed{path, FileVersion(file.st), {}};
    LineReader lines(file.fd.get(), path, size_of(file.st));
    while (const auto line = lines.next()) {
        const size_t eq = key_end(line->text);
        if (eq == std::string_view::npos) continue;
        IniEntry entry = entry_of(line->text, eq);
        std::string folded = ascii_lower(entry.key);
        parsed.entries.try_emplace(std::move(folded), std::move(entry));
    }
    complete = lines.size() == size_of(file.st);
    return parsed;
}

class FileCache {
public:
    // The answer for key when path is cached and unchanged.
    std::optional<std::optional<IniEntry>> find(const std::string &path, std::string_view key)
    {
        const std::lock_guard guard(mutex_);
        const auto it = std::find_if(files_.begin(), files_.end(),
                                     [&](const ParsedFile &f) { return f.path == path; });
        if (it == files_.end()) return std::nullopt;
        const uint64_t round = current_round.load();
        if (round == 0 || it->checked_round != round) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !(FileVersion(st) == it->version)) {
                files_.erase(it);
                return std::nullopt;
            }
            it->checked_round = round;
        }
        std::rotate(files_.begin(), it, it + 1);
        return std::make_optional(files_.front().find(key));
    }

    void keep(ParsedFile file)
    {
        const std::lock_guard guard(mutex_);
        file.checked_round = current_round.load();  // just opened and parsed
        std::erase_if(files_, [&](const ParsedFile &f) { return f.path == file.path; });
        files_.insert(files_.begin(), std::move(file));
        if (files_.size() > kCachedFiles) files_.pop_back();
    }

    void clear()
    {
        const std::lock_guard guard(mutex_);
        files_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<ParsedFile> files_;  // the most recently used first
};

FileCache &file_cache()
{
    static FileCache cache;
    return cache;
}

}  // namespace

void ini_set_cache_settle(std::chrono::milliseconds settle) { cache_settle_ms.store(settle.count()); }

IniReadRound::IniReadRound() : outer_(current_round.exchange(++last_round)) {}

IniReadRound::~IniReadRound() { current_round.store(outer_); }

namespace ini_detail {
void forget_cached_files() { file_cache().clear(); }
}  // namespace ini_detail

std::string ini_read(const std::string &path, std::string_view key)
{
    auto entry = ini_find(path, key);
    return entry ? std::move(entry->value) : std::string();
}

std::optional<IniEntry> ini_find(const std::string &path, std::string_view key)
{
    FileCache &cache = file_cache();
    if (auto cached = cache.find(path, key)) return std::move(*cached);
    const auto file = open_existing(path);
    if (!file) return std::nullopt;
    if (!worth_caching(file->st)) return scan_for(*file, path, key);
    bool complete = false;
    ParsedFile parsed = parse(*file, path, complete);
    auto entry = parsed.find(key);
    if (complete) cache.keep(std::move(parsed));
    return entry;
}

}  // namespace kelmo
