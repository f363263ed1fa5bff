#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Tells when a volume was mounted or unmounted: the kernel marks the mount table readable as an exception then.
class CMountWatcher final : public QObject
{
    Q_OBJECT

public:
    CMountWatcher();
    ~CMountWatcher() override;

    bool IsWatching() const { return fd >= 0; }

Q_SIGNALS:
    void MountsChanged();

private:
    void OnActivated();

    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};
