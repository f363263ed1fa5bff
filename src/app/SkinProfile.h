#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

#include <cstdint>

// A skin profile: an INI file whose sections "Colors", "Icons", "Bitmaps" and "HTML" replace the program's colours,
// icons, bitmaps and pages by name. Without a profile, or for a name it does not give, the built-in resources serve:
// icons as ":/icons/<name>.png", bitmaps as ":/bitmaps/<name>.<type>", both names in lower case, since resource
// names are matched without regard to case.
class CSkinProfile final
{
public:
    // An empty path: no profile.
    explicit CSkinProfile(const QString& profilePath);

    // A colour written "r , g , b" under the key of section "Colors", as 0x00BBGGRR; false and `colour` unchanged
    // when the key is missing or does not hold three numbers of 0 to 255.
    bool LoadColor(const QString& key, uint32_t& colour) const;
    // The profile's icon (a file, or a file and an image index after a comma), else the built-in one, at the size;
    // a null icon when neither exists or reads.
    QIcon LoadIcon(const QString& name, int width, int height) const;
    // The profile's bitmap file for the name, else the built-in resource of that name and type; null when neither.
    QImage LoadBitmap(const QString& name, const QString& type) const;
    // The page file the profile names under the key of section "HTML"; empty when none.
    QString GetHtmlFile(const QString& key) const;

private:
    // The value of the key in the section as a path: environment references expanded, '\' read as '/', a relative
    // path taken from the profile's folder. Empty when no profile is set or the key is missing.
    QString ProfilePath(const QString& section, const QString& key) const;

    QString profilePath;
};
