#pragma once

#include <QString>

// The folder for files that only this user may reach, such as the single-instance lock and channel: the
// $XDG_RUNTIME_DIR of the session when it is a folder of ours that nobody else can enter, else "/tmp/ovrix-<uid>",
// made with mode 0700 when missing and taken only when it passes the same test. Empty, with the reason in error,
// when neither does. A session folder too long to hold a socket named with up to longestName bytes (the system's
// limit of a socket path is near 108 bytes) counts as missing.
QString GetPrivateRuntimeFolder(QString* error = nullptr, qsizetype longestName = 0);

// Whether path is a folder (not a link to one) owned by the effective user that no group or other user can enter.
// Otherwise false, with the reason in error.
bool IsPrivateFolder(const QString& path, QString* error = nullptr);
