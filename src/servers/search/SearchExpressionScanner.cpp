/*
 * Scans a byte buffer from left to right and hands out one token per call of Next, with pos and
 * state as the only memory between calls. State picks the reader: NextInitial takes words,
 * operators, phrases and links, and an attribute name switches state so that NextValue reads what
 * follows it. A comparison leaves state alone, while a value sets it back to Initial. The length
 * helpers only measure and the caller moves pos, whereas ReadQuoted, Fail and MakeNumber change
 * the scanner themselves. SetInput has to come before the first Next, and once the input is used
 * up Next keeps returning End tokens.
 */
#include "servers/search/SearchExpressionScanner.h"

#include "core/crypto/HashCoding.h"
#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "files/links/ED2KLink.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr uint32_t IDS_ERR_BADED2KLINK = 149;
constexpr uint32_t IDS_SEARCH_UNTERMINATED = 1051;
// The texts behind this id and the next one are formatted with one string argument each, the typed
// word here and the attribute name there.
constexpr uint32_t IDS_SEARCH_UNKNOWNATTR = 1448;
constexpr uint32_t IDS_SEARCH_ATTRERR = 1449;

// A token carries the index into this table, so order matters to whoever looks an attribute up by
// it. The first entry whose name fits wins. The first three letters of the names all differ today;
// a new name that shares them with an earlier one would lose its short forms to that one. Two
// names may share a tag, as "availability" and "sources" do.
constexpr SSearchAttribute ATTRIBUTES[] = {
    {"size", 0x02, ESearchValueKind::Size, "@size"},
    {"type", 0x03, ESearchValueKind::Type, "@type"},
    {"ext", 0x04, ESearchValueKind::Text, "@ext"},
    {"availability", 0x15, ESearchValueKind::Number, "@sources"},
    {"sources", 0x15, ESearchValueKind::Number, "@sources"},
    {"complete", 0x30, ESearchValueKind::Number, "@complete"},
    {"bitrate", 0xD4, ESearchValueKind::Number, "@bitrate"},
    {"length", 0xD3, ESearchValueKind::Length, "@length"},
    {"codec", 0xD5, ESearchValueKind::Text, "@codec"},
    {"rating", 0xF7, ESearchValueKind::Number, "@rating"},
    {"title", 0xD2, ESearchValueKind::Text, "@title"},
    {"album", 0xD1, ESearchValueKind::Text, "@album"},
    {"artist", 0xD0, ESearchValueKind::Text, "@artist"},
};

// Plain ASCII tests do not depend on the locale and give false for the bytes of multi-byte UTF-8
// characters, even where char is signed.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked IsHexDigit. Setting bit 0x20 folds upper case to lower, so 'B'
// becomes 'b' and gives 11.
int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Space, the quote, parentheses and the comparison characters end a word; everything else (tabs and other
// control characters included) belongs to it.
bool IsWordByte(char c)
{
    // Bytes of multi-byte UTF-8 characters are never equal to these ASCII characters, so a word
    // cannot be cut inside a character.
    return c != ' ' && c != '"' && c != '(' && c != ')' && c != '<' && c != '=' && c != '>';
}

// At least three letters, all of them the start of the name (ignoring case).
bool IsNamePrefix(const QByteArray& typed, const char* name)
{
    const qsizetype length = qsizetype(std::strlen(name));
    // The upper limit also keeps the copy below from reading past the end of the name. "avail"
    // fits "availability", but "sizes" is longer than "size" and fails.
    if (typed.size() < 3 || typed.size() > length)
        return false;
    return typed.compare(QByteArray(name, typed.size()), Qt::CaseInsensitive) == 0;
}

// The type names a user may type, and what the servers know them as.
const char* TypeValueFor(const QByteArray& typed)
{
    // No two names here start with the same three letters, so the order of the table does not
    // affect the result.
    static constexpr struct
    {
        const char* name;
        const char* value;
    } TYPES[] = {{"audio", "Audio"},  {"video", "Video"}, {"image", "Image"},
                 {"document", "Doc"}, {"program", "Pro"}, {"archive", "Arc"}};
    for (const auto& type : TYPES)
        if (IsNamePrefix(typed, type.name))
            return type.value;
    // "img" is not the beginning of "image", so the prefix test above cannot find it.
    if (typed.compare("img", Qt::CaseInsensitive) == 0)
        return "Image";
    // "cd" is shorter than the three letters IsNamePrefix asks for, so these names are compared
    // whole.
    if (typed.compare("iso", Qt::CaseInsensitive) == 0 || typed.compare("cd", Qt::CaseInsensitive) == 0)
        return "Iso";
    return nullptr;
}
} // namespace

