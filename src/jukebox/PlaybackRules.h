#pragma once
// The jukebox's rules that need no window: what plays next, the time texts,
// the track text, which numbers may be typed, and how failures are retried.

#include <QString>
#include <QTime>
#include <cstdint>
#include <string>

#include "jukebox/Catalogue.h"

// "mm:ss" with no upper limit on the minutes.
QString mstotime(int ms);

// JukeBox play's random pick: the generator is seeded from the UTC time of
// day in milliseconds, stepped once, and scaled to 0..filecount-1.
uint32_t jukeboxSeed(const QTime &utcTimeOfDay);
int jukeboxPick(uint32_t seed, int filecount);

// Album play: the number to play now, moving albumpos on with wrap-round.
int albumNext(int &albumpos, int filecount);

// A typed number names a track: exactly three digits, 1..filecount.
bool validNumber(const QString &typed, int filecount);

// How far the arrow keys move in the track: from the main window's own key
// preview, or passed on from a side window.
struct SeekSteps {
    int backward;
    int forward;
};
SeekSteps seekSteps(bool fromMainWindow);

// The track panel's text: the file name without its last four characters and
// with its first "&" spelled out, or the tag's "title - artist".
QString trackText(const std::string &streamName, bool showtags, const TMpegFile &nowplaying);

// Waiting times between retries of a failing sound output: about one second,
// growing to ten.
class RetryBackoff {
public:
    int nextDelayMs();
    void reset() { m_delay = 0; }
    bool waiting() const { return m_delay > 0; }

private:
    int m_delay = 0;
};
