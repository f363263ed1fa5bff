/*
 * Builds a mail as the bytes that go over SMTP: headers, a blank line and a body with CRLF line
 * ends. A text body is split into lines first, and their content and length decide between 7bit,
 * 8bit and quoted-printable; an attachment is put into base64 lines. Both ways begin with the same
 * Headers, which encode the subject alone, so addresses and file names must already be fit for a
 * header when they arrive.
 */
#include "services/mail/MimeMessage.h"

#include <QDateTime>

#include <algorithm>

namespace
{
constexpr qsizetype QP_LINE = 76;
constexpr qsizetype BASE64_LINE = 76;
// An encoded word of 39 bytes is 64 characters long, so that even the first one, after "Subject: ", keeps its line
// below 76.
constexpr qsizetype WORD_PAYLOAD_BYTES = 39;

bool IsPrintableAscii(const QByteArray& bytes)
{
    // CR and LF fall outside this range, so a subject holding a line break is encoded and cannot
    // begin a header of its own. An empty text passes.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool IsAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}
} // namespace

CMimeMessage::CMimeMessage(const QString& mailSender, const QString& mailRecipient, const QString& mailSubject,
                           time_t mailDate)
    : sender(mailSender), recipient(mailRecipient), subject(mailSubject), date(mailDate)
{
}

// Empty lines inside the text are kept, but a final line end adds none: "a\r\n\r\nb\n" gives "a",
// "" and "b". An empty text gives no lines.
QByteArrayList CMimeMessage::SplitLines(const QByteArray& text)
{
    QByteArrayList lines;
    QByteArray line;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c != '\r' && c != '\n')
        {
            line += c;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        lines.append(line);
        line.clear();
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

QByteArray CMimeMessage::JoinCrlf(const QByteArrayList& lines)
{
    QByteArray joined;
    for (const QByteArray& line : lines)
        joined += line + "\r\n";
    return joined;
}

QByteArray CMimeMessage::EncodeHeaderText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (IsPrintableAscii(utf8))
        return utf8;
    // Words split between characters, never inside one, and folded onto lines of their own.
    QByteArrayList words;
    QByteArray chunk;
    for (qsizetype i = 0; i < utf8.size();)
    {
        qsizetype length = 1;
        // UTF-8 continuation bytes have the top bits 10, so this measures one whole character.
        while (i + length < utf8.size() && (uchar(utf8[i + length]) & 0xC0) == 0x80)
            ++length;
        // With 38 bytes collected, a two-byte character would make 40, so the word closes at 38
        // and the character opens the next one.
        if (chunk.size() + length > WORD_PAYLOAD_BYTES)
        {
            words.append("=?utf-8?B?" + chunk.toBase64() + "?=");
            chunk.clear();
        }
        chunk += utf8.mid(i, length);
        i += length;
    }
    if (!chunk.isEmpty())
        words.append("=?utf-8?B?" + chunk.toBase64() + "?=");
    // The blank after CRLF marks a folded header line. Decoders drop white space between adjacent
    // encoded words, so the subject comes back without extra blanks.
    return words.join("\r\n ");
}

QByteArray CMimeMessage::QuotedPrintable(const QByteArrayList& lines)
{
    QByteArray encoded;
    for (const QByteArray& line : lines)
    {
        QByteArray out;
        for (qsizetype i = 0; i < line.size(); ++i)
        {
            const uchar c = uchar(line[i]);
            // Blanks need encoding at the very end of a line only: "a" followed by two blanks
            // becomes "a =20".
            const bool last = i + 1 == line.size();
            // Blanks before a line end would be lost in transit; a dot is encoded so no line starts with one.
            const bool literal =
                (c >= 33 && c <= 126 && c != '=' && !(c == '.' && out.isEmpty())) || ((c == ' ' || c == '\t') && !last);
            // The piece is a whole character or a whole escape, so a soft break cannot cut an
            // escape such as "=C3" in two.
            const QByteArray piece =
                literal ? QByteArray(1, char(c)) : "=" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
            // One column is kept for the "=" of a soft break: 75 characters and the sign make the
            // 76 allowed.
            if (out.size() + piece.size() > QP_LINE - 1)
            {
                encoded += out + "=\r\n";
                out.clear();
            }
            out += piece;
        }
        encoded += out + "\r\n";
    }
    return encoded;
}

// The block ends without the blank line, because both callers still add their MIME headers to it.
QByteArray CMimeMessage::Headers() const
{
    const QDateTime when = QDateTime::fromSecsSinceEpoch(date).toLocalTime();
    return "From: " + sender.toUtf8() + "\r\nTo: " + recipient.toUtf8() + "\r\nSubject: " + EncodeHeaderText(subject) +
           "\r\nDate: " + when.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
}

QByteArray CMimeMessage::ComposeText(const QString& body, bool serverTakes8Bit, bool& eightBit) const
{
    const QByteArrayList lines = SplitLines(body.toUtf8());
    const bool ascii = std::all_of(lines.begin(), lines.end(), [](const QByteArray& line) { return IsAscii(line); });
    const bool shortLines =
        std::all_of(lines.begin(), lines.end(), [](const QByteArray& line) { return line.size() <= MAX_LINE_OCTETS; });
    QByteArray encoding;
    QByteArray content;
    // One line of 999 octets forces quoted-printable even for ASCII. Short lines with an accented
    // letter go as 8bit if the server takes it, and short ASCII is 7bit whatever the server says.
    if (shortLines && (ascii || serverTakes8Bit))
    {
        encoding = ascii ? "7bit" : "8bit";
        content = JoinCrlf(lines);
    }
    else
    {
        encoding = "quoted-printable";
        content = QuotedPrintable(lines);
    }
    eightBit = encoding == "8bit";
    return Headers() +
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: " +
           encoding + "\r\n\r\n" + content;
}

// contentType must not end in a semicolon, since one is added here before the name; it may hold
// folded parameters of its own. The result is base64 below ASCII headers, provided the header
// values are ASCII too.
QByteArray CMimeMessage::ComposeRawAttachment(const QByteArray& bytes, const QByteArray& contentType,
                                              const QByteArray& fileName) const
{
    const QByteArray base64 = bytes.toBase64();
    QByteArrayList lines;
    // A full line holds 57 bytes of input. An attachment of 100 bytes becomes 136 characters, in
    // lines of 76 and 60.
    for (qsizetype at = 0; at < base64.size(); at += BASE64_LINE)
        lines.append(base64.mid(at, BASE64_LINE));
    return Headers() + "MIME-Version: 1.0\r\nContent-Type: " + contentType + ";\r\n\tname=\"" + fileName +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n\tfilename=\"" + fileName +
           "\"\r\n\r\n" + JoinCrlf(lines);
}
