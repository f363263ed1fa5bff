#pragma once

#include <QDialog>

class CRichEditCtrlX;
class QTextEdit;

// The modal network-information dialog: the full report of the client and the two networks, built once when it
// opens, with section titles in bold.
class CNetworkInfoDlg final : public QDialog
{
public:
    explicit CNetworkInfoDlg(QWidget* parent = nullptr);

    CRichEditCtrlX* GetReportView() const { return report; }
    // Appends the report, full or in its short form, to the view, titles in bold, and shows the view from its top.
    static void AppendReport(QTextEdit& view, bool full);

private:
    CRichEditCtrlX* report = nullptr;
};
