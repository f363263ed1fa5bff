#pragma once

#include <QString>

// Secrets kept apart from preferences.ini: one file per secret in the configuration folder, readable and writable
// by the owner only (mode 0600).
class CSecretFile final
{
public:
    CSecretFile() = delete;

    // The stored text, empty when there is none.
    static QString Read(const QString& path);
    // An empty secret removes the file. False when it could not be written.
    static bool Write(const QString& path, const QString& secret, QString* error = nullptr);
};
