#pragma once

#include <QString>

// The system's message for an error number (errno or socket error number) on one line; empty when it has none.
QString GetSystemErrorText(int code);
// As above, or "Error N" / "Error 0xXXXXXXXX" when the system has no text; with `withCode` the number is put
// before a known text.
QString GetSystemErrorMessage(int code, bool withCode = false);
// The text of a result code of starting a program or opening a file (platform/ShellExecute.h); empty above 32,
// which means success.
QString GetShellExecuteErrorText(int code);
