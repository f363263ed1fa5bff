#include "files/partfile/PartFile.h"

#include "core/io/FileDataIO.h"
#include "peers/client/ClientStates.h"

#include <algorithm>

namespace
{
constexpr uint32_t MIN_SOURCE_LIMIT = 500;
constexpr uint32_t SOURCE_LIMIT_HEADROOM = 300;
} // namespace

uint32_t CPartFile::Process(uint32_t /*reducedDownload*/, uint32_t /*counter*/)
{
    // Buffered data reaches the disk on time whatever else the tick does with the sources.
    if (IsFlushDue())
        WriteBufferedData();
    // Asking the sources, the source searches and the rate belong to the per-tick pass over the sources, which
    // comes with the client download side; until then a download has nothing to ask and receives nothing.
    return downloadRate;
}

void CPartFile::AddServerSources(CFileDataIO& /*sources*/, uint32_t /*serverIP*/, uint16_t /*serverPort*/,
                                 bool /*withObfuscation*/)
{
    // Sources from server answers are read with the per-tick pass over the sources.
}

void CPartFile::AddExchangedSources(CFileDataIO& /*sources*/, uint8_t /*version*/, bool /*secondVersion*/,
                                    CUpDownClient* /*sender*/)
{
    // Sources from exchange answers are read with the per-tick pass over the sources.
}

void CPartFile::AddSourceFromUrl(uint32_t /*ip*/, const QString& /*url*/)
{
    // Web sources come with the HTTP download side.
}

uint32_t CPartFile::GetSourceLimit() const
{
    const uint32_t usable = stateCounts[DS_DOWNLOADING] + stateCounts[DS_ONQUEUE] + stateCounts[DS_CONNECTED] +
                            stateCounts[DS_REMOTEQUEUEFULL];
    return std::min<uint32_t>(0xFFFF, std::max(MIN_SOURCE_LIMIT, usable + SOURCE_LIMIT_HEADROOM));
}
