#pragma once

#include <QDialog>

class CRichEditCtrlX;

// The modal network-information dialog: the full report of the client and the two networks, built once when it
// opens, with section titles in bold.
class CNetworkInfoDlg final : public QDialog
{
public:
    explicit CNetworkInfoDlg(QWidget* parent = nullptr);

    CRichEditCtrlX* GetReportView() const { return report; }

private:
    CRichEditCtrlX* report = nullptr;
};
