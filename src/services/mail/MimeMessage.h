#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <ctime>

// One mail as it goes over SMTP: the headers of a single sender, a single recipient and a subject, and either a
// plain text part or one raw attachment. Every line ends in CRLF; dot-stuffing is the transport's.
class CMimeMessage final
{
public:
    // SMTP's limit of a line's octets, its CRLF not counted.
    static constexpr qsizetype MAX_LINE_OCTETS = 998;

    CMimeMessage(const QString& sender, const QString& recipient, const QString& subject, time_t date);

    // The text as UTF-8; as 8bit only when the server takes it, else as quoted-printable (plain ASCII as 7bit).
    // eightBit tells whether the result needs the server's 8BITMIME.
    QByteArray ComposeText(const QString& body, bool serverTakes8Bit, bool& eightBit) const;
    // The bytes in base64 as the mail's single entity, the attachment's header holding the mail's MIME version.
    QByteArray ComposeRawAttachment(const QByteArray& bytes, const QByteArray& contentType,
                                    const QByteArray& fileName) const;

    // The lines of a text whatever its line ends: CRLF, a lone CR and a lone LF each end one line.
    static QByteArrayList SplitLines(const QByteArray& text);
    // Lines joined with CRLF, the last one ended too.
    static QByteArray JoinCrlf(const QByteArrayList& lines);
    // A header value: as it stands when printable ASCII, else RFC 2047 encoded words of UTF-8 in base64.
    static QByteArray EncodeHeaderText(const QString& text);
    // Quoted-printable lines of at most 76 characters, the hard line ends kept.
    static QByteArray QuotedPrintable(const QByteArrayList& lines);

private:
    QByteArray Headers() const;

    QString sender;
    QString recipient;
    QString subject;
    time_t date = 0;
};
