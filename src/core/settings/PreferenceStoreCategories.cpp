/*
 * Keeps the list of categories in memory, reads it from Category.ini and writes it back. Loading
 * clears the list and builds it anew; saving walks the same list and replaces the whole file.
 * Categories are addressed by their position, so removing or moving one changes the index of
 * others. Reordering saves by itself, while adding, removing and the filter setters change memory
 * only and need a later SaveCategories to last.
 */
#include "core/settings/PreferenceStore.h"

#include "core/fs/AtomicFile.h"
#include "core/fs/FileHelpers.h"
#include "core/settings/Ini.h"
#include "core/log/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cstdio>

namespace
{
QString CategoryFile()
{
    // The name is appended without a separator, so the folder text has to end in a slash. Passing
    // true makes the configuration folder on first use, before anything is written there.
    return CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true) + QStringLiteral("Category.ini");
}

// "[Cat#N]" and its line end: the least a category takes in the file.
constexpr int64_t MIN_SECTION_BYTES = 8;

QString SectionOf(size_t index)
{
    return QStringLiteral("Cat#%1").arg(index);
}

// A category's own incoming folder, when it may be used: one that may be shared, present or creatable. Any other
// gives way to the main incoming folder, with the reason in the log.
QString UsableIncoming(const QString& stored)
{
    // GetFolderPath takes the configured main folder if one is set. The preferences must therefore
    // be loaded before the categories, as LoadPreferences does; otherwise the default folder would
    // be used here.
    const QString fallback = CanonicalizePath(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR));
    // No folder of its own is a normal state for a category, so this case logs nothing.
    if (stored.isEmpty())
        return fallback;
    if (!IsAbsolutePath(stored))
    {
        WriteLogWarning("Category.ini: ignoring the incoming folder \"%s\": a folder must be an absolute path", stored);
        return fallback;
    }
    // The check and the return value both use the canonical form, so the folder that was judged is
    // the one that gets used.
    const QString folder = CanonicalizePath(stored);
    if (const QString refused = CPreferenceStore::RefusedIncomingReason(folder); !refused.isEmpty())
    {
        WriteLogWarning("Category.ini: ignoring the incoming folder \"%s\": %s", stored, refused);
        return fallback;
    }
    // mkpath also makes missing parent folders.
    if (QDir(folder).exists() || QDir().mkpath(folder))
        return folder;
    WriteLogWarning("Category.ini: ignoring the incoming folder \"%s\": it cannot be made", stored);
    return fallback;
}
} // namespace

void CPreferenceStore::LoadCategories()
{
    // This destroys the old objects: pointers obtained earlier from GetCategory are invalid from
    // here on.
    categories.clear();
    CIni ini(CategoryFile(), QStringLiteral("General"));
    ini.BeginBatch(); // read-only: the file is parsed once
    // "Count" is the last index. The file cannot describe more categories than it holds section headers, and the
    // first category always exists, so a damaged count is cut to that instead of creating categories without end.
    const int32_t stored = ini.GetInt(QStringLiteral("Count"), 0);
    // Whole sections only: a file of 100 bytes gives 100 / 8 = 12, so a "Count" of 5000 is cut to
    // 12 and 13 categories are loaded. A missing file has size 0, which leaves one category with
    // default values.
    const int64_t fitting = QFileInfo(CategoryFile()).size() / MIN_SECTION_BYTES;
    // A negative count becomes 0. The inner max keeps the upper bound from falling below the lower
    // one, which std::clamp does not allow.
    const int64_t last = std::clamp<int64_t>(stored, 0, std::max<int64_t>(fitting, 0));
    if (last != stored)
        WriteLogWarning("Category.ini: \"Count\" %d does not fit the file, %lld categories loaded", stored,
                        static_cast<long long>(last + 1));
    for (int64_t i = 0; i <= last; ++i)
    {
        ini.SetSection(SectionOf(size_t(i)));
        auto category = std::make_unique<Category_Struct>();
        category->title = ini.GetStringUTF8(QStringLiteral("Title"));
        category->incomingPath = UsableIncoming(ini.GetStringUTF8(QStringLiteral("Incoming")));
        category->comment = ini.GetStringUTF8(QStringLiteral("Comment"));
        category->regularExpression = ini.GetStringUTF8(QStringLiteral("RegularExpression"));
        // The default of -1 becomes 0xFFFFFFFF, which GetCatColor takes as "no colour of its own".
        category->color = static_cast<uint32_t>(ini.GetInt(QStringLiteral("Color"), -1));
        category->prio = ini.GetInt(QStringLiteral("a4afPriority"), 1);
        category->autoCat = ini.GetStringUTF8(QStringLiteral("Autocat"));
        category->filter = ini.GetInt(QStringLiteral("Filter"), 0);
        category->filterNeg = ini.GetBool(QStringLiteral("FilterNegator"), false);
        category->autoCatAsRegularExpression = ini.GetBool(QStringLiteral("AutoCatAsRegularExpression"), false);
        category->downloadInAlphabeticalOrder = ini.GetBool(QStringLiteral("downloadInAlphabeticalOrder"), false);
        category->care4All = ini.GetBool(QStringLiteral("Care4All"), false);
        categories.push_back(std::move(category));
    }
}

