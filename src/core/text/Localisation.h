#pragma once

#include "core/text/LanguageModule.h"
#include "core/text/Printf.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

constexpr uint16_t LANGUAGE_ENGLISH = 0x0409;

struct LanguageTableEntry
{
    uint16_t id = 0;
    const char* module = "";
    uint16_t codePage = 0;
    bool available = false;
};

// The languages: the table of known ones, which of them have a module in the two language folders (the one of
// the program folder and the public one, whose module wins), and the active module.
class CLanguages final
{
public:
    static CLanguages& Instance();
    CLanguages();

    QString LoadResourceString(uint32_t id) const;
    uint16_t GetLanguageId() const { return selectedId; }
    void SetLanguageId(uint16_t id) { selectedId = id; }
    static void GetLanguageIds(std::vector<uint16_t>& ids);
    static QString GetLanguageModuleName(uint16_t id);

    void SetLanguageFolders(const QString& programFolder, const QString& publicFolder);
    void ScanLanguageModules(const QString& programFolder, const QString& publicFolder, bool force);
    bool IsLanguageAvailable(uint16_t id, bool forceRescan);
    bool LoadLanguageModule(const QString& programFolder, const QString& publicFolder, uint16_t id);
    void FreeLanguageModule();

    // The start-up choice: the selected language, else the system's, else English. Returns the notice to show
    // the user when it fell back to English (empty otherwise).
    QString InitLanguage(const QString& systemLocaleName);

    // The 8-bit code page of the active language.
    uint16_t GetActiveCodePage() const;

private:
    const LanguageTableEntry* Find(uint16_t id) const;
    void Activate(uint16_t id);
    std::unique_ptr<CLanguageModule> LoadModule(const QString& filePath) const;

    std::vector<LanguageTableEntry> table;
    uint16_t selectedId = 0;
    uint16_t activeId = LANGUAGE_ENGLISH;
    std::unique_ptr<CLanguageModule> module;
    bool scanned = false;
    QString programFolder;
    QString publicFolder;
};

// The text of a string-table id: from the active language when it has one, else the program's own; empty when
// neither has it.
QString LoadResourceString(uint32_t id);
// The text of a string-table id with its printf markers filled in.
template <typename... Args> QString ResText(uint32_t id, const Args&... args)
{
    return FormatPrintf(LoadResourceString(id), args...);
}
