#include "jukebox/Player.h"

#include "audio/MPEGPlay.h"

PlayerMode MpegPlayerPort::mode()
{
    return playerModeFromCode(m_player.GetPlayerMode());
}

void MpegPlayerPort::start(const std::string &path)
{
    m_player.setStreamName(path);
    m_player.OpenStream();
    m_player.Play();
}

void MpegPlayerPort::play() { m_player.Play(); }
void MpegPlayerPort::stop() { m_player.Stop(); }
void MpegPlayerPort::restart() { m_player.Restart(); }
void MpegPlayerPort::setPaused(bool paused) { m_player.SetPaused(paused); }
void MpegPlayerPort::seek(int ms) { m_player.Seek(ms); }
int MpegPlayerPort::position() { return m_player.GetCurrentPos(); }
// The length the player worked out when the track opened.
int MpegPlayerPort::length() { return m_player.TrackLength(); }
int MpegPlayerPort::bitrate() { return m_player.GetBitrate(); }
int MpegPlayerPort::frequency() { return m_player.GetFrequency(); }
std::string MpegPlayerPort::streamName() const { return m_player.StreamName(); }
