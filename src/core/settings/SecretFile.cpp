#include "core/settings/SecretFile.h"

#include "core/fs/AtomicFile.h"

#include <QFile>

QString CSecretFile::Read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool CSecretFile::Write(const QString& path, const QString& secret, QString* error)
{
    if (secret.isEmpty())
        return !QFile::exists(path) || QFile::remove(path);
    // Only the owner may read the temporary file by the time the secret reaches it.
    return WriteFileAtomically(path, secret.toUtf8(), error, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
