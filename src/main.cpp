/*
 * Runs the program's start-up and shutdown; InitInstance supplies the exit code.
 */
#include "core/app/OvrixApp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int exitCode = theApp.InitInstance();
    theApp.ExitInstance();
    return exitCode;
}
