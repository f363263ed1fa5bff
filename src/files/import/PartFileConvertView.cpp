#include "files/import/PartFileConvertView.h"

#include "core/log/Log.h"
#include "core/text/Printf.h"

void CHeadlessPartFileConvertView::Open()
{
    WriteDebugLog("Import of downloads: no window is shown; the jobs are logged");
}

void CHeadlessPartFileConvertView::UpdateJob(const ConvertJob*, const ConvertJob& job)
{
    WriteDebugLog(FormatPrintf("Import of downloads: %s - %s", job.GetDisplayName(), GetConvertStateText(job.state)));
}

void CHeadlessPartFileConvertView::ShowProgress(const QString& name, const QString& text, double percent)
{
    WriteDebugLog(FormatPrintf("Import of downloads: %s - %s (%.2f %%)", name, text, percent));
}
