#include "services/upnp/UPnPSoapAction.h"

#include "core/log/Log.h"
#include "services/upnp/UPnPHttp.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <array>

namespace
{
struct SActionSignature
{
    const char* action;
    std::vector<const char*> inputs;
    // The result types in the order of the answer's values.
    std::vector<const char*> outputTypes;
};

const std::vector<SActionSignature>& Signatures()
{
    static const std::vector<SActionSignature> signatures = {
        {"GetStatusInfo", {}, {"VT_BSTR", "VT_BSTR", "VT_UI4"}},
        {"GetExternalIPAddress", {}, {"VT_BSTR"}},
        {"GetGenericPortMappingEntry",
         {"NewPortMappingIndex"},
         {"VT_BSTR", "VT_UI2", "VT_BSTR", "VT_UI2", "VT_BSTR", "VT_BOOL", "VT_BSTR", "VT_UI4"}},
        {"AddPortMapping",
         {"NewRemoteHost", "NewExternalPort", "NewProtocol", "NewInternalPort", "NewInternalClient", "NewEnabled",
          "NewPortMappingDescription", "NewLeaseDuration"},
         {}},
        {"DeletePortMapping", {"NewRemoteHost", "NewExternalPort", "NewProtocol"}, {}},
    };
    return signatures;
}

const SActionSignature* FindSignature(const QString& action)
{
    for (const SActionSignature& signature : Signatures())
        if (action == QLatin1String(signature.action))
            return &signature;
    return nullptr;
}

// The value as the type reads it, in its canonical text; nothing when it cannot.
std::optional<QString> ReadValue(const QString& type, const QString& value)
{
    bool ok = false;
    if (type == QLatin1String("VT_BSTR"))
        return value;
    if (type == QLatin1String("VT_UI2"))
    {
        const uint number = value.toUInt(&ok);
        return ok && number <= 0xFFFF ? std::optional(QString::number(number)) : std::nullopt;
    }
    if (type == QLatin1String("VT_UI4"))
    {
        const qulonglong number = value.toULongLong(&ok);
        return ok && number <= 0xFFFFFFFFULL ? std::optional(QString::number(number)) : std::nullopt;
    }
    if (type == QLatin1String("VT_BOOL"))
    {
        if (value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("1");
        if (value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("0");
    }
    return std::nullopt;
}

QString ResultValue(const char* type, const QString& text)
{
    if (qstrcmp(type, "VT_BOOL") == 0)
        return text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                   ? QStringLiteral("True")
                   : QStringLiteral("False");
    return text;
}
} // namespace

std::optional<std::vector<CUPnPSoapAction::SArgument>> CUPnPSoapAction::ParseArguments(const QString& arguments)
{
    std::vector<SArgument> parsed;
    for (const QString& piece : arguments.split(u'|', Qt::SkipEmptyParts))
    {
        const qsizetype equals = piece.indexOf(u'=');
        if (equals < 0)
            return std::nullopt;
        const QString type = piece.left(equals).trimmed();
        std::optional<QString> value = ReadValue(type, piece.mid(equals + 1).trimmed());
        if (!value)
            return std::nullopt;
        parsed.push_back({type, *value});
    }
    return parsed;
}

std::optional<QByteArray> CUPnPSoapAction::BuildEnvelope(const QString& serviceType, const QString& action,
                                                         const std::vector<SArgument>& arguments)
{
    const SActionSignature* signature = FindSignature(action);
    if (!signature || signature->inputs.size() != arguments.size())
        return std::nullopt;
    QByteArray envelope;
    QXmlStreamWriter writer(&envelope);
    writer.writeStartDocument();
    writer.writeNamespace(QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/"), QStringLiteral("s"));
    writer.writeNamespace(serviceType, QStringLiteral("u"));
    writer.writeStartElement(QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/"), QStringLiteral("Envelope"));
    writer.writeAttribute(QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/"), QStringLiteral("encodingStyle"),
                          QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/"));
    writer.writeStartElement(QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/"), QStringLiteral("Body"));
    writer.writeStartElement(serviceType, action);
    for (size_t i = 0; i < arguments.size(); ++i)
        writer.writeTextElement(QLatin1String(signature->inputs[i]), arguments[i].value);
    writer.writeEndDocument();
    return envelope;
}

std::optional<QString> CUPnPSoapAction::ParseResponse(const QByteArray& body, const QString& action)
{
    const SActionSignature* signature = FindSignature(action);
    if (!signature)
        return std::nullopt;
    QXmlStreamReader reader(body);
    const QString responseName = action + QStringLiteral("Response");
    while (!reader.atEnd())
    {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            return std::nullopt;
        if (token != QXmlStreamReader::StartElement || reader.name() != responseName)
            continue;
        QString result;
        size_t index = 0;
        while (reader.readNextStartElement())
        {
            const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            const char* type = index < signature->outputTypes.size() ? signature->outputTypes[index] : "VT_BSTR";
            result += QStringLiteral("|%1=%2").arg(QLatin1String(type), ResultValue(type, text));
            ++index;
        }
        if (reader.hasError())
            return std::nullopt;
        return result.isEmpty() ? result : result + u'|';
    }
    return std::nullopt;
}

uint32_t CUPnPSoapAction::ParseFault(const QByteArray& body)
{
    QXmlStreamReader reader(body);
    while (!reader.atEnd())
    {
        if (reader.readNext() == QXmlStreamReader::DTD)
            break;
        if (reader.isStartElement() && reader.name() == QLatin1String("errorCode"))
        {
            bool ok = false;
            const uint code = reader.readElementText().trimmed().toUInt(&ok);
            if (!ok)
                break;
            switch (code)
            {
            case 401:
                return InvalidAction;
            case 402:
                return InvalidArguments;
            case 501:
                return ActionRequestFailed;
            default:
                return code >= 600 && code <= 899 ? ActionSpecificBase + (code - 600) : ActionRequestFailed;
            }
        }
    }
    return ErrorProcessingResponse;
}

uint32_t CUPnPSoapAction::Invoke(const QUrl& controlUrl, const QString& serviceType, const QString& action,
                                 const QString& arguments, QString& result, const std::atomic<bool>& cancel)
{
    const std::optional<std::vector<SArgument>> parsed = ParseArguments(arguments);
    if (!parsed)
        return GenericFailure;
    const std::optional<QByteArray> envelope = BuildEnvelope(serviceType, action, *parsed);
    if (!envelope)
        return InvalidArguments;
    const std::optional<CUPnPHttp::SResponse> response =
        CUPnPHttp::Request(controlUrl, (serviceType + u'#' + action).toUtf8(), *envelope, cancel);
    if (!response)
        return cancel ? GenericFailure : DeviceTimeout;
    if (response->status != 200)
        return response->status == 500 ? ParseFault(response->body) : ProtocolError;
    const std::optional<QString> values = ParseResponse(response->body, action);
    if (!values)
        return ErrorProcessingResponse;
    result = *values;
    return Ok;
}

QString CUPnPSoapAction::ErrorText(uint32_t code)
{
    if (code >= 0x80040300 && code <= 0x8004042B)
        return QStringLiteral("Action Specific Error");
    static const std::array<std::pair<uint32_t, const char*>, 21> texts = {{
        {0x80040200, "Root Element Expected"},
        {0x80040201, "Device Element Expected"},
        {0x80040202, "Service Element Expected"},
        {0x80040203, "Service Node Incomplete"},
        {0x80040204, "Device Node Incomplete"},
        {0x80040205, "Icon Element Expected"},
        {0x80040206, "Icon Node Incomplete"},
        {0x80040207, "Invalid Action"},
        {0x80040208, "Invalid Arguments"},
        {0x80040209, "Out of Sync"},
        {0x80040210, "Action Request Failed"},
        {0x80040211, "Transport Error"},
        {0x80040212, "Variable Value Unknown"},
        {0x80040213, "Invalid Variable"},
        {0x80040214, "Device Error"},
        {0x80040215, "Protocol Error"},
        {0x80040216, "Error Processing Response"},
        {0x80040217, "Device Timeout"},
        {0x80040500, "Invalid Document"},
        {0x80040501, "Event Subscription Failed"},
        {0x80004005, "Generic failure"},
    }};
    for (const auto& [known, text] : texts)
        if (known == code)
            return QLatin1String(text);
    return {};
}

uint32_t CUPnPSoapAction::LogUPnPError(uint32_t code)
{
    if (const QString text = ErrorText(code); !text.isEmpty())
        WriteDebugLogWarning(QStringLiteral("upnp: ") + text);
    return code;
}
