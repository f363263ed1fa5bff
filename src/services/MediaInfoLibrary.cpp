#include "services/MediaInfoLibrary.h"

#include <dlfcn.h>

#include <string>

namespace
{
// The library's C interface with wide strings; its "information" kind 1 is the text of a field.
constexpr int INFO_TEXT = 1;
constexpr int INFO_NAME = 0;

struct SMediaInfoApi
{
    using New = void* (*)();
    using Delete = void (*)(void*);
    using Open = size_t (*)(void*, const wchar_t*);
    using Close = void (*)(void*);
    using Get = const wchar_t* (*)(void*, int, size_t, const wchar_t*, int, int);
    using CountGet = size_t (*)(void*, int, size_t);

    SMediaInfoApi()
    {
        library = dlopen("libmediainfo.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        newHandle = reinterpret_cast<New>(dlsym(library, "MediaInfo_New"));
        deleteHandle = reinterpret_cast<Delete>(dlsym(library, "MediaInfo_Delete"));
        open = reinterpret_cast<Open>(dlsym(library, "MediaInfo_Open"));
        close = reinterpret_cast<Close>(dlsym(library, "MediaInfo_Close"));
        get = reinterpret_cast<Get>(dlsym(library, "MediaInfo_Get"));
        countGet = reinterpret_cast<CountGet>(dlsym(library, "MediaInfo_Count_Get"));
    }
    bool IsUsable() const { return newHandle && deleteHandle && open && close && get && countGet; }

    void* library = nullptr;
    New newHandle = nullptr;
    Delete deleteHandle = nullptr;
    Open open = nullptr;
    Close close = nullptr;
    Get get = nullptr;
    CountGet countGet = nullptr;
};

// Loaded once for the process, on first use; never unloaded.
const SMediaInfoApi& Api()
{
    static const SMediaInfoApi api;
    return api;
}
} // namespace

CMediaInfoFile::CMediaInfoFile(const QString& path)
{
    const SMediaInfoApi& api = Api();
    if (!api.IsUsable())
        return;
    handle = api.newHandle();
    open = handle && api.open(handle, path.toStdWString().c_str()) != 0;
}

CMediaInfoFile::~CMediaInfoFile()
{
    if (!handle)
        return;
    if (open)
        Api().close(handle);
    Api().deleteHandle(handle);
}

size_t CMediaInfoFile::StreamCount(EStream kind) const
{
    return open ? Api().countGet(handle, kind, static_cast<size_t>(-1)) : 0;
}

QString CMediaInfoFile::Get(EStream kind, const QString& parameter) const
{
    if (!open)
        return {};
    const wchar_t* value = Api().get(handle, kind, 0, parameter.toStdWString().c_str(), INFO_TEXT, INFO_NAME);
    return value ? QString::fromWCharArray(value) : QString();
}

double CMediaInfoFile::GetNumber(EStream kind, const QString& parameter) const
{
    // Some fields list several values ("128000 / 64000"); the first is the stream's own.
    return Get(kind, parameter).section(QLatin1Char('/'), 0, 0).trimmed().toDouble();
}
