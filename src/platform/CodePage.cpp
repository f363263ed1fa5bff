/*
 * Converts text between the active 8-bit code page and UTF-16 through iconv. Pure ASCII takes a
 * short cut that copies the units and needs no converter. Other text fetches the calling thread's
 * pair of descriptors, which is reopened there when the active code page has changed. Both
 * directions then run iconv in a loop, stepping over what it rejects and putting '?' in its place.
 */
#include "platform/CodePage.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <string>

namespace
{
// Shared by all threads. Relaxed order is enough because no other data is published along with the
// number.
std::atomic<unsigned> activeCodePage{CCodePage::DEFAULT_CODE_PAGE};

// The byte order is named outright so that iconv neither writes nor expects a byte order mark, and
// its units match those in a QString.
constexpr const char* HOST_UTF16 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "UTF-16LE" : "UTF-16BE";

std::string IconvName(unsigned codePage)
{
    if (codePage == 65001)
        return "UTF-8";
    if (codePage == 20127)
        return "ASCII";
    // The part number is the distance from 28590: 28605 gives ISO-8859-15.
    if (codePage >= 28591 && codePage <= 28606)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    if (codePage == 20866)
        return "KOI8-R";
    if (codePage == 21866)
        return "KOI8-U";
    return "CP" + std::to_string(codePage);
}

// One pair of converters per thread: an iconv descriptor keeps shift state and must not be shared.
class Converters final
{
public:
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;

    static Converters& ForThread()
    {
        // Built on a thread's first conversion of non-ASCII text; its destructor closes the
        // descriptors when the thread ends.
        thread_local Converters converters;
        converters.Refresh();
        return converters;
    }

    iconv_t toWide = iconv_t(-1);
    iconv_t fromWide = iconv_t(-1);

private:
    Converters() = default;
    ~Converters() { Close(); }

    void Close()
    {
        if (toWide != iconv_t(-1))
            iconv_close(toWide);
        if (fromWide != iconv_t(-1))
            iconv_close(fromWide);
        toWide = fromWide = iconv_t(-1);
    }

    void Refresh()
    {
        const unsigned wanted = activeCodePage.load(std::memory_order_relaxed);
        // On the first call toWide is still invalid, so the descriptors are opened whatever the
        // number.
        if (wanted == codePage && toWide != iconv_t(-1))
            return;
        Close();
        std::string name = IconvName(wanted);
        toWide = iconv_open(HOST_UTF16, name.c_str());
        fromWide = iconv_open(name.c_str(), HOST_UTF16);
        if (toWide == iconv_t(-1) || fromWide == iconv_t(-1))
        {
            // An unknown code page falls back to the English one rather than losing every text.
            Close();
            name = IconvName(CCodePage::DEFAULT_CODE_PAGE);
            toWide = iconv_open(HOST_UTF16, name.c_str());
            fromWide = iconv_open(name.c_str(), HOST_UTF16);
        }
        // Holds the number asked for even after the fallback, so an unknown page is not looked up
        // again on each conversion.
        codePage = wanted;
    }

    unsigned codePage = 0;
};

bool IsAscii(const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    return true;
}
} // namespace

void CCodePage::SetActiveCodePage(unsigned codePage)
{
    activeCodePage.store(codePage, std::memory_order_relaxed);
}

unsigned CCodePage::GetActiveCodePage()
{
    return activeCodePage.load(std::memory_order_relaxed);
}

