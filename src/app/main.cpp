#include "app/CommandLine.h"
#include "app/OvrixApp.h"
#include "gui/frame/Windows.h"
#include "platform/DisplayPlatform.h"
#include "platform/HeapRetention.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Answered before the application object exists, so that they need no display.
    if (const std::optional<int> exitCode = AnswerInformationSwitches(arguments))
        return *exitCode;

    RetainHeapForTransfers();
    UseOffscreenPlatformWithoutDisplay();
    QApplication app(argc, argv);
    InstallWindows();
    const int exitCode = theOvrixApp.InitInstance();
    theOvrixApp.ExitInstance();
    return exitCode;
}
