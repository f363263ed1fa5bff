#pragma once

#include <QDialog>

class QPlainTextEdit;

// The modal network-information dialog: a read-only report of the client and the two networks, with OK.
class CNetworkInfoDlg final : public QDialog
{
public:
    explicit CNetworkInfoDlg(QWidget* parent = nullptr);

    QPlainTextEdit& GetReport() const { return *report; }

private:
    QPlainTextEdit* report = nullptr;
};
