#pragma once

#include "gui/controls/VrixListModel.h"

#include <QColor>
#include <QIcon>

#include <cstdint>
#include <functional>

class CServer;

// The rows of the server list: one catalog record per row, its fifteen cells, its text colour by connection and
// failures, and the order of each column. A sort key is the column, plus DESCENDING for the other direction.
class CServerListModel final : public CVrixListModel
{
    Q_OBJECT

public:
    static constexpr int COLUMN_COUNT = 15;
    static constexpr int DESCENDING = 0x10000;
    enum EColumn : int
    {
        COL_NAME = 0,
        COL_ADDRESS,
        COL_DESCRIPTION,
        COL_PING,
        COL_USERS,
        COL_MAX_USERS,
        COL_FILES,
        COL_PREFERENCE,
        COL_FAILED,
        COL_STATIC,
        COL_SOFT_FILES,
        COL_HARD_FILES,
        COL_VERSION,
        COL_LOW_ID_USERS,
        COL_OBFUSCATION,
    };
    static const QColor CONNECTED_COLOUR;
    static const QColor DEAD_COLOUR;
    static const QColor FAILING_COLOUR;
    // Raised only while debugging the server protocols: the version column then notes the servers' flags.
    static inline int tcpDebugLevel = 0;
    static inline int udpDebugLevel = 0;

    explicit CServerListModel(QObject* parent = nullptr);

    static QString GetItemDisplayText(const CServer& server, int column);
    // The text colour of the row; invalid keeps the list's own.
    static QColor GetRowColour(const CServer& server);
    // The order of one key alone, ties left at 0.
    static int CompareServers(const CServer& a, const CServer& b, int key);
    // Columns that start descending on their first click.
    static bool StartsDescending(int column);

    CServer* ServerAt(int row) const { return static_cast<CServer*>(GetItemParam(row)); }
    int FindServer(const CServer& server) const { return FindRow(const_cast<CServer*>(&server)); }
    void SetRowIcon(const QIcon& icon) { rowIcon = icon; }
    // The label column's tip for a row; empty leaves the plain one.
    void SetTipSource(std::function<QString(int row)> source) { tipSource = std::move(source); }

protected:
    int Compare(ItemData a, ItemData b, int key) const override;
    QString CellText(ItemData row, int column) const override;
    QVariant CellData(ItemData row, int column, int role) const override;

private:
    QIcon rowIcon;
    std::function<QString(int)> tipSource;
};
