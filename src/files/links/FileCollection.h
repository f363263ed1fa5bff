#pragma once

#include <QString>

// A collection: a signed or plain list of file links kept in a ".ovrixcollection" file. Until collections are
// built, none can be read; only the test of a file's name is here.
class CFileCollection final
{
public:
    CFileCollection() = default;
    CFileCollection(const CFileCollection&) = delete;
    CFileCollection& operator=(const CFileCollection&) = delete;

    // True when the path holds ".ovrixcollection" anywhere, in that case.
    static bool HasCollectionExtension(const QString& path)
    {
        return path.contains(QStringLiteral(".ovrixcollection"), Qt::CaseSensitive);
    }
    // True when a collection was read from the file.
    bool LoadFromDisk(const QString& /*path*/, const QString& /*collectionFileName*/) { return false; }
};
