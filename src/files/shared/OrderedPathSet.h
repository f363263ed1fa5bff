#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Paths in the order they were added (the order a list file keeps them in), with a look-up that needs no walk:
// every scanned or hashed file asks whether its path is listed.
class COrderedPathSet final
{
public:
    bool Contains(const QString& path) const { return lookup.contains(path); }
    // False when the path is listed already.
    bool Append(const QString& path)
    {
        if (lookup.contains(path))
            return false;
        lookup.insert(path);
        paths.append(path);
        return true;
    }
    // False when the path was not listed.
    bool Remove(const QString& path)
    {
        if (!lookup.remove(path))
            return false;
        paths.removeOne(path);
        return true;
    }
    const QStringList& List() const { return paths; }

private:
    QStringList paths;
    QSet<QString> lookup;
};
