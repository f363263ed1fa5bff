/*
 * Turns the state of an import job into the localised text shown for it, by way of a string
 * resource number.
 */
#include "files/import/ConvertJob.h"

#include "core/text/Localisation.h"

namespace
{
constexpr uint32_t STRING_COMPLETED = 788;
constexpr uint32_t STRING_IO_ERROR = 1139;
constexpr uint32_t STRING_QUEUED = 63001;
constexpr uint32_t STRING_IN_PROGRESS = 63002;
constexpr uint32_t STRING_OUT_OF_DISKSPACE = 63003;
constexpr uint32_t STRING_PARTMET_NOT_FOUND = 63004;
constexpr uint32_t STRING_FAILED = 63005;
constexpr uint32_t STRING_BAD_FORMAT = 63006;
constexpr uint32_t STRING_ALREADY_DOWNLOADING = 63007;
constexpr uint32_t STRING_UNKNOWN_STATE = 63008;
} // namespace

QString GetConvertStateText(int state)
{
    // The number cannot be computed from the state: states 1 to 4 load 63001 to 63004, but 5 loads
    // 1139 and 6 loads 63005.
    switch (state)
    {
    case CONV_OK:
        return LoadResourceString(STRING_COMPLETED);
    case CONV_QUEUE:
        return LoadResourceString(STRING_QUEUED);
    case CONV_INPROGRESS:
        return LoadResourceString(STRING_IN_PROGRESS);
    case CONV_OUTOFDISKSPACE:
        return LoadResourceString(STRING_OUT_OF_DISKSPACE);
    case CONV_PARTMETNOTFOUND:
        return LoadResourceString(STRING_PARTMET_NOT_FOUND);
    case CONV_IOERROR:
        return LoadResourceString(STRING_IO_ERROR);
    case CONV_FAILED:
        return LoadResourceString(STRING_FAILED);
    case CONV_BADFORMAT:
        return LoadResourceString(STRING_BAD_FORMAT);
    case CONV_ALREADYEXISTS:
        return LoadResourceString(STRING_ALREADY_DOWNLOADING);
    // A job keeps its state as a plain int, so a value outside EConvertState can arrive here and
    // still gets a text.
    default:
        return LoadResourceString(STRING_UNKNOWN_STATE);
    }
}
