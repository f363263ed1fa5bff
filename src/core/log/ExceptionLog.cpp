/*
 * Finds out what a catch (...) block has caught by throwing it again and sorting it by type, then
 * logs one line for it. It must be called while an exception is being handled, since a bare throw
 * without one ends the program.
 */
#include "core/log/ExceptionLog.h"

#include "core/log/Log.h"

#include <QString>

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <typeinfo>

namespace
{
constexpr qsizetype MAX_MESSAGE_CHARS = 1024;

QString ClassName(const std::type_info& type)
{
    int status = 0;
    // The demangled name is allocated with malloc, hence the free deleter.
    const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           &std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
}
} // namespace

void LogEscapedException(const char* procedure, bool textsVerbose)
{
    try
    {
        throw;
    }
    catch (const QString& text)
    {
        if (textsVerbose)
            WriteDebugLogError("Unknown CString exception in %s - %s", procedure, text);
        else
            WriteLogError("Unknown CString exception in %s - %s", procedure, text);
    }
    catch (const std::exception& error)
    {
        // typeid on the reference yields the thrown class, not std::exception.
        WriteDebugLogError("Unknown %s exception in %s - %s", ClassName(typeid(error)), procedure,
                           QString::fromUtf8(error.what()).left(MAX_MESSAGE_CHARS));
    }
    catch (...)
    {
        WriteDebugLogError("Unknown %s exception in %s - %s", "CException", procedure, "");
    }
}
