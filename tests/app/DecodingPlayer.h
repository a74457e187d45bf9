#pragma once
// The player component over the real decoding library, as the program sets
// it up, with the controller's port on it: for tests that play real tracks
// without the windows.

#include "app/MpegPlayerPort.h"
#include "audio/MPEGPlay.h"

struct DecodingPlayer {
    DecodingPlayer()
    {
        component.setUseTimer(true);
        component.setTimerFreq(1);
        component.setOutputDevice(TOutputDevice::wavemapper);
        component.LoadDecoder();
    }
    ~DecodingPlayer()
    {
        if (component.IsLoaded())
            component.UnloadDecoder();
    }
    DecodingPlayer(const DecodingPlayer &) = delete;
    DecodingPlayer &operator=(const DecodingPlayer &) = delete;

    TMPEGPlayer component{nullptr};
    MpegPlayerPort port{component};
};
