/*
 * Converts the fixed 61-byte record of user hash and window placement to and from its file, and
 * creates new user hashes. Read and Write go through the same eleven placement fields in the same
 * order, each stored with its lowest byte first whatever the host's byte order. Changing the order
 * or size on one side only would make existing files unreadable or mix up the fields.
 */
#include "core/settings/PreferencesDat.h"

#include "core/fs/AtomicFile.h"

#include <QFile>

#include <cryptopp/osrng.h>

namespace
{
// Shifts an unsigned copy, so negative coordinates keep their bit pattern. 44 is written as the
// bytes 2C 00 00 00.
void PutInt32(QByteArray& out, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((bits >> shift) & 0xFF));
}

int32_t GetInt32(const char* in)
{
    uint32_t bits = 0;
    // Starts at the highest byte; the cast to uint8_t keeps a byte above 7F from being
    // sign-extended into the others.
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | static_cast<uint8_t>(in[i]);
    return static_cast<int32_t>(bits);
}
} // namespace

std::optional<SPreferencesDat> SPreferencesDat::Read(const QString& path, QString* damage)
{
    const auto fail = [damage](const QString& reason)
    {
        if (damage != nullptr)
            *damage = reason;
        return std::nullopt;
    };
    QFile file(path);
    // A missing file is the normal first start, so `damage` is left untouched; a file that exists
    // but cannot be opened is reported.
    if (!file.open(QIODevice::ReadOnly))
        return file.exists() ? fail(file.errorString()) : std::nullopt;
    // Takes at most one record, so anything after the first 61 bytes is ignored.
    const QByteArray bytes = file.read(RECORD_SIZE);
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    if (bytes.size() != RECORD_SIZE)
        return fail(QStringLiteral("%1 bytes, a record takes %2").arg(bytes.size()).arg(RECORD_SIZE));
    SPreferencesDat dat;
    std::copy_n(reinterpret_cast<const uint8_t*>(bytes.constData()) + 1, dat.userHash.size(), dat.userHash.begin());
    int32_t* fields[] = {&dat.placement.length, &dat.placement.flags, &dat.placement.showCmd, &dat.placement.minX,
                         &dat.placement.minY,   &dat.placement.maxX,  &dat.placement.maxY,    &dat.placement.left,
                         &dat.placement.top,    &dat.placement.right, &dat.placement.bottom};
    // The numbers start after the version byte and the 16 hash bytes; the last begins at 17 + 40 =
    // 57 and ends the record at 61.
    for (int i = 0; i < 11; ++i)
        *fields[i] = GetInt32(bytes.constData() + 17 + 4 * i);
    // Every placement ever written starts with its own length: anything else is not this file's record, and a
    // hash taken from it would be as random as the rest.
    if (dat.placement.length != SWindowPlacement{}.length)
        return fail(QStringLiteral("the window placement is damaged"));
    return dat;
}

bool SPreferencesDat::Write(const QString& path, QString* error) const
{
    QByteArray bytes;
    bytes.append(static_cast<char>(VERSION));
    bytes.append(reinterpret_cast<const char*>(userHash.data()), static_cast<qsizetype>(userHash.size()));
    for (int32_t value : {placement.length, placement.flags, placement.showCmd, placement.minX, placement.minY,
                          placement.maxX, placement.maxY, placement.left, placement.top, placement.right,
                          placement.bottom})
        PutInt32(bytes, value);
    return WriteFileAtomically(path, bytes, error);
}

void SetUserHashMarkers(UserHash& hash)
{
    hash[5] = 14;
    hash[14] = 111;
}

UserHash CreateUserHash()
{
    UserHash hash{};
    CryptoPP::AutoSeededRandomPool().GenerateBlock(hash.data(), hash.size());
    // The markers must follow the random fill, which would otherwise overwrite them.
    SetUserHashMarkers(hash);
    return hash;
}
