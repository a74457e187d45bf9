#pragma once
// The player's state as types: the library reports its mode and its errors
// as small numbers, and this is the one place that knows them.

#include <cstdint>

enum class PlayerMode { Idle, Stopped, Playing, Paused };

// What a player error means for the jukebox.
enum class PlayerErrorKind {
    NotLoaded, // no library bound
    Decoder,   // the library failed inside
    Mode,      // the call does not fit the player's mode
    Input,     // the track cannot be read or decoded
    NonSeekable,
    Output, // the sound output failed
    Other,
};

// From TMPEGPlayer::GetPlayerMode(); a value the library never gives counts as idle.
PlayerMode playerModeFromCode(int code);
// From TMPEGError::ErrorCode().
PlayerErrorKind playerErrorKindFromCode(uint8_t code);
