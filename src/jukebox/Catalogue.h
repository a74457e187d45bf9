#pragma once
// The numbered track catalogue: records 1..filecount, filled from a folder or
// a playlist, and the small lookups every window uses.

#include "audioinfo/FallbackTags.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One catalogued track. Paths are the file system's bytes; the five texts are
// bytes too and are decoded only for display: the file-name cuts as file
// names are, the tag texts as tagsource says (ID3v1 fields are the tag's own
// bytes, ID3v2 and APE texts are UTF-8).
class TMpegFile {
public:
    std::string path;
    int32_t number = 0;
    std::string namehead;
    std::string nametail;
    std::string tagartist;
    std::string tagtitle;
    std::string tagalbum;
    int tagtrack = 0; // 0: the tag gives no track number
    TTagSource tagsource = TTagSource::None;
    // The play time read with the record, 0 when unknown.
    int32_t durationMs = 0;
};

// The table and the playing track share records, so a record outlives a reload.
using TMpegFileRef = std::shared_ptr<TMpegFile>;

constexpr int kCatalogueCapacity = 400;

class TCatalogue {
public:
    // Slots 1..400; slot 0 is never used so that slot i holds record number i.
    std::array<TMpegFileRef, kCatalogueCapacity + 1> mpegfiles;
    int32_t filecount = 0;

    // Called once for every record counted, so the caller can follow the load
    // (the selection window's card cursor goes back to 1).
    using RecordAdded = std::function<void()>;

    // What a load left out: the entries past the capacity that name a file
    // (never read), and the files that could not be read, which are passed over.
    struct LoadResult {
        int leftOut = 0;
        int unreadable = 0;
        std::string firstUnreadable;
    };

    // Folder load. Appends folder + "/" + name for each name (after emptying
    // the catalogue when singleSource).
    LoadResult addfiles(const std::vector<std::string> &names, const std::string &folder, bool singleSource,
                        const RecordAdded &added);
    // The same, taking read as the record of read->path (its number set anew).
    LoadResult addfiles(const std::vector<std::string> &names, const std::string &folder, bool singleSource,
                        const RecordAdded &added, const TMpegFileRef &read);

    // Playlist load: always starts again at 1; entries are taken as written.
    // An empty entry is a record too, with an empty path and no texts, so
    // the entries after it keep their numbers.
    LoadResult addplaylist(const std::vector<std::string> &paths, const RecordAdded &added);

    // Catalogue number of the last record whose path equals path exactly; 0 for none.
    int findnumber(const std::string &path) const;

    // The record numbered n, or null outside 1..filecount.
    TMpegFileRef record(int n) const;

    // One file's record, numbered number, as a load makes it; null when the
    // file cannot be read.
    static TMpegFileRef readRecord(const std::string &path, int number);

private:
    LoadResult addRecords(const std::vector<std::string> &entries, const std::string &prefix,
                          const RecordAdded &added, const TMpegFileRef &read);
};

// The texts cut from a file name at the " - " separator.
std::string gethead(const std::string &path);
std::string gettail(const std::string &path);
