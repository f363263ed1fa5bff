#pragma once

#include <QString>

// The MIME type of a file judged from its first 8192 bytes: the system's sniffing first, then the archive heads it
// may not know (RAR, bzip2, ACE, LHA). True with mime set when a type was found; false leaves mime as it was.
bool GetMimeType(const QString& path, QString& mime);