// Written to a new file that replaces the old one only when complete.
bool CPreferenceStore::SaveCategories()
{
    const QString path = CategoryFile();
    const QString fresh = path + QStringLiteral(".new");
    // A file left over from an interrupted save would otherwise add its old sections to the new
    // ones.
    QFile::remove(fresh);
    CIni ini(fresh, QStringLiteral("General"));
    ini.BeginBatch();
    // The last index, not the number: three categories are stored as 2. An empty list gives -1,
    // which loading raises to 0.
    bool ok = ini.WriteInt(QStringLiteral("Count"), static_cast<int32_t>(categories.size()) - 1);
    // The first failed write ends the loop, and the && chain skips the remaining keys of that
    // category.
    for (size_t i = 0; i < categories.size() && ok; ++i)
    {
        const Category_Struct& category = *categories[i];
        ini.SetSection(SectionOf(i));
        ok = ini.WriteStringUTF8(QStringLiteral("Title"), category.title) &&
             ini.WriteStringUTF8(QStringLiteral("Incoming"), category.incomingPath) &&
             ini.WriteStringUTF8(QStringLiteral("Comment"), category.comment) &&
             ini.WriteStringUTF8(QStringLiteral("RegularExpression"), category.regularExpression) &&
             ini.WriteInt(QStringLiteral("Color"), static_cast<int32_t>(category.color)) &&
             ini.WriteInt(QStringLiteral("a4afPriority"), category.prio) &&
             ini.WriteStringUTF8(QStringLiteral("AutoCat"), category.autoCat) &&
             ini.WriteInt(QStringLiteral("Filter"), category.filter) &&
             ini.WriteBool(QStringLiteral("FilterNegator"), category.filterNeg) &&
             ini.WriteBool(QStringLiteral("AutoCatAsRegularExpression"), category.autoCatAsRegularExpression) &&
             ini.WriteBool(QStringLiteral("downloadInAlphabeticalOrder"), category.downloadInAlphabeticalOrder) &&
             ini.WriteBool(QStringLiteral("Care4All"), category.care4All);
    }
    // The fresh file holds only the categories of now, with none of the old file's sections left over.
    QString error;
    // The batch has to be finished before the file is moved into place, so that the replacement
    // has all the sections.
    ok = ok && ini.EndBatch();
    // Only one step can fill the text: when the INI has failed, the replacement is not run.
    if (!ok)
        error = ini.GetLastError();
    ok = ok && ReplaceFileAtomically(fresh, path, &error);
    if (!ok)
    {
        // The half-written file goes, and the previous Category.ini stays as the one to load.
        QFile::remove(fresh);
        WriteLogError("Failed to save %s - %s", path, error);
    }
    return ok;
}

// Stores a copy, so the caller keeps its own object, and returns the index of the new last entry.
size_t CPreferenceStore::AddCategory(const Category_Struct& category)
{
    categories.push_back(std::make_unique<Category_Struct>(category));
    return categories.size() - 1;
}

// An index past the end is ignored. Later categories move down by one, so indexes held elsewhere
// must be adjusted; pointers to the other categories stay valid, because only the owning pointers
// move.
void CPreferenceStore::RemoveCategory(size_t index)
{
    if (index < categories.size())
        categories.erase(categories.begin() + static_cast<std::ptrdiff_t>(index));
}

// "to" is a gap in the list as it was before the move, up to size() for the end. With A B C D,
// moving 0 to 3 gives B C A D: A lands in front of D, the entry that was at 3. Moving 3 to 1 gives
// A D B C.
bool CPreferenceStore::ReorderCategory(size_t from, size_t to)
{
    if (from >= categories.size() || to >= categories.size() + 1 || to == from)
        return false;
    std::unique_ptr<Category_Struct> moved = std::move(categories[from]);
    categories.erase(categories.begin() + static_cast<std::ptrdiff_t>(from));
    // Erasing an entry in front of the gap shifts the gap down by one; in the first example 3
    // becomes 2.
    const size_t target = from < to ? to - 1 : to;
    categories.insert(categories.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
    SaveCategories();
    return true;
}

// The list keeps ownership. The pointer holds until that category is removed or the categories are
// loaded again; an index past the end gives null.
Category_Struct* CPreferenceStore::GetCategory(size_t index)
{
    return index < categories.size() ? categories[index].get() : nullptr;
}

// Falls back to the caller's colour both for an unknown index and for a category without a colour
// of its own.
uint32_t CPreferenceStore::GetCatColor(size_t index, uint32_t systemColour)
{
    const Category_Struct* category = GetCategory(index);
    return category && category->color != 0xFFFFFFFF ? category->color : systemColour;
}

// An unknown index gives 0, the same value a category gets when the file has no "Filter".
int CPreferenceStore::GetCatFilter(size_t index)
{
    const Category_Struct* category = GetCategory(index);
    return category ? category->filter : 0;
}

// An unknown index is ignored without a message.
void CPreferenceStore::SetCategoryFilter(size_t index, int filter)
{
    if (Category_Struct* category = GetCategory(index))
        category->filter = filter;
}

bool CPreferenceStore::GetCatFilterNeg(size_t index)
{
    const Category_Struct* category = GetCategory(index);
    return category && category->filterNeg;
}

void CPreferenceStore::SetCategoryFilterNegated(size_t index, bool negated)
{
    if (Category_Struct* category = GetCategory(index))
        category->filterNeg = negated;
}
