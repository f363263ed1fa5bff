#pragma once

#include <array>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <list>
#include <memory>

class QHostInfo;
struct SUnresolvedHostname;

// Resolves the host names that links give as sources, one at a time and in order, and hands each address to the
// download the link named. Answers arrive on the main thread; an answer for a download that has gone is dropped.
class CSourceHostnameResolveWnd final : public QObject
{
    Q_OBJECT

public:
    struct Hostname_Entry
    {
        std::array<uint8_t, 16> fileHash{};
        QByteArray hostName;
        uint16_t port = 0;
        // Empty for a plain host-name source; the whole URL of an HTTP source.
        QString url;
    };

    CSourceHostnameResolveWnd() = default;
    ~CSourceHostnameResolveWnd() override;
    CSourceHostnameResolveWnd(const CSourceHostnameResolveWnd&) = delete;
    CSourceHostnameResolveWnd& operator=(const CSourceHostnameResolveWnd&) = delete;

    void QueueHostname(const uint8_t* fileHash, const QString& hostName, uint16_t port, const QString& url = {});
    // The answer of the lookup of the first entry.
    void OnHostnameResolved(const QHostInfo& answer);

    size_t GetPendingCount() const { return pending.size(); }
    bool IsLookupRunning() const { return lookupRunning; }

private:
    // False when the lookup cannot be started at all.
    bool StartLookup(const Hostname_Entry& entry);
    void StartNextLookup();

    std::list<std::unique_ptr<Hostname_Entry>> pending;
    bool lookupRunning = false;
};
