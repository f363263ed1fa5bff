#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <tuple>
#include <type_traits>

// printf-style formatting into a QString. QString, QByteArray and std::string arguments may be passed for %s;
// they are handed over as UTF-8. Use %llu / %lld for 64-bit values.
namespace printf_detail
{
template <typename T> auto Hold(const T& value)
{
    if constexpr (std::is_same_v<T, QString>)
        return value.toUtf8();
    else if constexpr (std::is_same_v<T, std::string>)
        return QByteArray::fromStdString(value);
    else if constexpr (std::is_enum_v<T>)
        return static_cast<std::underlying_type_t<T>>(value);
    else
        return value;
}

inline const char* Pass(const QByteArray& value) { return value.constData(); }
template <typename T> const T& Pass(const T& value) { return value; }
}

template <typename... Args> QString FormatPrintf(const char* format, const Args&... args)
{
    // Without arguments only "%%" means anything: a conversion left in a text from the string table must not read
    // values that were never passed, so it stays as written.
    if constexpr (sizeof...(Args) == 0)
        return QString::fromUtf8(format).replace(QStringLiteral("%%"), QStringLiteral("%"));
    else
    {
        auto held = std::make_tuple(printf_detail::Hold(args)...);
        return std::apply([format](const auto&... h) { return QString::asprintf(format, printf_detail::Pass(h)...); },
                          held);
    }
}

// The same with a format from the string table.
template <typename... Args> QString FormatPrintf(const QString& format, const Args&... args)
{
    return FormatPrintf(format.toUtf8().constData(), args...);
}
