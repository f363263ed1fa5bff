#pragma once

class CFileCollection;

// The collection view dialog, which shows a collection the user opened. Without windows the log says what was
// opened: the collection's name, its author when the signature holds, and its entries.
class ICollectionViewer
{
public:
    virtual ~ICollectionViewer() = default;
    virtual void ShowCollection(const CFileCollection& collection);
};
