#pragma once

#include <QString>

// A fault a packet handler found in what the peer sent. The dispatcher logs the text and ends the connection;
// with errorState set the peer's download also goes to its error state.
class CClientException final
{
public:
    CClientException(const QString& message, bool setErrorState) : text(message), errorState(setErrorState) {}

    const QString& GetText() const { return text; }
    bool IsErrorState() const { return errorState; }

private:
    QString text;
    bool errorState = false;
};
