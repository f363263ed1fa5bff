#pragma once

#include "gui/prefs/PropertyPage.h"

#include <QIcon>

class CDirectoryTreeCtrl;
class QGroupBox;
class QLineEdit;
class QPushButton;

// The incoming folder, the temporary folders and the shared folders (a tree with check boxes; mounted network
// folders are shared through it too). Applying checks the folders, warns before a folder that already holds files
// becomes the incoming folder, moves the categories under a moved incoming folder along and reloads the shared
// files.
class CPPgDirectories final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 311;

    explicit CPPgDirectories(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    // Whether the folder holds a file that sharing it would offer (not empty, not a link unless links are
    // followed, not "thumbs.db").
    static bool HoldsShareableFile(const QString& folder);

    QLineEdit* incoming = nullptr;
    QPushButton* browseIncoming = nullptr;
    QLineEdit* temp = nullptr;
    QPushButton* browseTemp = nullptr;
    QPushButton* addTemp = nullptr;
    CDirectoryTreeCtrl* shareTree = nullptr;

private:
    bool CheckIncoming(const QString& folder, const QString& old);

    QGroupBox* incomingGroup = nullptr;
    QGroupBox* tempGroup = nullptr;
    QGroupBox* sharedGroup = nullptr;
    QIcon browseIcon;
};
