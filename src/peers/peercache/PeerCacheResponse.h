#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// A provider cache's answer to the block we asked it for, read from the header lines. A refusal throws its text.
struct SPeerCacheResponse final
{
    // File offset of the first body byte.
    uint64_t dataStart = 0;
    bool hit = false;
    // The trimmed "Server:" value, empty without one.
    QString server;

    // first and last are the block asked for, both inclusive.
    static SPeerCacheResponse Check(const QList<QByteArray>& headerLines, uint64_t fileSize, uint64_t first,
                                    uint64_t last);
};
