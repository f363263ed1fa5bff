#pragma once

#include "files/import/PartFileConvertView.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class CPartFileConvert;
class CProgressCtrlX;
class CVrixListCtrl;
class QLabel;
class QPushButton;

// The import window: the jobs with their state, size and hash, the running job's name, step and progress, and the
// commands to add a folder's downloads, retry and remove jobs. Closing it leaves the jobs running.
class CPartFileConvertDlg final : public QDialog
{
public:
    explicit CPartFileConvertDlg(CPartFileConvert& owner, QWidget* parent = nullptr);
    ~CPartFileConvertDlg() override;

    void UpdateJob(const ConvertJob* row, const ConvertJob& job);
    void RemoveJob(const ConvertJob* row);
    void ShowProgress(const QString& name, const QString& text, double percent);
    // A new language: the title, headings, states and Close take its texts.
    void Localize();

    // "&Add Imports...": a folder, and whether the imported downloads' sources go, then a job per download in it.
    void OnAddFolder();
    // "&Retry Selected": selected jobs that neither completed nor run are queued again.
    void RetrySel();
    // "Re&move Selected": selected jobs that do not run go.
    void RemoveSel();

    CVrixListCtrl& GetJobList() const { return *jobList; }
    QString GetCurrentJobText() const;
    QString GetStatusText() const;
    QString GetPercentText() const;
    int GetProgress() const;

private:
    class CJobListModel;

    std::vector<const ConvertJob*> SelectedJobs() const;

    CPartFileConvert& importer;
    CJobListModel* jobs = nullptr;
    CVrixListCtrl* jobList = nullptr;
    CProgressCtrlX* progress = nullptr;
    QLabel* currentJob = nullptr;
    QLabel* statusText = nullptr;
    QLabel* percentText = nullptr;
    QPushButton* closeButton = nullptr;
};

// What the importer opens: the window, made when it opens and gone when the user closes it, which also ends the
// importer's hold on it.
class CPartFileConvertWindow final : public IPartFileConvertView
{
public:
    explicit CPartFileConvertWindow(CPartFileConvert& owner) : importer(owner) {}
    ~CPartFileConvertWindow() override;

    // Makes the importer open this window from now on.
    static void Install();

    void Open() override;
    void Close() override;
    void UpdateJob(const ConvertJob* row, const ConvertJob& job) override;
    void RemoveJob(const ConvertJob* row) override;
    void ShowProgress(const QString& name, const QString& text, double percent) override;

    CPartFileConvertDlg* GetDialog() const { return dialog; }

private:
    CPartFileConvert& importer;
    QPointer<CPartFileConvertDlg> dialog;
};
