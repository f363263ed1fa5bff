/*
 * Asks libmagic for the MIME type of bytes in memory, through a cookie that each thread opens on
 * its first call and closes when it ends.
 */
#include "platform/MimeSniffer.h"

#include <magic.h>

namespace
{
// A libmagic cookie is not to be shared between threads; each thread loads the database once.
class CMagicCookie final
{
public:
    CMagicCookie() : cookie(magic_open(MAGIC_MIME_TYPE))
    {
        if (cookie && magic_load(cookie, nullptr) != 0)
        {
            // With the cookie null, SniffMimeType returns an empty string on this thread from then
            // on; loading is not tried again.
            magic_close(cookie);
            cookie = nullptr;
        }
    }
    ~CMagicCookie()
    {
        if (cookie)
            magic_close(cookie);
    }
    CMagicCookie(const CMagicCookie&) = delete;
    CMagicCookie& operator=(const CMagicCookie&) = delete;

    magic_t Get() const { return cookie; }

private:
    magic_t cookie = nullptr;
};
} // namespace

QString SniffMimeType(const QByteArray& head)
{
    thread_local const CMagicCookie magic;
    if (!magic.Get())
        return {};
    const char* type = magic_buffer(magic.Get(), head.constData(), size_t(head.size()));
    // The text belongs to the cookie, so it is copied into the QString.
    return type ? QString::fromLatin1(type) : QString();
}