const SSearchAttribute* CSearchExpressionScanner::Attributes()
{
    return ATTRIBUTES;
}

int CSearchExpressionScanner::AttributeCount()
{
    return int(std::size(ATTRIBUTES));
}

// State is cleared together with the position; otherwise an expression that ended right after an
// attribute name would make the next one start in NextValue.
void CSearchExpressionScanner::SetInput(QByteArray utf8)
{
    input = std::move(utf8);
    pos = 0;
    state = EState::Initial;
}

void CSearchExpressionScanner::Reset()
{
    SetInput({});
}

// Returns an End token, so the caller sees an error as the end of the input. With pos at the end,
// later calls give End too and no second error is reported for the same input.
SSearchToken CSearchExpressionScanner::Fail(const QString& message)
{
    reportError(message);
    // Whatever follows an error is not read.
    pos = input.size();
    state = EState::Initial;
    return {};
}

SSearchToken CSearchExpressionScanner::Next()
{
    return state == EState::Initial ? NextInitial() : NextValue();
}

qsizetype CSearchExpressionScanner::WordLength(qsizetype from) const
{
    qsizetype end = from;
    while (end < input.size() && IsWordByte(input[end]))
        ++end;
    return end - from;
}

qsizetype CSearchExpressionScanner::DigitsLength(qsizetype from) const
{
    qsizetype end = from;
    while (end < input.size() && IsDigit(input[end]))
        ++end;
    return end - from;
}

// Takes the longest form that is complete: "1.5e3" gives 5, while "5." and "2e" give 1 because a
// dot or an exponent counts only with a digit behind it. There is no sign and a digit must come
// first.
qsizetype CSearchExpressionScanner::NumberLength(qsizetype from) const
{
    qsizetype end = from + DigitsLength(from);
    if (end == from)
        return 0;
    if (end + 1 < input.size() && input[end] == '.' && IsDigit(input[end + 1]))
        end += 1 + DigitsLength(end + 1);
    if (end < input.size() && (input[end] == 'e' || input[end] == 'E'))
    {
        qsizetype exponent = end + 1;
        if (exponent < input.size() && (input[exponent] == '+' || input[exponent] == '-'))
            ++exponent;
        // The exponent is taken only when it has digits, so in "2e+" both the letter and the sign
        // are left unread.
        if (const qsizetype digits = DigitsLength(exponent))
            end = exponent + digits;
    }
    return end - from;
}

// ed2k://|file|NAME|SIZE|HASH|/ exactly: the name may hold anything but a bar, spaces included.
qsizetype CSearchExpressionScanner::Ed2kLinkLength() const
{
    static constexpr char START[] = "ed2k://|file|";
    constexpr qsizetype startLength = qsizetype(sizeof START - 1);
    // The length is tested first because memcmp reads the full 13 bytes of START. The comparison
    // is case-sensitive.
    if (input.size() - pos < startLength || std::memcmp(input.constData() + pos, START, startLength) != 0)
        return 0;
    qsizetype at = pos + startLength;
    const qsizetype nameStart = at;
    while (at < input.size() && input[at] != '|')
        ++at;
    // An empty name, or a name with no bar after it, makes this no link.
    if (at == nameStart || at >= input.size())
        return 0;
    ++at;
    const qsizetype digits = DigitsLength(at);
    if (digits == 0 || at + digits >= input.size() || input[at + digits] != '|')
        return 0;
    at += digits + 1;
    // The hash is exactly 32 hex digits. The closing "|/" must follow directly, so a link with
    // more fields after the hash is not matched here.
    for (int i = 0; i < 32; ++i, ++at)
        if (at >= input.size() || !IsHexDigit(input[at]))
            return 0;
    if (input.size() - at < 2 || input[at] != '|' || input[at + 1] != '/')
        return 0;
    return at + 2 - pos;
}

