#pragma once

#include "TestPaths.h"
#include "core/settings/PreferenceStore.h"
#include "gui/prefs/PreferencesDlg.h"

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include <functional>

// Runs one modal opening of the sheet; `whileOpen` acts in it and ends it (OK, Cancel, or closing).
inline int RunSheet(CPreferencesDlg& sheet, const std::function<void()>& whileOpen)
{
    QTimer::singleShot(0, &sheet, whileOpen);
    return sheet.DoModal();
}

inline void PressSheetButton(CPreferencesDlg& sheet, QDialogButtonBox::StandardButton which)
{
    sheet.GetButtons()->button(which)->click();
}

inline QByteArray Sha256OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

inline QString PreferencesIniPath()
{
    return CPreferenceStore::GetConfigFile();
}

// The text of preferences.ini as it is on disk.
inline QString ReadPreferencesIni()
{
    QFile file(PreferencesIniPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

inline void SaveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = QFileInfo(QStringLiteral(OVRIX_BINARY)).dir().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(name));
}
