#pragma once

#include <QString>
#include <QStringList>

// Starting programs and opening files through the desktop. The results keep the launcher's classic codes, so
// that GetShellExecuteErrorText names a failure: above 32 is success, a failure is one of the codes below.
inline constexpr int SHELL_EXECUTE_SUCCESS = 33;
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_BAD_FORMAT = 11;
inline constexpr int SE_ERR_NOASSOC = 31;

// Opens a local file with the desktop's default application, or an http, https or ftp address with the browser
// (through xdg-open).
int ShellExecuteOpen(const QString& pathOrUrl);

// Starts a program with an argument list, never through a shell, without waiting for it. A program without a
// slash is looked up in PATH.
int ShellExecuteProgram(const QString& program, const QStringList& arguments, const QString& workingFolder = {});
