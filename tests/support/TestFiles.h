#pragma once
// Files the tests make, the audio fixtures the build makes for them, and
// the decoding library's end-of-track byte.

#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <atomic>
#include <fstream>
#include <string>

// A generated fixture: JUBILO_FIXTURES/name.
inline QString fixture(const char *name)
{
    return QStringLiteral(JUBILO_FIXTURES "/") + QString::fromUtf8(name);
}
inline std::string fixturePath(const char *name)
{
    return QFile::encodeName(fixture(name)).toStdString();
}

// A file with these bytes: by default a short one that is no audio.
inline void writeFile(const std::string &path, const std::string &bytes = "not audio")
{
    std::ofstream(path, std::ios::binary) << bytes;
}
inline void writeFile(const QString &path, const std::string &bytes = "not audio")
{
    writeFile(QFile::encodeName(path).toStdString(), bytes);
}

// The end byte the library's playback thread writes: always read atomically.
inline unsigned char endedOf(unsigned char &byte)
{
    return std::atomic_ref<unsigned char>(byte).load();
}
// Whether the byte is set within ms.
inline bool waitEnded(unsigned char &byte, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!endedOf(byte) && !deadline.hasExpired())
        QThread::msleep(1);
    return endedOf(byte) != 0;
}
