#include "Unprivileged.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

bool runningAsRoot()
{
    return geteuid() == 0;
}

int runAsNobody(const QStringList &testFunctions)
{
    // The build folder may sit where nobody cannot reach it: run a copy.
    QTemporaryDir dir;
    if (!dir.isValid())
        return -1;
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const QString copy = dir.filePath("test");
    if (!QFile::copy(QCoreApplication::applicationFilePath(), copy))
        return -1;
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                                    | QFile::ReadGroup | QFile::ExeGroup);
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", copy} + testFunctions);
    if (!p.waitForFinished(60000))
        return -1;
    const QByteArray out = p.readAll();
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
