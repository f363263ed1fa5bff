#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// A gateway's device description, read with limits since any host of the LAN may answer a search: no DTD, at most
// MAX_LEVEL levels of nested devices and MAX_DEVICES devices in all.
struct SUPnPService
{
    QString serviceType;
    QString serviceId;
    QUrl controlUrl; // resolved against the description's base
};

struct SUPnPDevice
{
    QString deviceType;
    QString friendlyName;
    QString udn;
    std::vector<SUPnPService> services;
    std::vector<SUPnPDevice> children;
};

class CUPnPDeviceDescription final
{
public:
    static constexpr int MAX_LEVEL = 10;
    static constexpr int MAX_DEVICES = 16;

    // The root device; nothing when the text is not a well-formed description within the limits. error says why.
    static std::optional<SUPnPDevice> Parse(const QByteArray& xml, const QUrl& location, QString& error);

    // The devices of this type, or of a later version of it, within the tree (the root included), in document
    // order.
    static std::vector<const SUPnPDevice*> FindByType(const SUPnPDevice& root, const QString& deviceType);
};
