#pragma once

#include "gui/details/DetailSheet.h"

#include <vector>

class CShareableFile;

// The details of shared files: their meta data, the user's own comment and rating, and their eD2k links. The
// sheet's objects are the files as CAbstractFile pointers; the shared-file index owns them.
class CSharedFileDetailsSheet final : public CDetailSheet
{
    Q_OBJECT

public:
    CSharedFileDetailsSheet(const std::vector<CShareableFile*>& files, int startPage, CListCtrlItemWalk* walker,
                            QWidget* parent = nullptr);

    int DoModal() { return exec(); }

protected:
    void OnObjectsChanged() override;
};
