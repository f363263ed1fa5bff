/*
 * Starts the program the setting names or the desktop's plain-text editor, and turns the numeric
 * result of the start into a log entry and a bool.
 */
#include "services/TextEditor.h"

#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "platform/DesktopApplication.h"
#include "platform/ShellExecute.h"

namespace
{
// The editor the setting names when the user never chose one: there is none such here.
const QString WINDOWS_DEFAULT_EDITOR = QStringLiteral("notepad.exe");
} // namespace

bool OpenInTextEditor(const QString& path)
{
    const QString editor = thePrefs.GetText(EPref::TxtEditor).trimmed();
    // Stays in place when neither branch below starts a program, so a desktop without a plain-text
    // editor is logged and returned as a failure too.
    int result = SE_ERR_NOASSOC;
    if (!editor.isEmpty() && editor.compare(WINDOWS_DEFAULT_EDITOR, Qt::CaseInsensitive) != 0)
        result = ShellExecuteProgram(editor, {path});
    else if (SDesktopCommand command; FindDesktopApplication(path, command, QStringLiteral("text/plain")))
        result = ShellExecuteProgram(command.program, command.arguments);
    if (result < SHELL_EXECUTE_SUCCESS)
        WriteLogError("Failed to open %s: %s", path, GetShellExecuteErrorText(result));
    return result >= SHELL_EXECUTE_SUCCESS;
}
