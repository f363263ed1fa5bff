#pragma once

#include "core/ipfilter/IPFilter.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>

// The file formats a filter is read from: the ipfilter.dat text ("a.b.c.d - a.b.c.d , level , description"),
// the PeerGuardian text ("description:a.b.c.d-a.b.c.d") and the binary P2B lists of versions 1 and 2.
enum class EIPFilterFormat
{
    Unknown,
    FilterDat,
    PeerGuardian,
    P2B,
};

struct SIPFilterReadCounts
{
    uint32_t parsed = 0;   // text lines (or pieces of over-long lines) and binary records read
    uint32_t found = 0;    // ranges added
    uint32_t rejected = 0; // lines that hold neither a comment nor a range, and damaged records
};

// The format a file's name implies, or Unknown when its content has to tell.
EIPFilterFormat IPFilterFormatFromFileName(const QString& path);
bool HasP2BMark(QByteArrayView content);

// One text line each; false when the line holds no range.
bool ParseIPFilterLine(QByteArrayView line, SIPFilter& range);
bool ParsePeerGuardianLine(QByteArrayView line, SIPFilter& range);

// Append the ranges of a whole file's content. A text format of Unknown is decided by the first line that holds
// a range of either text format.
SIPFilterReadCounts ReadIPFilterText(QByteArrayView content, EIPFilterFormat format, IPFilterList& ranges);
SIPFilterReadCounts ReadIPFilterP2B(QByteArrayView content, IPFilterList& ranges);
