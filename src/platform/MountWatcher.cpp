#include "platform/MountWatcher.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

CMountWatcher::CMountWatcher()
{
    fd = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Exception);
    connect(notifier.get(), &QSocketNotifier::activated, this, &CMountWatcher::OnActivated);
    // The table is read once, so that the next change is the first one reported.
    OnActivated();
}

CMountWatcher::~CMountWatcher()
{
    notifier.reset();
    if (fd >= 0)
        ::close(fd);
}

void CMountWatcher::OnActivated()
{
    // Reading the table to its end clears the mark until the next change.
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    while (::read(fd, buffer, sizeof buffer) > 0)
    {
    }
    if (notifier && notifier->isEnabled() && sender())
        Q_EMIT MountsChanged();
}
