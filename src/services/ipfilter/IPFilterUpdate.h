#pragma once

#include <QString>

#include <cstddef>

class CIPFilterTable;

// Puts a downloaded IP filter in the place of ipfilter.dat: a ZIP, RAR or gzip download is unpacked first, a web
// page is refused. The old ipfilter.dat is replaced in one rename, and only by a file that holds at least one
// range, so a bad download never costs the user his filter. The download and every scratch file are gone
// afterwards, whatever the outcome.
struct SIPFilterUpdateResult
{
    bool installed = false;
    QString error; // the text for the error box when nothing was installed
    size_t ranges = 0;
};

class CIPFilterUpdate final
{
public:
    CIPFilterUpdate() = delete;

    // The file a URL update downloads into: ipfilter.dat.tmp beside the table's ipfilter.dat.
    static QString GetDownloadPath(const CIPFilterTable& table);
    // Installs the file at downloadedPath and, on success, reloads the table from the new ipfilter.dat.
    static SIPFilterUpdateResult InstallDownloaded(const QString& downloadedPath, CIPFilterTable& table);

    // Whether a download's start reads as an HTML or XML document (after leading white space) or is empty.
    static bool LooksLikeWebPage(const QString& path);
};
