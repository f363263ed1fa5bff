#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include <optional>

// What the controls take from the active skin profile: icons by name and colours by key.
namespace ControlSkin
{
QIcon LoadIcon(const QString& name, int width = 16, int height = 16);
// The colour under key, else under fallbackKey; empty when the skin has neither.
std::optional<QColor> LoadColour(const QString& key, const QString& fallbackKey);
// 0x00BBGGRR as the settings and skins store colours.
QColor FromColorRef(uint32_t colour);
uint32_t ToColorRef(const QColor& colour);
} // namespace ControlSkin
