#include "peers/http/HttpHeaderValue.h"

#include <cstring>

bool HttpHeaderValue(const QByteArray& line, const char* name, QByteArray& value)
{
    const auto length = qsizetype(std::strlen(name));
    if (line.size() < length || qstrnicmp(line.constData(), name, length) != 0)
        return false;
    value = line.mid(length);
    return true;
}
