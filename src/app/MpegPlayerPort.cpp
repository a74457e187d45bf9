#include "app/MpegPlayerPort.h"

#include "audio/MPEGPlay.h"
#include "mpegdll/mpegdll.h"

PlayerMode playerModeFromCode(int code)
{
    switch (code) {
    case MPEGDLL_MODE_STOPPED:
        return PlayerMode::Stopped;
    case MPEGDLL_MODE_PLAYING:
        return PlayerMode::Playing;
    case MPEGDLL_MODE_PAUSED:
        return PlayerMode::Paused;
    default:
        return PlayerMode::Idle;
    }
}

PlayerErrorKind playerErrorKindFromCode(uint8_t code)
{
    switch (code) {
    case MPEGDLL_OK: // the player's own "library not loaded" error carries 0
        return PlayerErrorKind::NotLoaded;
    case MPEGDLL_ERR_DECODER:
        return PlayerErrorKind::Decoder;
    case MPEGDLL_ERR_MODE:
        return PlayerErrorKind::Mode;
    case MPEGDLL_ERR_INPUT:
        return PlayerErrorKind::Input;
    case MPEGDLL_ERR_NONSEEKABLE:
        return PlayerErrorKind::NonSeekable;
    case MPEGDLL_ERR_OUTPUT:
        return PlayerErrorKind::Output;
    default:
        return PlayerErrorKind::Other;
    }
}

namespace {

// Runs a call of the component, its errors turned into the jukebox's.
template <typename Call>
auto translated(Call &&call)
{
    try {
        return call();
    } catch (const TMPEGError &e) {
        throw PlayerError(e.what(), playerErrorKindFromCode(e.ErrorCode()));
    }
}

} // namespace

MpegPlayerPort::MpegPlayerPort(TMPEGPlayer &player)
    : m_player(player)
{
    // The component says once per track that it ended, on this thread.
    connect(&m_player, &TMPEGPlayer::OnPlayEnd, this, [this] {
        emit modeChanged(mode());
        emit ended();
    });
    // So is the end of one whose output failed, which lets the component
    // start tracks without waiting for the sound server.
    connect(&m_player, &TMPEGPlayer::OnPlayError, this, [this](TMPEGPlayer *, int code) {
        emit modeChanged(mode());
        emit failed(playerErrorKindFromCode(uint8_t(code)), QString::fromStdString(TMPEGPlayer::MPEGErrorText(code)));
    });
}

PlayerMode MpegPlayerPort::mode()
{
    return m_player.IsLoaded() ? playerModeFromCode(m_player.GetPlayerMode()) : PlayerMode::Idle;
}

void MpegPlayerPort::start(const std::string &path)
{
    translated([&] {
        m_player.setStreamName(path);
        m_player.OpenStream();
        m_player.Play();
    });
}

void MpegPlayerPort::play() { translated([&] { m_player.Play(); }); }
void MpegPlayerPort::stop() { translated([&] { m_player.Stop(); }); }
void MpegPlayerPort::restart() { translated([&] { m_player.Restart(); }); }
void MpegPlayerPort::setPaused(bool paused) { translated([&] { m_player.SetPaused(paused); }); }
void MpegPlayerPort::seek(int ms) { translated([&] { m_player.Seek(ms); }); }
int MpegPlayerPort::position() { return translated([&] { return m_player.GetCurrentPos(); }); }
// The length the player worked out when the track opened.
int MpegPlayerPort::length() { return m_player.TrackLength(); }
int MpegPlayerPort::bitrate() { return translated([&] { return m_player.GetBitrate(); }); }
int MpegPlayerPort::frequency() { return translated([&] { return m_player.GetFrequency(); }); }
const std::string &MpegPlayerPort::streamName() const { return m_player.StreamName(); }
void MpegPlayerPort::setGain(double gainDb) { m_player.SetGain(gainDb); }
