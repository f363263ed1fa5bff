/*
 * Judges peers by what they announce: names and mod strings that mark a bad client, the order of
 * hello tags that marks a community member, and the spammer flag with its ban. StepTagOrder must
 * see the tags in the order of arrival before DetectCommunity tests the sum.
 */
#include "peers/client/UpDownClient.h"

#include "core/log/Log.h"
#include "peers/client/HelloTags.h"

namespace
{
// Peers of these kinds take without giving; they score nothing in the upload queue.
const char* const BAD_USER_NAMES[] = {"OVRIX-CLIENT", "POWERVRIX"};
const char* const BAD_MOD_PREFIXES[] = {"LH", "LIO", "PLUS PLUS"};
} // namespace

// Compares in upper case without spaces, so neither case nor spacing hides a listed name. badName
// is only ever set here, never cleared.
void CUpDownClient::CheckUserName()
{
    QString name = userName ? userName->toUpper() : QString();
    name.remove(QLatin1Char(' '));
    for (const char* text : BAD_USER_NAMES)
        if (name.contains(QLatin1String(text)))
            badName = true;
}

// Only the start of the mod string counts, after leading spaces: "  lio 2" matches, "my lio" does
// not.
void CUpDownClient::CheckModName()
{
    if (modVersion.isEmpty())
        return;
    qsizetype start = 0;
    while (start < modVersion.size() && modVersion[start] == QLatin1Char(' '))
        ++start;
    const QStringView rest = QStringView(modVersion).mid(start);
    for (const char* prefix : BAD_MOD_PREFIXES)
        if (rest.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            badName = true;
}

void CUpDownClient::StepTagOrder(uint8_t tagId)
{
    switch (tagId)
    {
    case CT_EXT_MISCOPTIONS1:
        tagOrderCounter1 = TAG_ORDER_A;
        break;
    case CT_MOD_VERSION:
        // Keeps the earlier tag's mark before overwriting it. Options 1, mod version, options 2
        // gives TAG_ORDER_A, then A and B, then the sum A + B that DetectCommunity expects.
        tagOrderCounter2 = tagOrderCounter1;
        tagOrderCounter1 = TAG_ORDER_B;
        break;
    case CT_EXT_MISCOPTIONS2:
        tagOrderSum = tagOrderCounter2 + tagOrderCounter1;
        break;
    default:
        break;
    }
}

void CUpDownClient::DetectCommunity()
{
    if (communityMember || tagOrderSum != TAG_ORDER_A + TAG_ORDER_B)
        return;
    communityMember = true;
    WriteLogFlags(LogFlagStatusBar, "[Community] Find User: %s [%s]", userName ? *userName : QString(), modVersion);
}

void CUpDownClient::SetSpammer(bool value)
{
    if (value)
    {
        const QString reason = QStringLiteral("Identified as Spammer");
        Ban(reason);
    }
    else if (IsBanned() && GetFlag(FLAG_SPAMMER))
        UnBan();
    SetFlag(FLAG_SPAMMER, value);
}
