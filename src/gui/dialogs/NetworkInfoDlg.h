#pragma once

#include <QDialog>

// The modal network-information dialog: a read-only page for the report of the client and the two networks,
// with OK. The page stays empty until the network report is written.
class CNetworkInfoDlg final : public QDialog
{
public:
    explicit CNetworkInfoDlg(QWidget* parent = nullptr);
};