// Appends the unescaped bytes to out and leaves pos just behind the closing quote. The loop is
// left by break only when the string does not end properly: at the end of the input, at a bare
// line break or after a final backslash.
bool CSearchExpressionScanner::ReadQuoted(QByteArray& out)
{
    ++pos;
    while (true)
    {
        if (pos >= input.size())
            break;
        const char c = input[pos++];
        if (c == '"')
            return true;
        if (c == '\n')
            break;
        if (c != '\\')
        {
            out += c;
            continue;
        }
        if (pos >= input.size())
            break;
        const char escaped = input[pos++];
        switch (escaped)
        {
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'v':
            out += '\v';
            break;
        case '\n':
            break; // the string goes on in the next line
        case 'x':
        {
            int value = 0;
            int digits = 0;
            // Up to three hex digits are read and the low eight bits kept: "\x41" gives 'A', and
            // so does "\x141", since 0x141 & 0xFF is 0x41. With no digit the letter x itself is
            // added.
            while (digits < 3 && pos < input.size() && IsHexDigit(input[pos]))
            {
                value = value * 16 + HexValue(input[pos++]);
                ++digits;
            }
            out += digits > 0 ? char(value & 0xFF) : 'x';
            break;
        }
        default:
            out += escaped; // a quote, an apostrophe, a question mark, a backslash or anything else
            break;
        }
    }
    // Fail's End token is dropped here; callers return an empty token of their own when they get
    // false.
    Fail(LoadResourceString(IDS_SEARCH_UNTERMINATED));
    return false;
}

// Every numeric value passes through here, which also ends the attribute: the next token is read
// as an ordinary word again.
SSearchToken CSearchExpressionScanner::MakeNumber(double value)
{
    SSearchToken token;
    token.kind = ESearchToken::Number;
    const double rounded = std::round(value);
    // The literal becomes 2^64 as a double, and converting that or more to uint64_t would be
    // undefined, so such values, infinity included, become the largest number. Negative values do
    // not occur because the number forms have no sign.
    token.number = rounded >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : uint64_t(rounded);
    state = EState::Initial;
    return token;
}

