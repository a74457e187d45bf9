#include "audio/PlayerState.h"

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
