#pragma once

#include "TestTools.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>

// A capture file as tshark reads it, with the eDonkey dissector on one TCP or UDP port.
class CCaptureFile final
{
public:
    CCaptureFile(const QString& file, const QString& transportName, uint16_t dissectedPort)
        : path(file), transport(transportName), port(dissectedPort)
    {
    }

    // A field of the frames, in frame order; of those the display filter keeps when one is given. Segments that
    // crossed on the way are put back in order, as the receiver's stack does: a link through a router reorders
    // now and then, the sender then sends the late segment again, and tshark's reassembly in arrival order would
    // lose the packet the two segments end and call the copy malformed.
    QStringList ReadField(const QString& field, const QString& displayFilter = {}) const
    {
        QStringList arguments = {QStringLiteral("-r"),
                                 path,
                                 QStringLiteral("-o"),
                                 QStringLiteral("tcp.reassemble_out_of_order:TRUE"),
                                 QStringLiteral("-d"),
                                 QStringLiteral("%1.port==%2,edonkey").arg(transport).arg(port)};
        if (!displayFilter.isEmpty())
            arguments << QStringLiteral("-Y") << displayFilter;
        arguments << QStringLiteral("-T") << QStringLiteral("json") << QStringLiteral("-e") << field;
        const QByteArray json = RunTool(QStringLiteral("tshark"), arguments);
        QStringList values;
        for (const QJsonValue frame : QJsonDocument::fromJson(json).array())
            for (const QJsonValue value : frame["_source"]["layers"][field].toArray())
                values.append(value.toString());
        return values;
    }

    // The numbers of the frames tshark finds malformed.
    QStringList MalformedFrames() const
    {
        return ReadField(QStringLiteral("frame.number"), QStringLiteral("_ws.malformed"));
    }

    const QString& Path() const { return path; }
    const QString& Transport() const { return transport; }

private:
    QString path;
    QString transport;
    uint16_t port;
};
