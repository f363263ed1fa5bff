/*
 * Keeps one shared view pointer and hands out a view that does nothing while the pointer is null.
 */
#include "peers/upload/UploadListView.h"

namespace
{
IUploadListView*& CurrentView()
{
    static IUploadListView* view = nullptr;
    return view;
}
} // namespace

IUploadListView& UploadListView()
{
    static IUploadListView headless;
    return CurrentView() ? *CurrentView() : headless;
}

void SetUploadListView(IUploadListView* view)
{
    CurrentView() = view;
}
