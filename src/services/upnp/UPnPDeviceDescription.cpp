/*
 * Reads a device description from XML into a tree of devices and services, and finds devices in
 * such a tree by type. Parse runs a CDescriptionReader, which walks the document once: Read looks
 * for the base URL and the root device, ReadDevice descends into nested devices and ReadService
 * reads their services. Control URLs are kept as written during the walk and resolved at its end.
 * The first error stops the reading and nothing is returned.
 */
#include "services/upnp/UPnPDeviceDescription.h"

#include <QXmlStreamReader>

namespace
{
class CDescriptionReader final
{
public:
    CDescriptionReader(const QByteArray& xml, const QUrl& descriptionLocation) : reader(xml), location(descriptionLocation)
    {
    }

    std::optional<SUPnPDevice> Read(QString& error)
    {
        std::optional<SUPnPDevice> root;
        QUrl base = location;
        while (!reader.atEnd() && error.isEmpty())
        {
            const QXmlStreamReader::TokenType token = reader.readNext();
            // Stopping at this token means that no content which could use the declared entities
            // is read.
            if (token == QXmlStreamReader::DTD)
                error = QStringLiteral("document type declarations are not accepted");
            else if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("URLBase"))
                base = location.resolved(QUrl(reader.readElementText().trimmed()));
            else if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("device") && !root)
            {
                SUPnPDevice device;
                if (ReadDevice(device, 0, error))
                    root = std::move(device);
            }
        }
        // ReadDevice leaves error empty when the XML itself is broken, so the reader's own message
        // is fetched here, without replacing a limit error set earlier.
        if (error.isEmpty() && reader.hasError())
            error = reader.errorString();
        if (error.isEmpty() && !root)
            error = QStringLiteral("no device");
        if (!error.isEmpty())
            return std::nullopt;
        Resolve(*root, base);
        return root;
    }

private:
    // Expects the reader on the device's start tag and, on success, leaves it on the matching end
    // tag. Each branch has to consume its element whole, by reading its text, walking its children
    // or skipping it; otherwise the loop would lose its place in the nesting.
    bool ReadDevice(SUPnPDevice& device, int level, QString& error)
    {
        // The root has level 0, so devices at level 10 are still read and one at level 11 fails
        // the whole description.
        if (level > CUPnPDeviceDescription::MAX_LEVEL)
        {
            error = QStringLiteral("devices nested too deeply");
            return false;
        }
        // The count is a member because it runs across the whole tree, not per list: the 16th
        // device passes, the 17th fails.
        if (++deviceCount > CUPnPDeviceDescription::MAX_DEVICES)
        {
            error = QStringLiteral("too many devices");
            return false;
        }
        while (reader.readNextStartElement())
        {
            const QStringView name = reader.name();
            if (name == QLatin1String("deviceType"))
                device.deviceType = reader.readElementText().trimmed();
            else if (name == QLatin1String("friendlyName"))
                device.friendlyName = reader.readElementText().trimmed();
            else if (name == QLatin1String("UDN"))
                device.udn = reader.readElementText().trimmed();
            else if (name == QLatin1String("serviceList"))
            {
                while (reader.readNextStartElement())
                {
                    if (reader.name() == QLatin1String("service"))
                        device.services.push_back(ReadService());
                    else
                        reader.skipCurrentElement();
                }
            }
            else if (name == QLatin1String("deviceList"))
            {
                while (reader.readNextStartElement())
                {
                    if (reader.name() != QLatin1String("device"))
                    {
                        reader.skipCurrentElement();
                        continue;
                    }
                    SUPnPDevice child;
                    if (!ReadDevice(child, level + 1, error))
                        return false;
                    device.children.push_back(std::move(child));
                }
            }
            else
                reader.skipCurrentElement();
        }
        // readNextStartElement returns false both at the end tag and on an error; only this check
        // tells a complete device from a broken one.
        return !reader.hasError();
    }

    // Elements that are missing leave their fields empty; the caller gets the service all the
    // same.
    SUPnPService ReadService()
    {
        SUPnPService service;
        while (reader.readNextStartElement())
        {
            if (reader.name() == QLatin1String("serviceType"))
                service.serviceType = reader.readElementText().trimmed();
            else if (reader.name() == QLatin1String("serviceId"))
                service.serviceId = reader.readElementText().trimmed();
            else if (reader.name() == QLatin1String("controlURL"))
                service.controlUrl = QUrl(reader.readElementText().trimmed());
            else
                reader.skipCurrentElement();
        }
        return service;
    }

    static void Resolve(SUPnPDevice& device, const QUrl& base)
    {
        // With a base path of /desc/root.xml, the control URL "ctl" becomes /desc/ctl and "/ctl"
        // stays /ctl. An absolute URL keeps its own host, so resolving does not tie a service to
        // the gateway.
        for (SUPnPService& service : device.services)
            service.controlUrl = base.resolved(service.controlUrl);
        for (SUPnPDevice& child : device.children)
            Resolve(child, base);
    }

    QXmlStreamReader reader;
    const QUrl location;
    int deviceCount = 0;
};

// A device of a later version of the type serves the earlier one's callers too.
bool IsOfType(const QString& actual, const QString& wanted)
{
    const qsizetype versionAt = wanted.lastIndexOf(u':');
    // The part up to and including the last colon must be the same; only the number after it may
    // differ. If version 1 is wanted, a type ending in :2 fits, but not the other way round. A
    // suffix that is no number never fits.
    if (versionAt < 0 || !actual.startsWith(wanted.left(versionAt + 1)))
        return false;
    bool actualOk = false;
    bool wantedOk = false;
    const uint actualVersion = actual.mid(versionAt + 1).toUInt(&actualOk);
    const uint wantedVersion = wanted.mid(versionAt + 1).toUInt(&wantedOk);
    return actualOk && wantedOk && actualVersion >= wantedVersion;
}

// Adding the device before its children gives document order.
void CollectByType(const SUPnPDevice& device, const QString& deviceType, std::vector<const SUPnPDevice*>& found)
{
    if (IsOfType(device.deviceType, deviceType))
        found.push_back(&device);
    for (const SUPnPDevice& child : device.children)
        CollectByType(child, deviceType, found);
}
} // namespace

std::optional<SUPnPDevice> CUPnPDeviceDescription::Parse(const QByteArray& xml, const QUrl& location, QString& error)
{
    // Read loops only while error is empty, so text left from an earlier call would make it fail
    // at once.
    error.clear();
    return CDescriptionReader(xml, location).Read(error);
}

std::vector<const SUPnPDevice*> CUPnPDeviceDescription::FindByType(const SUPnPDevice& root, const QString& deviceType)
{
    // The pointers lead into the caller's tree: they are valid only while root lives and its child
    // lists are not changed.
    std::vector<const SUPnPDevice*> found;
    CollectByType(root, deviceType, found);
    return found;
}
