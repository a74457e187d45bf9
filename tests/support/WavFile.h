#pragma once
// Reads a PCM WAV file's format and sample bytes (the "data" chunk).

#include <QString>
#include <QByteArray>

#include <cstdint>

struct WavFile {
    bool valid = false;
    int format = 0;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    QByteArray data;

    int64_t frames() const { return valid && channels > 0 ? data.size() / (channels * bits / 8) : 0; }
    static WavFile read(const QString &path);
};
