#pragma once

#include "files/known/AbstractFile.h"

#include <memory>

class CTag;

// One result of a search: a file another client or a server offered, with the tags it came with and the notes
// found for it. The search subsystem fills it in; until it is built results are made only by the code that
// reads them.
class CSearchFile final : public CAbstractFile
{
public:
    CSearchFile() = default;
    CSearchFile(const CSearchFile&) = delete;
    CSearchFile& operator=(const CSearchFile&) = delete;

    void UpdateRatingCommentAvailability(bool /*forceRedraw*/) override { StoreRatingAndComment(false, 0, 0); }

    // Media tags of old files and peers carried text names ("Artist", "length", ...); they become the numbered
    // tags. An empty or zero value leaves no tag (null); any other tag stays as it is.
    static void ConvertOldMediaTag(std::unique_ptr<CTag>& tag);
};
