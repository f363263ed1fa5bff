#pragma once

#include <QString>

#include <cstdint>

class IQuestionBox;

// Opening files and pages through the desktop, asking first where a file is likely to send the user to a
// licence shop. Questions go to the box; without one nobody says yes.

// "open" (in any case) opens at once; any other verb, or none, only when ConfirmOpenDrmFile agrees. The result is
// the launcher's (GetShellExecuteErrorText names a failure); a file the user chose not to open is no failure.
int OpenWithShell(const QString& path, const QString& verb, IQuestionBox* box = nullptr);
int OpenFileWithShell(const QString& path, IQuestionBox* box = nullptr);
// True unless "CheckFileOpen" is on, the path is a local file that carries a DRM licence header, and the user
// does not agree to open it anyway.
bool ConfirmOpenDrmFile(const QString& displayName, const QString& path, IQuestionBox* box = nullptr);
// The connection-test page for our two ports, in the language of the settings.
QString GetPortTestPageUrl(uint16_t tcpPort, uint16_t udpPort);
void OpenPortTestPage(uint16_t tcpPort, uint16_t udpPort);
