#pragma once

#include <QDialog>

class CPartFile;
class QLineEdit;
class QRadioButton;

// Adds a source to one download by hand: a peer by address and port, or a web address the file can be fetched
// from. Sources go through the download queue's checks like any other.
class CAddSourceDlg final : public QDialog
{
public:
    enum ESourceType
    {
        SOURCE_PEER = 0,
        SOURCE_URL = 1
    };

    explicit CAddSourceDlg(QWidget* parent = nullptr);

    void SetFile(CPartFile* file);
    void SetSourceType(int type);
    // Adds from the fields of the chosen type; invalid input adds nothing and says nothing.
    void AddSource();

    QLineEdit* GetAddressEdit() const { return address; }
    QLineEdit* GetPortEdit() const { return port; }
    QLineEdit* GetURLEdit() const { return url; }

private:
    void AddPeerSource();
    void AddURLSource();

    CPartFile* file = nullptr;
    int sourceType = SOURCE_PEER;
    QRadioButton* peerChoice = nullptr;
    QRadioButton* urlChoice = nullptr;
    QLineEdit* address = nullptr;
    QLineEdit* port = nullptr;
    QLineEdit* url = nullptr;
};
