#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// One SOAP action on a gateway service. Arguments and results travel as one string: a vertical bar, then for each
// value its type name ("VT_BSTR", "VT_UI2", "VT_UI4", "VT_BOOL"), "=", the value and a closing vertical bar.
class CUPnPSoapAction final
{
public:
    // Result codes in the form the connection service's callers log them.
    enum : uint32_t
    {
        Ok = 0,
        InvalidAction = 0x80040207,
        InvalidArguments = 0x80040208,
        ActionRequestFailed = 0x80040210,
        TransportError = 0x80040211,
        ProtocolError = 0x80040215,
        ErrorProcessingResponse = 0x80040216,
        DeviceTimeout = 0x80040217,
        ActionSpecificBase = 0x80040300,
        GenericFailure = 0x80004005,
    };

    struct SArgument
    {
        QString type;
        QString value;
    };

    // The typed values of an argument string; nothing when a piece lacks "=", names another type or holds a value
    // the type cannot read. An empty string is no argument.
    static std::optional<std::vector<SArgument>> ParseArguments(const QString& arguments);

    // The SOAP envelope of the action with these values under the action's argument names; nothing for an action
    // we do not know or the wrong number of values.
    static std::optional<QByteArray> BuildEnvelope(const QString& serviceType, const QString& action,
                                                   const std::vector<SArgument>& arguments);

    // The result string of a 200 answer's body; nothing when it holds no answer of this action.
    static std::optional<QString> ParseResponse(const QByteArray& body, const QString& action);
    // The code of a fault answer (a UPnP error code in it becomes an action-specific one).
    static uint32_t ParseFault(const QByteArray& body);

    // Sends the action to the control URL and reads its result; returns the code (Ok on success).
    static uint32_t Invoke(const QUrl& controlUrl, const QString& serviceType, const QString& action,
                           const QString& arguments, QString& result, const std::atomic<bool>& cancel);

    // The text of a code, empty for those that are not logged.
    static QString ErrorText(uint32_t code);
    // Writes a code that has a text to the debug log as a warning; returns the code.
    static uint32_t LogUPnPError(uint32_t code);
};
