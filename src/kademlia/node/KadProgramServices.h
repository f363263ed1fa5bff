#pragma once

#include "kademlia/node/KadClientServices.h"

namespace Kademlia
{
// The program's file-sharing side for its node: the download queue, the shared files, the search results and the
// client's reachability.
class CKadProgramServices final : public IKadClientServices
{
public:
    bool GetDownloadSize(const CKadUInt128& fileID, uint64_t& size) const override;
    bool GetSharedFile(const CKadUInt128& fileID, SSharedFile& file) const override;
    SSourceState GetSourceState() const override;
    void BeginResults() override;
    void EndResults() override;
    void KeywordResult(uint32_t searchID, const CKadUInt128& fileID, const QString& name, uint64_t size,
                       const QString& type, uint32_t publishInfo, const std::vector<CTag>& tags) override;
    void SourceResult(uint32_t searchID, const CKadUInt128& userHash, uint8_t type, uint32_t ip, uint16_t tcpPort,
                      uint16_t udpPort, uint32_t buddyIP, uint16_t buddyPort, const uint8_t* buddyID,
                      uint8_t connectOptions) override;
    QStringList GetCommentFilterWords() const override;
    bool NoteResult(const CKadUInt128& fileID, std::unique_ptr<CEntry>& note, bool& resultsTook) override;
};
} // namespace Kademlia
