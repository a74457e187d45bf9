#pragma once
// Files far larger than a reader should read, made sparse so that only their
// ends take room on the disk, and the kernel's count of what was read.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

// What this process has read through read(2) and pread(2) so far
// (/proc/self/io): the kernel's count, which sees the reads of every library.
inline std::optional<qint64> bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return std::nullopt;
}

// A file of size bytes: head at the start, tail at the end, zeros between.
inline bool writeSparseFile(const QString &path, const QByteArray &head, qint64 size, const QByteArray &tail = {})
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(head) == head.size() &&
           f.resize(size - tail.size()) && f.seek(size - tail.size()) && f.write(tail) == tail.size();
}