QString CCodePage::ToWide(const char* bytes, size_t count)
{
    // An empty input counts as ASCII too, so the code below has at least one byte to convert.
    if (IsAscii(bytes, count))
        return QString::fromLatin1(bytes, qsizetype(count));

    // No code page yields more UTF-16 units than bytes.
    QString result(qsizetype(count), Qt::Uninitialized);
    iconv_t cd = Converters::ForThread().toWide;
    // A call without buffers puts the descriptor back in its initial state, so nothing left by an
    // earlier conversion that stopped midway affects this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes);
    size_t inLeft = count;
    char* out = reinterpret_cast<char*>(result.data());
    size_t outLeft = count * sizeof(char16_t);
    while (inLeft > 0)
    {
        // Success means that all the input was used. On an error iconv has moved the pointers past
        // what it did convert, so the loop goes on from the offending byte. With page 20127, the
        // bytes 'a', 0xE9, 'b' give "a?b".
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1))
            break;
        if (outLeft < sizeof(char16_t))
            break;
        // A byte without a character (or a truncated multi-byte sequence) becomes '?'.
        const char16_t question = u'?';
        std::memcpy(out, &question, sizeof question);
        out += sizeof question;
        outLeft -= sizeof question;
        // EINVAL means that the input ends inside a character: one '?' stands for the whole
        // remainder.
        if (errno == EINVAL)
            break;
        ++in;
        --inLeft;
    }
    result.truncate(qsizetype((out - reinterpret_cast<char*>(result.data())) / sizeof(char16_t)));
    return result;
}

size_t CCodePage::FromWide(const QString& text, char* out, size_t capacity)
{
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    const size_t unitCount = size_t(text.size());
    bool ascii = true;
    for (size_t i = 0; i < unitCount && ascii; ++i)
        ascii = units[i] < 0x80;
    if (ascii)
    {
        // The copy stops at the capacity but the full length is returned: 5 characters into 3
        // bytes write 3 and return 5.
        for (size_t i = 0; i < unitCount && i < capacity; ++i)
            out[i] = char(units[i]);
        return unitCount;
    }

    iconv_t cd = Converters::ForThread().fromWide;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units));
    size_t inLeft = unitCount * sizeof(char16_t);
    size_t produced = 0;
    bool callerFull = false;
    char scratch[64];
    // Output goes to the caller's buffer while it lasts, then to scratch space only to count the bytes needed.
    auto emit = [&](char*& o, size_t& left)
    {
        char* start = o;
        // iconv advances the input and output pointers itself, so the bytes written are the
        // distance that the output pointer moved, even when the call ends in an error.
        const size_t r = iconv(cd, &in, &inLeft, &o, &left);
        produced += size_t(o - start);
        return r;
    };
    while (inLeft > 0)
    {
        // Once a character has not fitted, the caller's buffer stays closed, so a shorter
        // character later on cannot land after a gap. In UTF-8, "éé" with a capacity of 3 writes 2
        // bytes and returns 4.
        const bool toCaller = !callerFull && produced < capacity;
        char* o = toCaller ? out + produced : scratch;
        size_t left = toCaller ? capacity - produced : sizeof scratch;
        if (emit(o, left) != size_t(-1))
            break;
        // The output was full, not the input bad: carry on from the same character. The scratch
        // space is overwritten on each round, since only its byte count matters.
        if (errno == E2BIG)
        {
            callerFull = callerFull || toCaller;
            continue;
        }
        // A character the code page lacks (or a lone surrogate) becomes '?'.
        if (!callerFull && produced < capacity)
            out[produced] = '?';
        ++produced;
        if (errno == EINVAL)
            break;
        // Zero-filled, so that with a single unit left the second one cannot pass for a low
        // surrogate.
        char16_t pair[2] = {};
        std::memcpy(pair, in, std::min<size_t>(inLeft, sizeof pair));
        const bool fullPair =
            inLeft >= 4 && pair[0] >= 0xD800 && pair[0] < 0xDC00 && pair[1] >= 0xDC00 && pair[1] < 0xE000;
        // A full surrogate pair is one character and is skipped whole, giving one '?' instead of
        // two.
        const size_t skip = fullPair ? 4 : 2;
        in += skip;
        inLeft -= skip;
    }
    return produced;
}

QByteArray CCodePage::FromWide(const QString& text)
{
    QByteArray result(qsizetype(text.size()) * 2, Qt::Uninitialized);
    size_t needed = FromWide(text, result.data(), size_t(result.size()));
    // Two bytes per unit is a first guess that UTF-8 can exceed: "€" is one unit but three bytes,
    // so the first pass returns 3 and the second runs with exactly that room.
    if (needed > size_t(result.size()))
    {
        result.resize(qsizetype(needed));
        needed = FromWide(text, result.data(), needed);
    }
    result.truncate(qsizetype(needed));
    return result;
}
