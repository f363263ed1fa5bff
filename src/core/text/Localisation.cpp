/*
 * Chooses the language of the program's texts and answers lookups, asking the loaded module first
 * and the built-in table after it. A scan marks table entries by file name alone; loading then
 * checks version and content. The folders must be set before InitLanguage or IsLanguageAvailable,
 * which scan the stored ones, and a scan must come before LoadLanguageModule, which refuses
 * unmarked entries. activeId follows the loaded module, while selectedId holds the choice and may
 * differ from it.
 */
#include "core/text/Localisation.h"

#include "platform/CodePage.h"

#include "core/log/Log.h"
#include "core/text/StringTable.h"

#include <QDir>
#include <QFileInfo>

namespace
{
constexpr uint32_t TEXT_LANGUAGE_SET_TO_ENGLISH = 435;

// The order matters: InitLanguage takes the first entry of a language when no full name matches,
// so "es_MX" gives es_ES_T and "pt_AO" gives pt_BR. English alone starts as available, as it needs
// no module.
constexpr std::array<LanguageTableEntry, 44> LANGUAGE_TABLE = {{
    {0x3801, "ar_AE", 1256}, {0x042D, "ba_BA", 1252}, {0x0402, "bg_BG", 1251}, {0x0403, "ca_ES", 1252},
    {0x0405, "cz_CZ", 1250}, {0x0406, "da_DK", 1252}, {0x0407, "de_DE", 1252}, {0x0408, "el_GR", 1253},
    {0x0409, "en_US", 1252, true}, {0x040A, "es_ES_T", 1252}, {0x0901, "es_AS", 1252}, {0x0902, "va_ES", 1252},
    {0x0903, "va_ES_RACV", 1252}, {0x0425, "et_EE", 1257}, {0x0429, "fa_IR", 1256}, {0x040B, "fi_FI", 1252},
    {0x040C, "fr_FR", 1252}, {0x047E, "fr_BR", 1252}, {0x0456, "gl_ES", 1252}, {0x040D, "he_IL", 1255},
    {0x040E, "hu_HU", 1250}, {0x0410, "it_IT", 1252}, {0x0411, "jp_JP", 932}, {0x0412, "ko_KR", 949},
    {0x0427, "lt_LT", 1257}, {0x0426, "lv_LV", 1257}, {0x043A, "mt_MT", 1254}, {0x0414, "nb_NO", 1252},
    {0x0814, "nn_NO", 1252}, {0x0413, "nl_NL", 1252}, {0x0415, "pl_PL", 1250}, {0x0416, "pt_BR", 1252},
    {0x0816, "pt_PT", 1252}, {0x0418, "ro_RO", 1250}, {0x0419, "ru_RU", 1251}, {0x0424, "sl_SI", 1250},
    {0x041C, "sq_AL", 1252}, {0x041D, "sv_SE", 1252}, {0x041F, "tr_TR", 1254}, {0x0422, "ua_UA", 1251},
    {0x0804, "zh_CN", 936}, {0x0404, "zh_TW", 950}, {0x042A, "vi_VN", 1258}, {0x0480, "ug_CN", 1256},
}};

QString ModulePath(const QString& folder, const LanguageTableEntry& entry)
{
    return QDir(folder).filePath(QLatin1String(entry.module) + QLatin1String(CLanguageModule::FILE_EXTENSION));
}

bool SameFolder(const QString& a, const QString& b)
{
    return QDir::cleanPath(a).compare(QDir::cleanPath(b), Qt::CaseInsensitive) == 0;
}

// Locale language codes whose module names differ from them.
QString ModuleLanguageCode(const QString& localeLanguage)
{
    static const std::pair<const char*, const char*> ALIASES[] = {{"ja", "jp"}, {"cs", "cz"}, {"uk", "ua"},
                                                                  {"eu", "ba"}};
    for (const auto& [locale, moduleCode] : ALIASES)
        if (localeLanguage == QLatin1String(locale))
            return QLatin1String(moduleCode);
    return localeLanguage;
}
}

CLanguages& CLanguages::Instance()
{
    static CLanguages languages;
    return languages;
}

// Copied because scans mark entries as available; the copy is never resized, so pointers from Find
// stay valid.
CLanguages::CLanguages() : table(LANGUAGE_TABLE.begin(), LANGUAGE_TABLE.end()) {}

