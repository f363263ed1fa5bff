#pragma once

// For a catch (...) block of a periodic procedure that must go on at its next call: logs the exception being
// handled as "Unknown <class> exception in <procedure> - <message>". Exceptions of the program's classes go to
// the verbose log; a thrown text goes to the normal log unless `textsVerbose` is set.
void LogEscapedException(const char* procedure, bool textsVerbose = false);
