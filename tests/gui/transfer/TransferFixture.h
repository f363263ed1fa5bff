/*
 * Puts real downloads and hand-made peers behind the program's row store, so that tests can drive
 * the transfer lists without a network. SetUp connects queue, client list and row store, and
 * TearDown takes them apart in an order that keeps pointers valid. The app's own row store is
 * parked in ownRows meanwhile and put back afterwards. Yes/no questions are recorded and answered
 * with a value the test can change.
 */
#pragma once

#include "../controls/ControlTestKit.h"
#include "TestTools.h"
#include "TestWait.h"
#include "app/AppDownloadList.h"
#include "app/OvrixApp.h"
#include "core/settings/Category.h"
#include "files/links/ED2KLink.h"
#include "files/partfile/DownloadFixture.h"
#include "gui/transfer/DownloadListCtrl.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <vector>

// Real downloads from links in a real download queue, shown through the program's one row store to a list or the
// transfer window; peers are real client objects the test owns.
class TransferTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        services.Lend(&CServiceRegistry::downloadqueue, *queue);
        services.Make(&CServiceRegistry::clientlist);
        rows = std::make_unique<CAppDownloadList>();
        DownloadServices().view = rows.get();
        theOvrixApp.downloadList.swap(ownRows);
        // From here rows and the app's pointer hold the same object, so TearDown must call
        // release() on the app's pointer before anything else resets it.
        theOvrixApp.downloadList.reset(rows.get());
        CControlFeedback::SetAskYesNo(
            [this](QWidget*, const QString& text)
            {
                questions.append(text);
                return answer;
            });
    }
    void TearDown() override
    {
        // Peers leave the row store while it is still installed, then the source lists of the
        // files, and only then are they deleted.
        for (CUpDownClient* client : clients)
            DownloadListView().RemoveSource(*client, nullptr);
        (void)theOvrixApp.downloadList.release();
        theOvrixApp.downloadList.swap(ownRows);
        DownloadServices().view = nullptr;
        for (CUpDownClient* client : clients)
        {
            for (size_t i = 0; i < queue->GetFileCount(); ++i)
                queue->GetFileByIndex(i)->GetSourceList().remove(client);
            delete client;
        }
        clients.clear();
        DownloadTest::TearDown();
        rows.reset();
    }

    // The text must be a valid file link, since the parse result is used unchecked.
    CPartFile& AddLink(const QString& text, uint32_t category = 0)
    {
        const std::unique_ptr<CED2KLink> link = CED2KLink::ParseLink(text);
        queue->AddFromFileLink(*link->GetFileLink(), category);
        return *queue->FindFileByHash(link->GetFileLink()->GetHashKey().data());
    }

    CUpDownClient& Peer(CPartFile& file, const QString& name, uint16_t port)
    {
        // The port also shifts the third argument, so port 1 gives 0x0A000002. TearDown deletes
        // the peer.
        auto* client = new CUpDownClient(&file, port, 0x0A000001u + port, 0, 0, true);
        client->SetUserName(&name);
        clients.push_back(client);
        return *client;
    }

    // Reads the file on disk with a separate script; output that is no JSON object gives an empty
    // result.
    QJsonObject PartMet(const CPartFile& file) const
    {
        return QJsonDocument::fromJson(RunTool(u"python3"_s,
                                               {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/partmet.py"),
                                                u"read"_s, file.GetFullName()}))
            .object();
    }

    static void AddCategories(const QStringList& titles)
    {
        // "All" takes index 0 in an empty store, so the first title gets index 1.
        Category_Struct all;
        all.title = u"All"_s;
        CPreferenceStore::AddCategory(all);
        for (const QString& title : titles)
        {
            Category_Struct category;
            category.title = title;
            CPreferenceStore::AddCategory(category);
        }
    }

    std::unique_ptr<CAppDownloadList> rows;
    std::unique_ptr<CAppDownloadList> ownRows;
    std::vector<CUpDownClient*> clients;
    QStringList questions;
    bool answer = true;
    CControlFeedbackRecorder feedback;
};
