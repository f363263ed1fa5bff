#pragma once

#include "core/io/SafeMemFile.h"

#include <QByteArray>

#include <cstddef>
#include <initializer_list>

// Fixture bytes written out value by value, e.g. Bytes({0x01, 0xFF}).
inline QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    return bytes;
}

inline QByteArray View(const unsigned char* data, size_t count)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(count));
}

// Everything written to a memory file so far.
inline QByteArray Contents(const CSafeMemFile& file)
{
    return View(file.GetBuffer(), size_t(file.GetLength()));
}
