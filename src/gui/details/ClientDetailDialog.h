#pragma once

#include "gui/details/DetailPage.h"
#include "gui/details/DetailSheet.h"

#include <map>

class CUpDownClient;
class QLabel;

// Everything known of one peer: identity, software, server, obfuscation, transfer and credits. The client list
// owns the peer; the page reads it at each refresh and blanks once the list let it go.
class CClientDetailPage final : public CDetailPage
{
    Q_OBJECT

public:
    explicit CClientDetailPage(QWidget* parent = nullptr);

    void OnSetActive() override;
    // The value field of the id (2227 the name, 2241 the ID kind, ...); null for an unknown id.
    QLabel* GetValueLabel(int id) const;
    void RefreshData();

private:
    void SetValue(int id, const QString& text);
    void FillFromClient(const CUpDownClient& client);

    std::map<int, QLabel*> values;
};

class CClientDetailDialog final : public CDetailSheet
{
    Q_OBJECT

public:
    // The walker of the list the peer was picked from, or none.
    CClientDetailDialog(CUpDownClient* client, CListCtrlItemWalk* walker = nullptr, QWidget* parent = nullptr);

    int DoModal() { return exec(); }
    CClientDetailPage* GetPage() const { return page; }

protected:
    bool DropVanishedObjects() override;

private:
    CClientDetailPage* page = nullptr;
};