// The loop goes round again only for spaces and empty phrases; every other path returns. The order
// of the tests decides what a word is: operators, then attributes, links, a leading minus, and
// last a plain keyword.
SSearchToken CSearchExpressionScanner::NextInitial()
{
    while (pos < input.size())
    {
        const char c = input[pos];
        SSearchToken token;
        switch (c)
        {
        case ' ':
            ++pos;
            continue;
        case '=':
            ++pos;
            token.kind = ESearchToken::Comparison;
            token.comparison = 0;
            return token;
        case '(':
            ++pos;
            token.kind = ESearchToken::LeftParen;
            return token;
        case ')':
            ++pos;
            token.kind = ESearchToken::RightParen;
            return token;
        case '"':
        {
            QByteArray text;
            if (!ReadQuoted(text))
                return {};
            // An empty phrase is no search term.
            if (text.isEmpty())
                continue;
            token.kind = ESearchToken::Keyword;
            // The quotes are put back so that a phrase can be told from a single word. NextValue
            // does not do this for attribute texts.
            token.text = '"' + text + '"';
            return token;
        }
        default:
            break;
        }

        const qsizetype wordLength = WordLength(pos);
        // Only '<' and '>' get here, as the other characters that end a word were handled above.
        // The position must move on, or Next would return the same character forever.
        if (wordLength == 0)
        {
            ++pos;
            token.kind = ESearchToken::Other;
            token.text = QByteArray(1, c);
            return token;
        }
        const QByteArray word = input.mid(pos, wordLength);
        // Operators count only in capitals and as whole words: "and" and "ANDROID" are keywords.
        if (word == "AND" || word == "OR" || word == "NOT")
        {
            pos += wordLength;
            token.kind = word == "AND" ? ESearchToken::And : word == "OR" ? ESearchToken::Or : ESearchToken::Not;
            return token;
        }
        if (c == '@')
        {
            qsizetype letters = 0;
            while (1 + letters < wordLength && input[pos + 1 + letters] >= 'a' && input[pos + 1 + letters] <= 'z')
                ++letters;
            // An attribute name is "@" and lower-case letters; a longer word is no attribute at all.
            if (letters > 0 && 1 + letters == wordLength)
            {
                const QByteArray name = word.mid(1);
                for (int i = 0; i < AttributeCount(); ++i)
                    if (IsNamePrefix(name, ATTRIBUTES[i].name))
                    {
                        pos += wordLength;
                        token.kind = ESearchToken::Attribute;
                        token.attribute = i;
                        // Choosing the state here makes the following calls of Next read the value
                        // form that belongs to this attribute.
                        switch (ATTRIBUTES[i].kind)
                        {
                        case ESearchValueKind::Number:
                            state = EState::Number;
                            break;
                        case ESearchValueKind::Size:
                            state = EState::Size;
                            break;
                        case ESearchValueKind::Length:
                            state = EState::Length;
                            break;
                        case ESearchValueKind::Type:
                            state = EState::Type;
                            break;
                        case ESearchValueKind::Text:
                            state = EState::Text;
                            break;
                        }
                        return token;
                    }
            }
            // Reached for "@Size" (capital), "@si" (too short), "@size2" (not only letters) and
            // names that fit no entry. The whole expression ends here instead of the word being
            // searched as text.
            return Fail(FormatPrintf(LoadResourceString(IDS_SEARCH_UNKNOWNATTR), QString::fromUtf8(word)));
        }
        // A link may hold spaces in its name and so be longer than the first word. If other text
        // is glued to its end the word can be the longer one, and it is then an ordinary keyword.
        // No link gives 0, which is always less than wordLength here.
        if (const qsizetype linkLength = Ed2kLinkLength(); linkLength >= wordLength)
        {
            const QString linkText = QString::fromUtf8(input.mid(pos, linkLength));
            pos += linkLength;
            QString error;
            // ParseLink reports a bad link by throwing a QString. It is caught so that the error
            // goes through Fail like the others; a link that is not a file link gets the general
            // message.
            try
            {
                const std::unique_ptr<CED2KLink> link = CED2KLink::ParseLink(linkText);
                if (CED2KFileLink* fileLink = link ? link->GetFileLink() : nullptr)
                {
                    token.kind = ESearchToken::Ed2kLink;
                    token.text = "ed2k::" + HashToHex8(fileLink->GetHashKey().data());
                    return token;
                }
            }
            catch (const QString& message)
            {
                error = message;
            }
            return Fail(error.isEmpty() ? LoadResourceString(IDS_ERR_BADED2KLINK) : error);
        }
        // Only the first byte is tested, so "a-b" stays one keyword. State is still Initial, so
        // the minus also works before an attribute, a link or another minus.
        if (c == '-')
        {
            // "-word" excludes the word: the minus is NOT and the rest is scanned again.
            ++pos;
            token.kind = ESearchToken::Not;
            return token;
        }
        pos += wordLength;
        token.kind = ESearchToken::Keyword;
        token.text = word;
        return token;
    }
    return {};
}

