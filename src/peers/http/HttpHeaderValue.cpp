/*
 * Parses collected header lines: one routine cuts the text after a given prefix, the other takes
 * the status code from the first line and reports failure by throwing a QString.
 */
#include "peers/http/HttpHeaderValue.h"

#include <QString>

#include <cstdio>
#include <cstring>

bool HttpHeaderValue(const QByteArray& line, const char* name, QByteArray& value)
{
    const auto length = qsizetype(std::strlen(name));
    // The name must bring its own colon and blank: "Content-Length: " against "content-length: 42"
    // leaves "42".
    if (line.size() < length || qstrnicmp(line.constData(), name, length) != 0)
        return false;
    value = line.mid(length);
    return true;
}

unsigned ReadHttpStatus(const QList<QByteArray>& headerLines)
{
    if (headerLines.isEmpty())
        throw QStringLiteral("Unexpected HTTP response - No headers available");
    const QByteArray& statusLine = headerLines.first();
    unsigned major = 0;
    unsigned minor = 0;
    unsigned status = 0;
    if (std::sscanf(statusLine.constData(), "HTTP/%u.%u %u", &major, &minor, &status) != 3)
        throw QStringLiteral("Unexpected HTTP response: \"%1\"").arg(QString::fromLatin1(statusLine));
    if (major != 1 || minor > 1)
        throw QStringLiteral("Unexpected HTTP version: \"%1\"").arg(QString::fromLatin1(statusLine));
    return status;
}
