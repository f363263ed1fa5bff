/*
 * Keeps the one shared service set and supplies a view that shows nothing when none is set.
 */
#include "files/partfile/DownloadServices.h"

SDownloadServices& DownloadServices()
{
    static SDownloadServices services;
    return services;
}

IDownloadListView& DownloadListView()
{
    static IDownloadListView headless;
    IDownloadListView* view = DownloadServices().view;
    return view != nullptr ? *view : headless;
}
