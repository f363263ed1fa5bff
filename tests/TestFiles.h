#pragma once

#include "TestBytes.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

// Replaces the file with the given bytes.
inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}

// The file's bytes; empty when it cannot be read.
inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The arguments a stub program wrote to `record`, each ended by a NUL byte; empty when it wrote nothing.
inline QStringList ReadRecordedArguments(const QString& record)
{
    QByteArray bytes = ReadFile(record);
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    QStringList arguments;
    if (bytes.isEmpty())
        return arguments;
    for (const QByteArray& part : bytes.split('\0'))
        arguments.append(QString::fromUtf8(part));
    return arguments;
}

// Points HOME and the XDG configuration and data folders ("config" and "data") into `home`, so that the user
// folders of the program land there; the test runner puts the variables back after every test.
inline void UseHomeFolder(const QString& home)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
}

// Writes the bytes of PseudoRandomBytes(size, seed) a chunk at a time, so files of many parts need little memory.
inline void WritePseudoRandomFile(const QString& path, uint64_t size, uint32_t seed)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    std::mt19937 generator(seed);
    QByteArray chunk(qsizetype(1) << 20, '\0');
    for (uint64_t done = 0; done < size;)
    {
        const qsizetype length = qsizetype(std::min<uint64_t>(size - done, uint64_t(chunk.size())));
        chunk.resize(length);
        FillPseudoRandom(generator, chunk);
        ASSERT_EQ(file.write(chunk), length) << path.toStdString();
        done += uint64_t(length);
    }
}
