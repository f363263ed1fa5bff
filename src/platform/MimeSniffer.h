#pragma once

#include <QByteArray>
#include <QString>

// The MIME type that the system's content sniffing (libmagic's database) sees in a file's first bytes; empty when
// the database cannot be loaded or gives no answer.
QString SniffMimeType(const QByteArray& head);
