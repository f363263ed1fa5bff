/*
 * Logs an opened collection as a heading line followed by one eD2k link for each entry.
 */
#include "files/links/CollectionViewer.h"

#include "core/log/Log.h"
#include "core/text/UrlCoding.h"
#include "files/links/CollectionFile.h"
#include "files/links/FileCollection.h"

void ICollectionViewer::ShowCollection(const CFileCollection& collection)
{
    // Without an author name the whole part with name and key is left out, so a collection "Music"
    // of three entries is logged as: Collection "Music": 3 files.
    const QString author = collection.GetCollectionAuthorName().isEmpty()
                               ? QString()
                               : QStringLiteral(" by %1 (key %2)").arg(collection.GetCollectionAuthorName(),
                                                                      collection.GetAuthorKeyHashString());
    WriteLog("Collection \"%s\"%s: %u files", collection.GetCollectionName(), author,
             unsigned(collection.GetEntries().size()));
    for (const auto& entry : collection.GetEntries())
        WriteLog("  %s", MakeEd2kFileLink(entry->GetFileName(), entry->GetFileSize(), entry->GetFileHash().data()));
}
