#pragma once

#include <QByteArray>
#include <QString>

// The first line of a language module made for this program version.
inline QByteArray ProgramVersionLine()
{
    return "version\t" + QByteArray::number(OVRIX_VERSION_MAJOR) + '.' + QByteArray::number(OVRIX_VERSION_MINOR) + '.' +
           QByteArray::number(OVRIX_VERSION_UPDATE) + '.' + QByteArray::number(OVRIX_VERSION_BUILD) + '\n';
}

// The mirror's folder of this program version's modules.
inline QString ProgramVersionFolder()
{
    return QStringLiteral("%1%2%3%4")
        .arg(OVRIX_VERSION_MAJOR)
        .arg(OVRIX_VERSION_MINOR)
        .arg(OVRIX_VERSION_UPDATE)
        .arg(OVRIX_VERSION_BUILD);
}
