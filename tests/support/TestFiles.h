#pragma once
// Files the tests make and the audio fixtures the build makes for them.

#include <QFile>
#include <QString>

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
