/*
 * Builds one known-file record in memory and has CKnownFile read it back, to show that media tags
 * named by text come out under numeric ids. The helpers append little-endian fields to one growing
 * array, so the order of the calls is the layout of the record.
 */
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "files/known/KnownFile.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace
{
void AppendUInt16(QByteArray& out, uint16_t value)
{
    out.append(char(value & 0xFF)).append(char(value >> 8));
}

void AppendUInt32(QByteArray& out, uint32_t value)
{
    AppendUInt16(out, uint16_t(value & 0xFFFF));
    AppendUInt16(out, uint16_t(value >> 16));
}

// Tags in their long form: type, name length, name, value.
void AppendIntTag(QByteArray& out, uint8_t id, uint32_t value)
{
    out.append(char(0x03));
    AppendUInt16(out, 1);
    out.append(char(id));
    AppendUInt32(out, value);
}

// A name of several bytes sets this form apart from the one-byte id above. Both lengths are
// written in 16 bits, so neither text may exceed 65535 bytes.
void AppendNamedStringTag(QByteArray& out, const QByteArray& name, const QByteArray& value)
{
    out.append(char(0x02));
    AppendUInt16(out, uint16_t(name.size()));
    out.append(name);
    AppendUInt16(out, uint16_t(value.size()));
    out.append(value);
}

TEST(KnownFileRecord, OldTextNamedMediaTagsLoadAsNumberedOnes)
{
    QByteArray record;
    AppendUInt32(record, 1700000000);
    record.append(QByteArray(16, '\x11'));
    AppendUInt16(record, 0);
    // Must equal the number of tags appended below: two numeric and three named.
    AppendUInt32(record, 5);
    AppendIntTag(record, FT_FILESIZE, 100);
    AppendIntTag(record, FT_FLAGS, 2);
    AppendNamedStringTag(record, "Artist", "Band");
    AppendNamedStringTag(record, "length", "3:00");
    AppendNamedStringTag(record, "Title", "");

    CSafeMemFile reader(reinterpret_cast<const uint8_t*>(record.constData()), size_t(record.size()));
    CKnownFile file;
    ASSERT_TRUE(file.ReadKnownRecord(reader));
    EXPECT_EQ(file.GetStringTag(FT_MEDIA_ARTIST), QStringLiteral("Band"));
    // The text "3:00" is turned into seconds: 3 * 60 + 0 = 180.
    EXPECT_EQ(file.GetUInt32Tag(FT_MEDIA_LENGTH), 180u);
    // The empty title left nothing; no text-named tag remains.
    EXPECT_EQ(file.GetTags().size(), 2u);
    for (const auto& tag : file.GetTags())
        EXPECT_FALSE(tag->HasName());
}
} // namespace
