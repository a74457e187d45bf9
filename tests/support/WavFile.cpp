#include "WavFile.h"

#include <QFile>

#include <cstring>

namespace {
uint32_t le32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return u[0] | (u[1] << 8) | (u[2] << 16) | (uint32_t(u[3]) << 24);
}
uint16_t le16(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint16_t(u[0] | (u[1] << 8));
}
} // namespace

WavFile WavFile::read(const QString &path)
{
    WavFile wav;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return wav;
    const QByteArray all = file.readAll();
    if (all.size() < 12 || std::memcmp(all.constData(), "RIFF", 4) != 0 || std::memcmp(all.constData() + 8, "WAVE", 4) != 0)
        return wav;
    bool haveFormat = false;
    qsizetype at = 12;
    while (at + 8 <= all.size()) {
        const char *chunk = all.constData() + at;
        const uint32_t size = le32(chunk + 4);
        const qsizetype body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && body + 16 <= all.size()) {
            wav.format = le16(chunk + 8);
            wav.channels = le16(chunk + 10);
            wav.rate = int(le32(chunk + 12));
            wav.bits = le16(chunk + 22);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // mpg123 may leave the size open on a stream; take what is there
            const qsizetype available = all.size() - body;
            wav.data = all.mid(body, std::min<qsizetype>(available, size));
            wav.valid = haveFormat && wav.bits > 0;
            return wav;
        }
        at = body + size + (size & 1);
    }
    return wav;
}
