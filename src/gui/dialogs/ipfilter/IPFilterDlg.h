#pragma once

#include <QDialog>

#include <functional>
#include <vector>

class CIPFilterTable;
class CVrixListCtrl;
class QLabel;
class QMenu;
struct SIPFilter;

// The IP filter as a list of its ranges: delete, copy, find, append the ranges of another filter file (plain or
// packed) and save. The rows point into the table, which owns the ranges; every change of the table rebuilds them.
class CIPFilterDlg final : public QDialog
{
public:
    static constexpr int MP_COPYSELECTED = 10326;
    static constexpr int MP_REMOVE = 10312;
    static constexpr int MP_SELECTALL = 10327;
    static constexpr int MP_FIND = 10333;

    // rangesAdded runs after an append added ranges, before the list is filled again.
    CIPFilterDlg(CIPFilterTable& table, std::function<void()> rangesAdded, QWidget* parent = nullptr);
    ~CIPFilterDlg() override;

    void FillList();
    void DeleteSelected();
    void CopySelected();
    void SaveTable();
    // Asks for a file, then appends it.
    void AppendFromFile();
    void AppendFile(const QString& path);
    void OnCommand(int command);

    CVrixListCtrl* GetList() const { return list; }
    QString GetTotalFiltersText() const;
    QString GetTotalIPsText() const;
    uint64_t GetTotalAddresses() const { return totalAddresses; }

private:
    class CRangeListModel;

    void SortByColumn(int column);
    void ShowTotals();
    std::vector<const SIPFilter*> SelectedRanges() const;

    CIPFilterTable& table;
    std::function<void()> rangesAdded;
    CRangeListModel* model = nullptr;
    CVrixListCtrl* list = nullptr;
    QLabel* totalFilters = nullptr;
    QLabel* totalIPs = nullptr;
    QMenu* contextMenu = nullptr;
    uint64_t totalAddresses = 0;
    // Our own removals update the rows one by one; only other changes rebuild them.
    bool changingTable = false;
};