const LanguageTableEntry* CLanguages::Find(uint16_t id) const
{
    for (const LanguageTableEntry& entry : table)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

QString CLanguages::LoadResourceString(uint32_t id) const
{
    if (module)
    {
        QString text = module->Get(id);
        // An id the module lacks and one it holds with an empty text both fall through to the
        // built-in text.
        if (!text.isEmpty())
            return text;
    }
    return CStringTable::BuiltIn().Get(id);
}

// Appends to ids without clearing it.
void CLanguages::GetLanguageIds(std::vector<uint16_t>& ids)
{
    for (const LanguageTableEntry& entry : LANGUAGE_TABLE)
        ids.push_back(entry.id);
}

QString CLanguages::GetLanguageModuleName(uint16_t id)
{
    for (const LanguageTableEntry& entry : LANGUAGE_TABLE)
        if (entry.id == id)
            return QLatin1String(entry.module) + QLatin1String(CLanguageModule::FILE_EXTENSION);
    return QString();
}

void CLanguages::SetLanguageFolders(const QString& program, const QString& publicOne)
{
    programFolder = program;
    publicFolder = publicOne;
}

void CLanguages::ScanLanguageModules(const QString& program, const QString& publicOne, bool force)
{
    if (scanned && !force)
        return;
    scanned = true;
    const QString pattern = QLatin1Char('*') + QLatin1String(CLanguageModule::FILE_EXTENSION);
    auto scan = [&](const QString& folder) {
        // Only the last suffix is dropped: "de_DE.lang" matches de_DE, while "de_DE.old.lang"
        // leaves "de_DE.old" and matches nothing.
        for (const QFileInfo& file : QDir(folder).entryInfoList({pattern}, QDir::Files))
            for (LanguageTableEntry& entry : table)
                if (file.completeBaseName().compare(QLatin1String(entry.module), Qt::CaseInsensitive) == 0)
                    entry.available = true;
    };
    scan(program);
    if (!SameFolder(program, publicOne))
        scan(publicOne);
}

bool CLanguages::IsLanguageAvailable(uint16_t id, bool forceRescan)
{
    if (id == LANGUAGE_ENGLISH)
        return true;
    ScanLanguageModules(programFolder, publicFolder, forceRescan);
    const LanguageTableEntry* entry = Find(id);
    // The mark shows only that a file of that name was found. The version is read again at each
    // call, so a module since replaced by one for another version is refused even without a
    // rescan.
    return entry && entry->available &&
           (CLanguageModule::IsLanguageModuleValid(ModulePath(programFolder, *entry)) ||
            CLanguageModule::IsLanguageModuleValid(ModulePath(publicFolder, *entry)));
}

std::unique_ptr<CLanguageModule> CLanguages::LoadModule(const QString& filePath) const
{
    // A file that is absent, unreadable or made for another version is passed over silently; one
    // with the right version that then fails to load is logged.
    if (!CLanguageModule::IsLanguageModuleValid(filePath))
        return nullptr;
    auto loaded = std::make_unique<CLanguageModule>();
    QString error;
    if (loaded->Load(filePath, error))
        return loaded;
    WriteLogWarning(QStringLiteral("Language file \"%1\" not loaded: %2").arg(filePath, error));
    return nullptr;
}

bool CLanguages::LoadLanguageModule(const QString& program, const QString& publicOne, uint16_t id)
{
    const LanguageTableEntry* entry = Find(id);
    // An unknown or unmarked language returns before anything is freed, so the current module
    // stays.
    if (!entry || !entry->available)
        return false;
    // From here English is active until a module has loaded; if neither folder gives one, it stays
    // active and the result is false.
    FreeLanguageModule();
    if (id == LANGUAGE_ENGLISH)
        return true;
    module = LoadModule(ModulePath(program, *entry));
    // The public module replaces the program folder's one only once it has loaded, so a broken
    // public file leaves the other in use.
    if (!SameFolder(program, publicOne))
        if (auto preferred = LoadModule(ModulePath(publicOne, *entry)))
            module = std::move(preferred);
    if (module)
        Activate(id);
    return module != nullptr;
}

void CLanguages::FreeLanguageModule()
{
    module.reset();
    Activate(LANGUAGE_ENGLISH);
}

void CLanguages::Activate(uint16_t id)
{
    // Set first, because GetActiveCodePage looks up activeId.
    activeId = id;
    // 8-bit texts in files and packets follow the language's code page.
    const uint16_t codePage = GetActiveCodePage();
    CCodePage::SetActiveCodePage(codePage != 0 ? codePage : 1252);
}

QString CLanguages::InitLanguage(const QString& systemLocaleName)
{
    ScanLanguageModules(programFolder, publicFolder, false);
    if (selectedId != 0 && LoadLanguageModule(programFolder, publicFolder, selectedId))
        return QString();

    // "cs_CZ" is cut to "cs" and turned into "cz", which then matches cz_CZ.
    const QString localeLanguage = ModuleLanguageCode(systemLocaleName.section(u'_', 0, 0));
    const LanguageTableEntry* systemEntry = nullptr;
    for (const LanguageTableEntry& entry : table)
    {
        const QString name = QLatin1String(entry.module);
        // A full match ends the search and overrides an earlier match by language alone: for
        // "pt_PT", pt_BR is noted first and then replaced.
        if (name.compare(systemLocaleName, Qt::CaseInsensitive) == 0)
        {
            systemEntry = &entry;
            break;
        }
        if (!systemEntry && name.section(u'_', 0, 0).compare(localeLanguage, Qt::CaseInsensitive) == 0)
            systemEntry = &entry;
    }
    if (systemEntry && LoadLanguageModule(programFolder, publicFolder, systemEntry->id))
    {
        // The system's language becomes the selection. "en_GB" also ends here, as en_US, so
        // English chosen this way brings no notice.
        selectedId = systemEntry->id;
        return QString();
    }

    LoadLanguageModule(programFolder, publicFolder, LANGUAGE_ENGLISH);
    selectedId = LANGUAGE_ENGLISH;
    return LoadResourceString(TEXT_LANGUAGE_SET_TO_ENGLISH);
}

uint16_t CLanguages::GetActiveCodePage() const
{
    const LanguageTableEntry* entry = Find(activeId);
    return entry ? entry->codePage : 0;
}

QString LoadResourceString(uint32_t id)
{
    return CLanguages::Instance().LoadResourceString(id);
}
