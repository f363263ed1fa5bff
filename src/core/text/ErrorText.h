#pragma once

#include <QString>

// The system's message for an error number (errno or socket error number) on one line; empty when it has none.
QString GetSystemErrorText(int code);
// As above, or "Error N" / "Error 0xXXXXXXXX" when the system has no text; with `withCode` the number is put
// before a known text.
QString GetSystemErrorMessage(int code, bool withCode = false);
