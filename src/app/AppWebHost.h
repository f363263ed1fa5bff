#pragma once

#include "web/server/WebHost.h"

class CovrixApp;

// The web interface's actions in the headless program: carried out on the services of the application object;
// what only refreshes a window has nothing to do here.
class CAppWebHost final : public IWebHost
{
public:
    explicit CAppWebHost(CovrixApp& application) : app(application) {}

    void OnWebAction(const SWebAction& action) override;
    bool OnWebEd2kLink(const QString& link, uint32_t category) override;
    void OnWebClose() override;
    void OnWebClearCompleted(int category) override;
    void OnWebClearCompletedFile(const QByteArray& fileHash) override;
    void OnWebFileRename(CPartFile& file, const QString& name) override;
    void OnWebDownloadQueueUpdate(int category, int priority) override;
    void OnWebAddFriend(CUpDownClient& client) override;
    void OnWebRemoveFriend(CFriend& entry) override;

private:
    CovrixApp& app;
};
