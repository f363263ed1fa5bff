/*
 * Interprets the words given at the start of the program and the values of a "limits=" command.
 * ParseCommandLine separates switches from the one argument to act on, ClassifyArgument tells what
 * kind of request that argument is, and ParseLimits reads a pair of limits.
 * AnswerInformationSwitches stands apart and must run first, since ParseCommandLine skips its
 * words as unknown switches. The functions keep no state between calls.
 */
#include "app/CommandLine.h"

#include "app/OvrixApp.h"
#include "core/text/Localisation.h"
#include "files/links/FileCollection.h"

#include <algorithm>
#include <cstdio>

namespace
{
constexpr uint32_t IDS_COMMAND_LINE_HELP = 61801;
constexpr uint32_t IDS_VERSION_ANSWER = 61802;

bool IsSwitchWord(QStringView word, QStringView name)
{
    return word.compare(name, Qt::CaseInsensitive) == 0;
}

// A limit's leading decimal number; a part without digits or with a minus sign is no limit at all.
std::optional<uint16_t> LeadingNumber(QStringView text, bool& valid)
{
    // An empty part is valid and leaves its limit unset, which is how "50," changes the upload
    // limit alone.
    if (text.isEmpty())
        return std::nullopt;
    qsizetype pos = 0;
    while (pos < text.size() && text[pos].isSpace())
        ++pos;
    if (pos < text.size() && text[pos] == u'-')
        valid = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+'))
        ++pos;
    const qsizetype digitsStart = pos;
    int64_t value = 0;
    // Held at the maximum after each digit, so a long row of digits cannot overflow: "70000" ends
    // as 65535. Reading stops at the first other character, so "12abc" gives 12.
    for (; pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9'; ++pos)
        value = std::min<int64_t>(value * 10 + (text[pos].unicode() - u'0'), UINT16_MAX);
    if (pos == digitsStart)
        valid = false;
    // Beyond the setting's range the largest value means no limit, as 0 does.
    return static_cast<uint16_t>(value);
}
} // namespace

SCommandLine ParseCommandLine(const QStringList& arguments)
{
    SCommandLine commandLine;
    bool haveArgument = false;
    for (const QString& argument : arguments)
    {
        const bool dash = argument.startsWith(QLatin1Char('-'));
        const QStringView word = argument.size() > 1 ? QStringView(argument).mid(1) : QStringView();
        const bool switchWord = IsSwitchWord(word, u"ignoreinstances") || IsSwitchWord(word, u"AutoStart");
        // "/home/x" is kept as an argument because its word is not a switch, while "-x" or a lone
        // "-" is skipped without a message.
        if (dash || (argument.startsWith(QLatin1Char('/')) && switchWord))
        {
            if (IsSwitchWord(word, u"ignoreinstances"))
                commandLine.ignoreInstances = true;
            else if (IsSwitchWord(word, u"AutoStart"))
                commandLine.autoStart = true;
            continue;
        }
        // A separate flag, because an empty first argument also counts as the one to act on.
        if (!haveArgument)
        {
            commandLine.argument = argument;
            haveArgument = true;
        }
    }
    return commandLine;
}

uint32_t ClassifyArgument(const QString& argument)
{
    if (argument.indexOf(QStringLiteral("://")) > 0)
        return COPYDATA_LINK;
    if (CFileCollection::HasCollectionExtension(argument))
        return COPYDATA_COLLECTION;
    return COPYDATA_COMMAND;
}

SLimits ParseLimits(const QString& value)
{
    SLimits limits;
    const qsizetype comma = value.indexOf(QLatin1Char(','));
    if (comma < 0)
    {
        limits.upload = LeadingNumber(value, limits.valid);
        return limits;
    }
    // Both parts share one valid flag, which is only ever cleared: in "50,x" the upload limit is
    // read, yet the result is invalid.
    limits.download = LeadingNumber(QStringView(value).mid(comma + 1), limits.valid);
    if (comma > 0)
        limits.upload = LeadingNumber(QStringView(value).left(comma), limits.valid);
    return limits;
}

std::optional<int> AnswerInformationSwitches(const QStringList& arguments)
{
    // The first matching word decides and the rest are ignored. The comparison is exact, so
    // "--HELP" is no match.
    for (const QString& argument : arguments)
    {
        QString answer;
        if (argument == QStringLiteral("--help"))
            answer = LoadResourceString(IDS_COMMAND_LINE_HELP);
        else if (argument == QStringLiteral("--version"))
            answer = FormatPrintf(LoadResourceString(IDS_VERSION_ANSWER), CovrixApp::GetVersionText(),
                                  CovrixApp::GetVersionLong());
        else
            continue;
        // Converted to the encoding of the user's locale, as the terminal expects.
        std::fputs(answer.toLocal8Bit().constData(), stdout);
        std::fputc('\n', stdout);
        return 0;
    }
    return std::nullopt;
}
