#include "jukebox/Catalogue.h"

#include "audioinfo/AudioInfo.h"
#include "audioinfo/FallbackTags.h"

#include <algorithm>

namespace {

// The file-name part of a path. Only "/" separates: a colon is an ordinary
// character in a Linux file name.
std::string fileNamePart(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 1-based position of the first occurrence, 0 when none.
std::size_t position(const std::string &text, const char *what)
{
    const auto at = text.find(what);
    return at == std::string::npos ? 0 : at + 1;
}

} // namespace

std::string gethead(const std::string &path)
{
    const std::string name = fileNamePart(path);
    return name.substr(0, position(name, " - "));
}

std::string gettail(const std::string &path)
{
    const std::string name = fileNamePart(path);
    const auto d = static_cast<long>(position(name, " - "));
    const auto m = static_cast<long>(position(name, ".m"));
    // From 1-based position d + 2, at most m - (d + 2) characters: without a
    // separator this starts at the second character, and an ".m" before the
    // separator (or none at all) leaves nothing.
    const long start = d + 1;
    const long count = m - (d + 2);
    if (count <= 0 || start >= static_cast<long>(name.size()))
        return {};
    return name.substr(start, count);
}


TCatalogue::LoadResult TCatalogue::addfiles(const std::vector<std::string> &names, const std::string &folder,
                                            bool singleSource, const RecordAdded &added)
{
    return addfiles(names, folder, singleSource, added, nullptr);
}

TCatalogue::LoadResult TCatalogue::addfiles(const std::vector<std::string> &names, const std::string &folder,
                                            bool singleSource, const RecordAdded &added, const TMpegFileRef &read)
{
    if (singleSource)
        filecount = 0;
    return addRecords(names, folder + "/", added, read);
}

TCatalogue::LoadResult TCatalogue::addplaylist(const std::vector<std::string> &paths, const RecordAdded &added)
{
    filecount = 0;
    return addRecords(paths, std::string(), added, nullptr);
}

TMpegFileRef TCatalogue::readRecord(const std::string &path, int number)
{
    TAudioInfo info;
    TFallbackTags fallback;
    try {
        // One open for the facts and, when there is no ID3v1 tag, the texts.
        fallback = ReadFileAndFallbackTags(path, info);
    } catch (const EStreamError &) {
        return nullptr;
    }
    auto record = std::make_shared<TMpegFile>();
    record->path = path;
    record->nametail = gettail(record->path);
    record->namehead = gethead(record->path);
    record->number = number;
    record->durationMs = info.Duration();
    if (info.Tag().Present) {
        record->tagartist = info.Tag().Artist;
        record->tagtitle = info.Tag().Title;
        record->tagalbum = info.Tag().Album;
        record->tagtrack = info.Tag().Track;
        record->tagsource = TTagSource::ID3v1;
    } else {
        record->tagartist = std::move(fallback.Artist);
        record->tagtitle = std::move(fallback.Title);
        record->tagalbum = std::move(fallback.Album);
        record->tagtrack = fallback.Track;
        record->tagsource = fallback.Source;
    }
    return record;
}

TCatalogue::LoadResult TCatalogue::addRecords(const std::vector<std::string> &entries, const std::string &prefix,
                                              const RecordAdded &added, const TMpegFileRef &read)
{
    LoadResult result;
    std::size_t reached = 0;
    for (const std::string &entry : entries) {
        if (filecount >= kCatalogueCapacity)
            break;
        ++reached;
        const std::string path = prefix + entry;
        const int i = filecount + 1;
        TMpegFileRef record;
        if (read && read->path == path) {
            // The playing track and the table share it from here on.
            record = read;
            record->number = i;
        } else {
            record = readRecord(path, i);
        }
        if (!record) {
            // One bad file (gone, unreadable, a FIFO) must not hide the rest.
            if (result.unreadable++ == 0)
                result.firstUnreadable = path;
            continue;
        }
        mpegfiles[i] = record;
        ++filecount;
        if (added)
            added();
    }
    // Only entries that name something count as left out: a playlist's count
    // may promise more entries than it has.
    result.leftOut = static_cast<int>(
        std::count_if(entries.begin() + static_cast<std::ptrdiff_t>(reached), entries.end(),
                      [](const std::string &entry) { return !entry.empty(); }));
    return result;
}

int TCatalogue::findnumber(const std::string &path) const
{
    int found = 0;
    for (int i = 1; i <= filecount; ++i) {
        if (mpegfiles[i]->path == path)
            found = mpegfiles[i]->number;
    }
    return found;
}

TMpegFileRef TCatalogue::record(int n) const
{
    if (n < 1 || n > filecount)
        return nullptr;
    return mpegfiles[n];
}
