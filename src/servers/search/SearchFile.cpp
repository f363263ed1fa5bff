#include "servers/search/SearchFile.h"

#include "core/io/Tag.h"
#include "files/known/KnownFile.h"

#include <QRegularExpression>

namespace
{
// "h : m : s", "m : s" or "s", each colon with any blanks around it; whatever follows is ignored.
uint32_t LengthTextToSeconds(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*(\d+)(?:\s*:\s*(\d+)(?:\s*:\s*(\d+))?)?)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    uint32_t seconds = 0;
    for (int group = 1; group <= 3 && match.hasCaptured(group); ++group)
        seconds = seconds * 60 + match.captured(group).toUInt();
    return seconds;
}
} // namespace

void CSearchFile::ConvertOldMediaTag(std::unique_ptr<CTag>& tag)
{
    if (!tag || !tag->HasName())
        return;
    const QString name = QString::fromLatin1(tag->GetName());
    auto named = [&name](const char* old) { return name.compare(QLatin1String(old), Qt::CaseInsensitive) == 0; };
    auto toString = [&tag](uint8_t id)
    {
        const QString value = tag->GetStr();
        tag = value.isEmpty() ? nullptr : std::make_unique<CTag>(CTag::CTagString(id, value));
    };
    auto toInteger = [&tag](uint8_t id, uint32_t value)
    { tag = value == 0 ? nullptr : std::make_unique<CTag>(CTag::CTagIntById(id, value)); };

    if (tag->IsStr())
    {
        if (named("Artist"))
            toString(FT_MEDIA_ARTIST);
        else if (named("Album"))
            toString(FT_MEDIA_ALBUM);
        else if (named("Title"))
            toString(FT_MEDIA_TITLE);
        else if (named("codec"))
            toString(FT_MEDIA_CODEC);
        else if (named("length"))
            toInteger(FT_MEDIA_LENGTH, LengthTextToSeconds(tag->GetStr()));
    }
    else if (tag->IsInt())
    {
        if (named("length"))
            toInteger(FT_MEDIA_LENGTH, tag->GetInt());
        else if (named("bitrate"))
            toInteger(FT_MEDIA_BITRATE, tag->GetInt());
    }
}
