#pragma once

#include "gui/prefs/PropertyPage.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

// The messages and comments page: the word filters, who may send messages, the spam filter with its captchas,
// smileys, and the rating icon of the download list.
class CPPgMessages final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 2981;
    static constexpr uint32_t HELP_ID = 107;

    explicit CPPgMessages(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    // The comment filter as stored: lower case, pieces trimmed, empty runs between separators dropped.
    static QString NormaliseCommentFilter(const QString& typed);

    QLineEdit* GetMessageFilterEdit() const { return messageFilter; }
    QLineEdit* GetCommentFilterEdit() const { return commentFilter; }
    QCheckBox* GetFriendsOnlyCheck() const { return friendsOnly; }
    QCheckBox* GetValidSourcesCheck() const { return validSources; }
    QCheckBox* GetSpamFilterCheck() const { return spamFilter; }
    QCheckBox* GetCaptchaCheck() const { return captchas; }
    QCheckBox* GetSmileysCheck() const { return smileys; }
    QCheckBox* GetRatingsCheck() const { return ratings; }

private:
    void OnSpamFilterCheck();

    QGroupBox* messagesGroup = nullptr;
    QGroupBox* commentsGroup = nullptr;
    QLabel* messageFilterLabel = nullptr;
    QLabel* commentFilterLabel = nullptr;
    QLineEdit* messageFilter = nullptr;
    QLineEdit* commentFilter = nullptr;
    QCheckBox* friendsOnly = nullptr;
    QCheckBox* validSources = nullptr;
    QCheckBox* spamFilter = nullptr;
    QCheckBox* captchas = nullptr;
    QCheckBox* smileys = nullptr;
    QCheckBox* ratings = nullptr;
};
