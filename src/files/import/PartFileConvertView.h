#pragma once

#include "files/import/ConvertJob.h"

#include <QString>

// The importer's window: the job list with each job's state and the progress of the running one. It is called on
// the main thread only, with copies of the jobs; the job's address names its row.
class IPartFileConvertView
{
public:
    virtual ~IPartFileConvertView() = default;
    // Opens the window, or brings it to the front.
    virtual void Open() = 0;
    virtual void Close() = 0;
    // Adds the job's row when it has none, else shows what changed.
    virtual void UpdateJob(const ConvertJob* row, const ConvertJob& job) = 0;
    virtual void RemoveJob(const ConvertJob* row) = 0;
    // The running job's name, the step it is at and how far it is, in percent.
    virtual void ShowProgress(const QString& name, const QString& text, double percent) = 0;
};

// Without windows the importer's progress goes to the debug log.
class CHeadlessPartFileConvertView final : public IPartFileConvertView
{
public:
    void Open() override;
    void Close() override {}
    void UpdateJob(const ConvertJob* row, const ConvertJob& job) override;
    void RemoveJob(const ConvertJob*) override {}
    void ShowProgress(const QString& name, const QString& text, double percent) override;
};
