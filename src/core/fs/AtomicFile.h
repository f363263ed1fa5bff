#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

// Writes bytes to a temporary file beside path, flushes it and renames it over path, so a crash or a full disk
// leaves the previous file as it was. Given permissions are set on the temporary file before any byte reaches it.
// False when any step failed; error then receives the reason.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                         std::optional<QFileDevice::Permissions> permissions = std::nullopt);
