#pragma once

#include "gui/details/DetailPage.h"

#include <map>

class CPartFile;
class QLabel;
class QLineEdit;
class QTimer;

// "General": what the selected downloads are, how far they came and when. The one-file fields show "-" for
// several files; sizes, sources, rates and transfer figures add up over all of them. Refreshed every five seconds.
class CFileDetailDialogInfo final : public CDetailPage
{
    Q_OBJECT

public:
    explicit CFileDetailDialogInfo(QWidget* parent = nullptr);

    void OnSetActive() override;
    void FillFromSelection();
    // The text of the value field of the id (2335 name, 2389 type, 2344 parts, ...).
    QString GetValueText(int id) const;
    QWidget* GetValueWidget(int id) const;
    bool IsInvalidExtension() const { return invalidExtension; }

    // The type line of one download: verified from its bytes, or guessed from its extension.
    static QString FileTypeLine(const CPartFile& file, bool& invalidExtension);

private:
    void SetValue(int id, const QString& text);
    void FillOneFile(CPartFile& file);
    void FillSums(const std::vector<CPartFile*>& files);

    std::map<int, QLabel*> labels;
    std::map<int, QLineEdit*> edits;
    QLabel* partMetLabel = nullptr;
    QTimer* refreshTimer = nullptr;
    bool invalidExtension = false;
};
