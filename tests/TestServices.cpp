/*
 * Deletes the application's services, then clears the dialog pointer they report to.
 */
#include "TestServices.h"

#include "app/OvrixApp.h"

void CTestServices::TakeDownAll()
{
    theOvrixApp.DeleteServices();
    theApp.ovrixdlg = nullptr;
}
