#include "audioinfo/ID3Tags.h"

#include "audioinfo/ByteStream.h"

#include <cstring>

namespace {

// A field ends at its first zero byte; trailing blanks and control
// characters go, leading blanks stay.
std::string textField(const std::uint8_t *block, std::size_t offset, std::size_t size)
{
    const char *begin = reinterpret_cast<const char *>(block + offset);
    const void *zero = std::memchr(begin, 0, size);
    std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char *>(zero) - begin) : size;
    while (n > 0 && static_cast<unsigned char>(begin[n - 1]) <= 32)
        --n;
    return std::string(begin, n);
}

bool isSpaceOrControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

} // namespace

// Several names deliberately differ from the usual ID3v1 list: "AlternRock",
// "Psychedelic", "Folk/Rock", "Acapella", "Christian Gangs" (cut at 15),
// "Contemporary Ch?" and "Cristian Rock". 148 names, 1,631 characters.
const std::string_view kGenreListText =
    "\"Blues\",\"Classic Rock\",\"Country\",\"Dance\",\"Disco\",\"Funk\",\"Grunge\",\"Hip-Hop\", "
    "\"Jazz\",\"Metal\",\"New Age\",\"Oldies\",\"Other\",\"Pop\",\"R&B\",\"Rap\", "
    "\"Reggae\",\"Rock\",\"Techno\",\"Industrial\",\"Alternative\",\"Ska\",\"Death Metal\",\"Pranks\", "
    "\"Soundtrack\",\"Euro-Techno\",\"Ambient\",\"Trip-Hop\",\"Vocal\",\"Jazz+Funk\",\"Fusion\",\"Trance\", "
    "\"Classical\",\"Instrumental\",\"Acid\",\"House\",\"Game\",\"Sound Clip\",\"Gospel\",\"Noise\", "
    "\"AlternRock\",\"Bass\",\"Soul\",\"Punk\",\"Space\",\"Meditative\",\"Instrumental Pop\",\"Instrumental Rock\", "
    "\"Ethnic\",\"Gothic\",\"Darkwave\",\"Techno-Industrial\",\"Electronic\",\"Pop-Folk\",\"Eurodance\",\"Dream\", "
    "\"Southern Rock\",\"Comedy\",\"Cult\",\"Gangsta\",\"Top 40\",\"Christian Rap\",\"Pop/Funk\",\"Jungle\", "
    "\"Native American\",\"Cabaret\",\"New Wave\",\"Psychedelic\",\"Rave\",\"Showtunes\",\"Trailer\",\"Lo-Fi\", "
    "\"Tribal\",\"Acid Punk\",\"Acid Jazz\",\"Polka\",\"Retro\",\"Musical\",\"Rock & Roll\",\"Hard Rock\", "
    "\"Folk\",\"Folk/Rock\",\"National Folk\",\"Swing\",\"Fast Fusion\",\"Bebob\",\"Latin\",\"Revival\", "
    "\"Celtic\",\"Bluegrass\",\"Avantgarde\",\"Gothic Rock\",\"Progressive Rock\",\"Psychedelic Rock\",\"Symphonic Rock\",\"Slow Rock\", "
    "\"Big Band\",\"Chorus\",\"Easy Listening\",\"Acoustic\",\"Humour\",\"Speech\",\"Chanson\",\"Opera\", "
    "\"Chamber Music\",\"Sonata\",\"Symphony\",\"Booty Bass\",\"Primus\",\"Porn Groove\",\"Satire\",\"Slow Jam\", "
    "\"Club\",\"Tango\",\"Samba\",\"Folklore\",\"Ballad\",\"Power Ballad\",\"Rhythmic Soul\",\"Freestyle\", "
    "\"Duet\",\"Punk Rock\",\"Drum Solo\",\"Acapella\",\"Euro-House\",\"Dance Hall\",\"Goa\",\"Drum & Bass\", "
    "\"Club-House\",\"Hardcore\",\"Terror\",\"Indie\",\"BritPop\",\"Negerpunk\",\"Polsk Punk\",\"Beat\", "
    "\"Christian Gangs\",\"Heavy Metal\",\"Black Metal\",\"Crossover\",\"Contemporary Ch?\",\"Cristian Rock\",\"Merengue\",\"Salsa\", "
    "\"Thrash Metal\",\"Anime\",\"JPop\",\"Synthpop\"";

void TID3v1Tag::ParseBlock(const std::uint8_t *block, std::size_t length)
{
    Present = false;
    if (length < kBlockSize)
        return;
    if (textField(block, 0, 3) != "TAG")
        return;
    Present = true;
    Title = textField(block, 3, 30);
    Artist = textField(block, 33, 30);
    Album = textField(block, 63, 30);
    Year = textField(block, 93, 4);
    Comment = textField(block, 97, 30);
    // 1.1 steals the comment's last two bytes: a zero, then the track.
    if (block[125] == 0 && block[126] != 0) {
        Version10 = false;
        Track = block[126];
    } else {
        Version10 = true;
        Track = 0;
    }
    Genre = block[127];
    const std::string *name = GenreList().Find(Genre);
    GenreName = name ? *name : std::string();
}

void TID3v1Tag::ReadFromStream(TByteStream &stream, std::int64_t available)
{
    if (available < static_cast<std::int64_t>(kBlockSize)) {
        Present = false;
        return;
    }
    std::uint8_t block[kBlockSize];
    stream.seek(stream.position() + available - static_cast<std::int64_t>(kBlockSize));
    stream.readBuffer(block, kBlockSize);
    ParseBlock(block, kBlockSize);
}

TGenreList::TGenreList(std::string_view text)
{
    // A zero byte ends the text, as it would a C string. Every other
    // character is consumed by one of the steps below, so the walk ends.
    text = text.substr(0, text.find('\0'));
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skipBlanks = [&] {
        while (i < n && isSpaceOrControl(text[i]))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        std::string name;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        name += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += text[i++];
            }
        } else {
            while (i < n && text[i] != ',' && static_cast<unsigned char>(text[i]) > 32)
                name += text[i++];
        }
        m_entries.push_back({std::move(name), static_cast<std::int32_t>(m_entries.size())});
        skipBlanks();
        if (i < n && text[i] == ',') {
            ++i;
            skipBlanks();
        }
    }
}

const std::string *TGenreList::Find(std::int32_t number) const
{
    // Numbers are positions, but search by number as the list allows
    // duplicates and promises no order.
    if (number >= 0 && static_cast<std::size_t>(number) < m_entries.size() && m_entries[number].Number == number)
        return &m_entries[number].Name;
    for (const TGenreEntry &e : m_entries) {
        if (e.Number == number)
            return &e.Name;
    }
    return nullptr;
}

namespace {
const TGenreList &builtGenreList()
{
    static const TGenreList list(kGenreListText);
    return list;
}
// Build at module start, as the list is meant to be ready before any tag is read.
[[maybe_unused]] const TGenreList &g_genreListAtStart = builtGenreList();
} // namespace

const TGenreList &GenreList()
{
    return builtGenreList();
}
