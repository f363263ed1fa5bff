#include "FuzzCheck.h"
#include "services/PreviewApps.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// PreviewApps.dat is edited by hand. Whatever a line holds, an accepted one names a title and a program, and
// every extension starts with a dot.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    CPreviewApps::SPreviewApp app;
    if (!CPreviewApps::ParseLine(line, app))
        return 0;
    Check(!app.title.isEmpty() && !app.command.isEmpty());
    for (const QString& extension : app.extensions)
        Check(extension.startsWith(u'.') && extension.size() > 1);
    return 0;
}
