#include "servers/search/SearchParameters.h"

#include "core/io/FileDataIO.h"

std::unique_ptr<SearchParameters> SearchParameters::FromStoredForm(CFileDataIO& data)
{
    auto parameters = std::make_unique<SearchParameters>();
    parameters->searchID = data.ReadUInt32();
    parameters->searchType = data.ReadUInt8();
    parameters->clientSharedFiles = data.ReadUInt8() != 0;
    parameters->specialTitle = data.ReadString(true);
    parameters->expression = data.ReadString(true);
    // The file type went out widened; it comes back as the 8-bit text it is sent to servers as.
    parameters->fileType = data.ReadString(true).toLatin1();
    return parameters;
}

void SearchParameters::WriteStoredForm(CFileDataIO& data) const
{
    data.WriteUInt32(searchID);
    data.WriteUInt8(uint8_t(searchType));
    data.WriteUInt8(clientSharedFiles ? 1 : 0);
    data.WriteString(specialTitle, StrEncodingRawUtf8);
    data.WriteString(expression, StrEncodingRawUtf8);
    data.WriteString(QString::fromLatin1(fileType), StrEncodingRawUtf8);
}
