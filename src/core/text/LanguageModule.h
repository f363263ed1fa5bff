#pragma once

#include "core/text/StringTable.h"

#include <QString>

#include <cstdint>

// A translation: a UTF-8 text file "<module name>.lang" in a language folder. Its first line that is not a comment
// is "version<TAB>A.B.C.D", the program version it was made for; then string-table lines (see StringTable.h);
// its last non-empty line is "end", so that a cut-off file is told from a complete one.
class CLanguageModule final
{
public:
    static constexpr const char* FILE_EXTENSION = ".lang";

    // The program's own file version: major and minor in the high 32 bits, update and build in the low.
    static uint64_t ProgramFileVersion();
    // False when the file cannot be read or has no version line.
    static bool ReadVersion(const QString& path, uint64_t& version);
    static bool IsLanguageModuleValid(const QString& path);

    // Reads the whole file; on failure error says why and nothing is kept.
    bool Load(const QString& path, QString& error);
    QString Get(uint32_t id) const { return table.Get(id); }
    const QString& GetPath() const { return path; }

private:
    CStringTable table;
    QString path;
};
