#include "app/OvrixApp.h"

#include "app/FontDescription.h"
#include "core/settings/PreferenceStore.h"

#include <QFontInfo>
#include <QGuiApplication>

void CovrixApp::CreateAllFonts()
{
    const QFont windowFont = QGuiApplication::font();
    // The symbols (check marks, arrows) are drawn at the height of a line of the window font.
    symbolFont = QFont(QStringLiteral("DejaVu Sans"));
    symbolFont.setPixelSize(QFontInfo(windowFont).pixelSize());
    boldFont = windowFont;
    boldFont.setBold(true);
    messageFont = FontDescription::ToFont(CPreferenceStore::GetBytes(EPref::HyperTextFont), windowFont);
    logFont = FontDescription::ToFont(CPreferenceStore::GetBytes(EPref::LogTextFont), windowFont);
}