// Called once for the comparison and again for the value, so "@size>=10" takes three calls of Next
// with the attribute. If the input ends before a value, state stays as it is until SetInput.
SSearchToken CSearchExpressionScanner::NextValue()
{
    const bool numeric = state == EState::Number || state == EState::Size || state == EState::Length;
    while (pos < input.size())
    {
        const char c = input[pos];
        const char following = pos + 1 < input.size() ? input[pos + 1] : '\0';
        SSearchToken token;
        if (c == '=' || (numeric && (c == '<' || c == '>')))
        {
            token.kind = ESearchToken::Comparison;
            // The codes are = 0, > 1, < 2, >= 3, <= 4 and <> 5. Those from 3 up are two characters
            // long, which is what the step of pos below relies on.
            if (c == '=')
                token.comparison = 0;
            else if (c == '>')
                token.comparison = following == '=' ? 3 : 1;
            else
                token.comparison = following == '=' ? 4 : following == '>' ? 5 : 2;
            pos += token.comparison >= 3 ? 2 : 1;
            return token;
        }
        switch (state)
        {
        case EState::Number:
            if (const qsizetype length = NumberLength(pos))
            {
                double value = input.mid(pos, length).toDouble();
                pos += length;
                if (pos < input.size())
                {
                    const char unit = input[pos];
                    // Units here are decimal and lower case only, so "1.5k" is 1500. A factor of 0
                    // means no unit, and the character is left for the next token.
                    const double factor = unit == 'k' ? 1e3 : unit == 'm' ? 1e6 : unit == 'g' ? 1e9 : 0;
                    if (factor != 0)
                    {
                        value *= factor;
                        ++pos;
                    }
                }
                return MakeNumber(value);
            }
            break;
        case EState::Size:
            if (const qsizetype length = NumberLength(pos))
            {
                double value = input.mid(pos, length).toDouble();
                pos += length;
                // At the end of the input the unit is '\0', which takes the last branch: "700"
                // becomes 734003200 bytes. With a unit, "1.5k" is 1536.
                const char unit = pos < input.size() ? input[pos] : '\0';
                if (unit == 'b' || unit == 'B')
                    ++pos;
                else if (unit == 'k' || unit == 'K')
                {
                    value *= 1024.0;
                    ++pos;
                }
                else if (unit == 'g' || unit == 'G')
                {
                    value *= 1073741824.0;
                    ++pos;
                }
                else
                    value *= 1048576.0; // megabytes unless told otherwise
                return MakeNumber(value);
            }
            break;
        case EState::Length:
            if (const qsizetype digits = DigitsLength(pos))
            {
                // h:m:s or m:s, else a number of hours, minutes or seconds.
                qsizetype at = pos + digits;
                double parts[3] = {input.mid(pos, digits).toDouble(), 0, 0};
                int count = 1;
                // A colon counts only with a digit behind it, and at most three parts are read.
                // "1:02:03" gives 3600 + 120 + 3 = 3723 and "1:30" gives 90; the parts are not
                // limited to 59.
                while (count < 3 && at + 1 < input.size() && input[at] == ':' && IsDigit(input[at + 1]))
                {
                    const qsizetype more = DigitsLength(at + 1);
                    parts[count++] = input.mid(at + 1, more).toDouble();
                    at += 1 + more;
                }
                const qsizetype numberLength = NumberLength(pos);
                // The form that covers more input wins: for "1:30" the clock form has 4 characters
                // and the plain number only 1.
                if (count > 1 && at - pos >= numberLength)
                {
                    pos = at;
                    return MakeNumber(count == 3 ? parts[0] * 3600 + parts[1] * 60 + parts[2]
                                                 : parts[0] * 60 + parts[1]);
                }
                double value = input.mid(pos, numberLength).toDouble();
                pos += numberLength;
                // The unit is read and passed in one step, so pos moves exactly once. "1.5h" gives
                // 5400, and a number without a unit is in seconds.
                if (pos < input.size() && (input[pos] == 'h' || input[pos] == 'm'))
                    value *= input[pos++] == 'h' ? 3600.0 : 60.0;
                return MakeNumber(value);
            }
            break;
        case EState::Type:
            if (IsLetter(c))
            {
                qsizetype end = pos;
                while (end < input.size() && IsLetter(input[end]))
                    ++end;
                const QByteArray typed = input.mid(pos, end - pos);
                pos = end;
                const char* value = TypeValueFor(typed);
                // An unknown type is an error that ends the input, not a text to search for.
                if (!value)
                    return Fail(FormatPrintf(LoadResourceString(IDS_SEARCH_ATTRERR), "@type"));
                token.kind = ESearchToken::TypeValue;
                token.text = value;
                state = EState::Initial;
                return token;
            }
            break;
        case EState::Text:
            if (c == '"')
            {
                QByteArray text;
                // ReadQuoted has already reported the error and moved to the end. An empty text is
                // returned as a keyword here, unlike the empty phrase that NextInitial skips.
                if (!ReadQuoted(text))
                    return {};
                token.kind = ESearchToken::Keyword;
                token.text = text;
                state = EState::Initial;
                return token;
            }
            // Operators and a leading minus have no meaning in a text value: after "@title=" the
            // word NOT is the title itself.
            if (const qsizetype length = WordLength(pos))
            {
                token.kind = ESearchToken::Keyword;
                token.text = input.mid(pos, length);
                pos += length;
                state = EState::Initial;
                return token;
            }
            break;
        // Next sends this state to NextInitial, so the case is here only to make the switch
        // complete.
        case EState::Initial:
            break;
        }
        // This also skips the spaces around a comparison. Without the step, a character that fits
        // no form would keep the loop running forever.
        ++pos; // anything else inside a value is passed over
    }
    return {};
}
