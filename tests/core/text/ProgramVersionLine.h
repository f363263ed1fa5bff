#pragma once

#include <QByteArray>

// The first line of a language module made for this program version.
inline QByteArray ProgramVersionLine()
{
    return "version\t" + QByteArray::number(OVRIX_VERSION_MAJOR) + '.' + QByteArray::number(OVRIX_VERSION_MINOR) + '.' +
           QByteArray::number(OVRIX_VERSION_UPDATE) + '.' + QByteArray::number(OVRIX_VERSION_BUILD) + '\n';
}
