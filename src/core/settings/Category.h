#pragma once

#include <QString>

#include <cstdint>

// One download category of Category.ini.
struct Category_Struct
{
    QString incomingPath;
    QString title;
    QString comment;
    uint32_t color = 0xFFFFFFFF; // -1: the system colour
    int32_t prio = 1;
    QString autoCat;
    QString regularExpression;
    int32_t filter = 0;
    bool filterNeg = false;
    bool care4All = false;
    bool autoCatAsRegularExpression = false;
    bool downloadInAlphabeticalOrder = false;
};
