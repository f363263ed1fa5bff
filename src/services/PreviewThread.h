#pragma once

#include <QFile>
#include <QString>

#include <cstdint>

class CPartFile;

// Previews a download that is not finished: a copy of the head and the tail of its data file is made beside it
// on a thread of its own, the download's data file is released, and the player runs on the copy; the copy is
// deleted once the player has ended.
class CPreviewThread final
{
public:
    // Two parts of the head and two of the tail are copied.
    static constexpr uint64_t COPY_BLOCK = 4096;
    static constexpr uint64_t HEAD_LIMIT = 19455999;
    static constexpr uint64_t TAIL_BYTES = 19456000;

    CPreviewThread() = delete;

    // The download's data file is in use until the copy is made; the thread clears that on the main thread.
    static void Start(CPartFile& file, const QString& player, const QString& playerArguments);

    // Names tried for the copy before giving up.
    static constexpr int MAX_COPY_NAMES = 100;

    // The copy's path: the first five characters of the name, "_preview", "-<attempt>" after the first attempt
    // and the name's extension, in folder.
    static QString CopyPath(const QString& folder, const QString& fileName, int attempt = 0);
    // Creates the copy under the first of those names that is not taken; false when none could be created.
    static bool CreateCopy(const QString& folder, const QString& fileName, QFile& copy);
    // Copies the head and the tail of the data file into the new copy (an MPEG copy puts the tail right after
    // the head); false on a file error.
    static bool MakeCopy(const QString& dataPath, QFile& copy, bool mpeg);

    // Starts the player with its arguments (variables expanded in both) and the file as one more argument, never
    // through a shell; without a player, the desktop's application for the file's type. With wait, returns once the
    // program has ended. The result is a launcher code (above 32 is success).
    static int RunPlayer(const QString& player, const QString& playerArguments, const QString& path, bool wait);
};
