#include "gui/controls/InputBox.h"

#include "app/OvrixApp.h"
#include "core/fs/FileNames.h"
#include "core/text/Localisation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t STR_OK = 1073;
constexpr uint32_t STR_CANCEL = 126;
constexpr uint32_t STR_CLEANUP = 617;
} // namespace

InputBox::InputBox(QWidget* parent) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    prompt = new QLabel(this);
    prompt->setTextFormat(Qt::PlainText);
    prompt->setWordWrap(true);
    edit = new QLineEdit(this);
    layout->addWidget(prompt);
    layout->addWidget(edit);
    auto* buttons = new QHBoxLayout;
    cleanupButton = new QPushButton(LoadResourceString(STR_CLEANUP), this);
    auto* ok = new QPushButton(LoadResourceString(STR_OK), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(LoadResourceString(STR_CANCEL), this);
    buttons->addWidget(cleanupButton);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &InputBox::accept);
    connect(cancel, &QPushButton::clicked, this, &InputBox::reject);
    connect(cleanupButton, &QPushButton::clicked, this, [this] { edit->setText(CleanupFileName(edit->text())); });
    setWindowIcon(theOvrixApp.LoadSkinnedIcon(QStringLiteral("RENAME")));
}

void InputBox::SetTexts(const QString& title, const QString& promptText, const QString& defaultText)
{
    setWindowTitle(title);
    prompt->setText(promptText);
    edit->setText(defaultText);
}

void InputBox::showEvent(QShowEvent* event)
{
    cleanupButton->setVisible(showCleanup);
    QDialog::showEvent(event);
}

int InputBox::DoModal()
{
    return exec();
}

void InputBox::accept()
{
    cancelled = false;
    result = edit->text().trimmed();
    QDialog::accept();
}
