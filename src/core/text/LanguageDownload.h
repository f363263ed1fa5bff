#pragma once

#include <QString>

#include <cstdint>

// Fetches a missing language module from the language mirror the user names (the LanguageMirrorHost setting; a
// "%u" in it picks one of a few numbered mirrors). The module is outside input and only ever read as data: it comes
// over http or https, bounded in size and time, into a temporary name beside its place, and replaces nothing until
// it reads as a whole module made for this program version.
class CLanguageDownload final
{
public:
    // Whether the text can name the language mirror: empty (no mirror), or a host with an optional port, after
    // "http://" or "https://" when a scheme is given, and nothing else; "%u" in it stands for the mirror's number.
    static bool IsMirrorHostValid(const QString& host);
    // Where the module of the language lies on the mirror host; empty while the host is empty or not valid.
    static QString GetAddress(uint16_t id, const QString& mirrorHost);
    // Fetches the module from the address GetAddress gave; true when it is in the user's language folder and the
    // language can be chosen.
    static bool Fetch(uint16_t id, const QString& address);
};
