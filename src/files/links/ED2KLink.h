#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <list>
#include <memory>

class CSafeMemFile;
class CED2KServerListLink;
class CED2KServerLink;
class CED2KFileLink;
class CED2KNodesListLink;

// A source given by host name (resolved later) or an HTTP URL source (port 0, the whole URL).
struct SUnresolvedHostname
{
    QString hostName;
    uint16_t port = 0;
    QString url;
};

enum ED2KLinkKind : int
{
    kServerList = 0,
    kServer = 1,
    kFile = 2,
    kNodesList = 3
};

// The text form in which users and other programs pass a file, a server or a list of either. ParseLink is the
// only way in; every error is thrown as a QString holding the message to show.
class CED2KLink
{
public:
    virtual ~CED2KLink() = default;

    virtual ED2KLinkKind GetKind() const = 0;
    virtual void GetLink(QString& link) const = 0;
    virtual CED2KServerListLink* GetServerListLink() { return nullptr; }
    virtual CED2KServerLink* GetServerLink() { return nullptr; }
    virtual CED2KFileLink* GetFileLink() { return nullptr; }
    virtual CED2KNodesListLink* GetNodesListLink() { return nullptr; }

    QString GetLink() const
    {
        QString link;
        GetLink(link);
        return link;
    }

    // canStoreLargeFiles: whether the temporary and incoming folders can hold files over 4 GB.
    static std::unique_ptr<CED2KLink> ParseLink(const QString& text, bool canStoreLargeFiles = true);
};

class CED2KServerLink final : public CED2KLink
{
public:
    CED2KServerLink(const QString& host, const QString& port);

    ED2KLinkKind GetKind() const override { return kServer; }
    using CED2KLink::GetLink;
    void GetLink(QString& link) const override;
    CED2KServerLink* GetServerLink() override { return this; }

    const QString& GetAddress() const { return host; }
    uint16_t GetPort() const { return port; }
    const QString& GetDefaultName() const { return defaultName; }

private:
    QString host;
    uint16_t port = 0;
    QString defaultName;
};

// The server list and the nodes list links carry only the address they are fetched from.
class CED2KServerListLink final : public CED2KLink
{
public:
    explicit CED2KServerListLink(const QString& url) : address(url) {}

    ED2KLinkKind GetKind() const override { return kServerList; }
    using CED2KLink::GetLink;
    void GetLink(QString& link) const override;
    CED2KServerListLink* GetServerListLink() override { return this; }

    const QString& GetAddress() const { return address; }

private:
    QString address;
};

class CED2KNodesListLink final : public CED2KLink
{
public:
    explicit CED2KNodesListLink(const QString& url) : address(url) {}

    ED2KLinkKind GetKind() const override { return kNodesList; }
    using CED2KLink::GetLink;
    void GetLink(QString& link) const override;
    CED2KNodesListLink* GetNodesListLink() override { return this; }

    const QString& GetAddress() const { return address; }

private:
    QString address;
};

class CED2KFileLink final : public CED2KLink
{
public:
    // sourceSection is null when the link has no source section.
    CED2KFileLink(const QString& name, const QString& size, const QString& hash, const QStringList& options,
                  const QString* sourceSection, bool canStoreLargeFiles = true);
    ~CED2KFileLink() override;
    CED2KFileLink(const CED2KFileLink&) = delete;
    CED2KFileLink& operator=(const CED2KFileLink&) = delete;

    ED2KLinkKind GetKind() const override { return kFile; }
    using CED2KLink::GetLink;
    void GetLink(QString& link) const override;
    CED2KFileLink* GetFileLink() override { return this; }

    const QString& GetName() const { return name; }
    const QString& GetSize() const { return size; }
    uint64_t GetFileSize() const;
    const std::array<uint8_t, 16>& GetHashKey() const { return hash; }
    bool HasValidAICHHash() const { return aichHashValid; }
    const std::array<uint8_t, 20>& GetAICHHash() const { return aichHash; }

    // A version 1 source-exchange answer (count, then client ID, port, server IP, server port per entry).
    CSafeMemFile* SourcesList() const { return sourceBuffer.get(); }
    // The file hash, a 16-bit count and that many part hashes.
    CSafeMemFile* HashSet() const { return hashSetBuffer.get(); }
    bool HasHostnameSources() const { return !hostNames.empty(); }
    const std::list<SUnresolvedHostname>& HostnameSources() const { return hostNames; }

private:
    void ReadOptions(const QStringList& options);
    void ReadSources(const QString& section);

    std::unique_ptr<CSafeMemFile> sourceBuffer;
    std::unique_ptr<CSafeMemFile> hashSetBuffer;
    std::list<SUnresolvedHostname> hostNames;
    QString name;
    QString size;
    std::array<uint8_t, 16> hash{};
    bool aichHashValid = false;
    std::array<uint8_t, 20> aichHash{};
};
