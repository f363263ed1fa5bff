#pragma once

#include "core/registry/KadWindow.h"
#include "kademlia/node/KadView.h"

#include <QWidget>

#include <memory>

class CCustomAutoComplete;
class CIconStatic;
class CIconWnd;
class CKadContactHistogramCtrl;
class CKadContactListCtrl;
class CKadSearchListCtrl;
class CovrixDlg;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace Kademlia
{
class CKadEngine;
}

// The Kad page of the main window: the routing table's contacts as a list and as a histogram over the ID space,
// the running lookups, and the box from which the user joins the network by an address, from the known clients
// or from a nodes.dat at a web address. The engine tells it every change; it never asks the engine for them.
class CKademliaWnd final : public QWidget, public Kademlia::IKadView, public IKadWindow
{
    Q_OBJECT

public:
    // The largest nodes.dat taken from the web, and the longest its download may take.
    static constexpr int64_t MAX_NODES_FILE_BYTES = 4 * 1024 * 1024;
    static constexpr int NODES_FILE_TIMEOUT_MS = 60000;

    // Attaches to the engine as its view and, with a dialog, to the dialog for node-list links.
    CKademliaWnd(Kademlia::CKadEngine& engine, CovrixDlg* dialog, QWidget* parent = nullptr);
    ~CKademliaWnd() override;

    void UpdateBootstrapControls() override;
    void ApplyLanguage();
    // Writes the address history, when there is one that was read at the start.
    void SaveBootstrapHistory() const;
    void DownloadNodesFile(const QString& url) override;
    // The BootStrap button.
    void Bootstrap();
    void SetAllIcons();

    // IKadView
    bool AddContact(const Kademlia::CContact& contact) override;
    void RemoveContact(const Kademlia::CContact& contact) override;
    void UpdateContactItem(const Kademlia::CContact& contact) override;
    void HideContactViews() override;
    void ShowContactViews() override;
    void AddSearchItem(const Kademlia::CSearch& search) override;
    void RemoveSearchItem(const Kademlia::CSearch& search) override;
    void UpdateSearchItem(const Kademlia::CSearch& search) override;
    // The whole window's connection state follows, the bootstrap controls among it.
    void ConnectionStateChanged() override;

    CKadContactListCtrl* GetContactList() const { return contactList; }
    CKadSearchListCtrl* GetSearchList() const { return searchList; }
    CKadContactHistogramCtrl* GetHistogram() const { return histogram; }
    CCustomAutoComplete* GetAddressHistory() const { return addressHistory.get(); }
    QPushButton* GetConnectButton() const { return connectButton; }
    QPushButton* GetBootstrapButton() const { return bootstrapButton; }
    QPushButton* GetRecheckFirewallButton() const { return recheckButton; }
    QRadioButton* GetAddressRadio() const { return addressRadio; }
    QRadioButton* GetURLRadio() const { return urlRadio; }
    QRadioButton* GetClientsRadio() const { return clientsRadio; }
    QLineEdit* GetAddressEdit() const { return addressEdit; }
    QLineEdit* GetPortEdit() const { return portEdit; }
    QLineEdit* GetURLEdit() const { return urlEdit; }
    QLabel* GetContactsCaption() const { return contactsCaption; }
    QLabel* GetSearchesCaption() const { return searchesCaption; }
    CIconStatic* GetBootstrapBox() const { return bootstrapBox; }

    static QString GetHistoryFilePath();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildLayout();
    void CreateAddressHistory();
    void UpdateContactsCaption();
    void UpdateSearchesCaption();
    void OnConnectClicked();
    void BootstrapFromAddress();
    // Starts Kad unless it runs.
    void EnsureRunning();

    Kademlia::CKadEngine& engine;
    CovrixDlg* dialog = nullptr;
    CKadContactListCtrl* contactList = nullptr;
    CKadContactHistogramCtrl* histogram = nullptr;
    CKadSearchListCtrl* searchList = nullptr;
    std::unique_ptr<CCustomAutoComplete> addressHistory;
    CIconWnd* contactsIcon = nullptr;
    CIconWnd* searchesIcon = nullptr;
    QLabel* contactsCaption = nullptr;
    QLabel* searchesCaption = nullptr;
    QPushButton* recheckButton = nullptr;
    QPushButton* connectButton = nullptr;
    CIconStatic* bootstrapBox = nullptr;
    QRadioButton* addressRadio = nullptr;
    QLabel* addressLabel = nullptr;
    QLineEdit* addressEdit = nullptr;
    QLabel* portLabel = nullptr;
    QLineEdit* portEdit = nullptr;
    QRadioButton* urlRadio = nullptr;
    QLabel* urlLabel = nullptr;
    QLineEdit* urlEdit = nullptr;
    QRadioButton* clientsRadio = nullptr;
    QPushButton* bootstrapButton = nullptr;
};
