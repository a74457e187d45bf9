#include "jukebox/PlaybackRules.h"

#include "jukebox/SourceFolder.h"

#include <algorithm>

QString mstotime(int ms)
{
    int s = ms / 1000;
    const int m = s / 60;
    s -= 60 * m;
    return QString("%1:%2").arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
}

uint32_t jukeboxSeed(const QTime &t)
{
    return static_cast<uint32_t>(((t.hour() * 60 + t.minute()) * 60 + t.second()) * 1000 + t.msec());
}

int jukeboxPick(uint32_t seed, int filecount)
{
    seed = seed * 134775813u + 1u;
    return static_cast<int>((static_cast<uint64_t>(seed) * static_cast<uint64_t>(filecount)) >> 32);
}

int albumNext(int &albumpos, int filecount)
{
    if (albumpos < 1 || albumpos > filecount)
        albumpos = 1;
    const int now = albumpos;
    if (++albumpos > filecount)
        albumpos = 1;
    return now;
}

bool validNumber(const QString &typed, int filecount)
{
    if (typed.size() != 3)
        return false;
    bool ok = false;
    const int n = typed.toInt(&ok);
    return ok && n >= 1 && n <= filecount;
}

SeekSteps seekSteps(bool fromMainWindow)
{
    return fromMainWindow ? SeekSteps{6000, 3000} : SeekSteps{12000, 6000};
}

QString trackText(const std::string &streamName, bool showtags, const TMpegFile &nowplaying)
{
    if (showtags)
        return displayText(nowplaying.tagtitle) + " - " + displayText(nowplaying.tagartist);
    QString text = displayText(bareName(streamName));
    text = text.size() < 4 ? QString() : text.chopped(4);
    const qsizetype amp = text.indexOf('&');
    if (amp >= 0)
        text.replace(amp, 1, "and");
    return text;
}

int RetryBackoff::nextDelayMs()
{
    m_delay = m_delay == 0 ? 1000 : std::min(m_delay * 2, 10000);
    return m_delay;
}
