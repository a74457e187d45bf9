// TagLib reading the same facts: audio properties (fast) and the ID3v1 tag.
#include "BenchFiles.h"

#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>

int main(int argc, char **argv)
{
    return bench("taglib", argc, argv, [](const std::vector<std::string> &paths) {
        long long check = 0;
        for (const std::string &path : paths) {
            TagLib::MPEG::File file(path.c_str(), true, TagLib::AudioProperties::Fast);
            if (const auto *props = file.audioProperties())
                check += props->lengthInMilliseconds() / 1000;
            if (file.hasID3v1Tag()) {
                const TagLib::ID3v1::Tag *tag = file.ID3v1Tag();
                check += 1000000 + static_cast<long long>(tag->title().size() + tag->artist().size());
            }
        }
        return check;
    });
}
