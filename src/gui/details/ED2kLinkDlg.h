#pragma once

#include "gui/details/DetailPage.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

// "eD2K Links": the file links of the selected files, with the part hashes, the AICH hash, our own client as a
// source or HTML anchors on request, to read and copy.
class CED2kLinkDlg final : public CDetailPage
{
    Q_OBJECT

public:
    explicit CED2kLinkDlg(QWidget* parent = nullptr);

    void OnSetActive() override;
    void UpdateLink();
    void CopyLink();
    QString GetLinkText() const;

    QCheckBox* GetOwnSourceBox() const { return ownSource; }
    QCheckBox* GetAICHBox() const { return aich; }
    QCheckBox* GetHTMLBox() const { return html; }
    QCheckBox* GetHashsetBox() const { return hashset; }
    QCheckBox* GetHostnameBox() const { return hostname; }

private:
    QPlainTextEdit* linkText = nullptr;
    QPushButton* copyButton = nullptr;
    QCheckBox* ownSource = nullptr;
    QCheckBox* aich = nullptr;
    QCheckBox* html = nullptr;
    QCheckBox* hashset = nullptr;
    QCheckBox* hostname = nullptr;
};
