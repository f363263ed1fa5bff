#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Kinds of the record a start hands to the running copy.
constexpr uint32_t COPYDATA_LINK = 12000;
constexpr uint32_t COPYDATA_COMMAND = 12001;
constexpr uint32_t COPYDATA_COLLECTION = 12002;

// The name the single-instance lock and channel are named from, with the client port.
inline constexpr char SINGLE_INSTANCE_NAME[] = "OVRIX-{4EADC6FC-516F-4b7c-9066-97D893649570}";

// What the command line asks for: the two switches and the one argument to act on.
struct SCommandLine
{
    bool ignoreInstances = false;
    bool autoStart = false;
    QString argument; // empty when there is none
};

// The arguments after the program name. A switch begins with "-"; "/" begins one only for the switch words
// ("/ignoreinstances", "/autostart"), since every absolute path begins with it. The first argument that is not
// a switch is the one to act on; later ones are ignored.
SCommandLine ParseCommandLine(const QStringList& arguments);

// A link when it holds "://" after its first character, else a collection when it has the collection extension,
// else a command.
uint32_t ClassifyArgument(const QString& argument);

// The new limits of a "limits=" command, given the text after the equals sign: "up,down", "up," or "up" (KB/s,
// 0 unlimited). A value is read as its leading decimal number and held within what the setting can mean; a text
// that begins with the comma sets only the download limit. A part without a number or with a minus sign makes
// the whole command invalid: then nothing may change.
struct SLimits
{
    std::optional<uint16_t> upload;
    std::optional<uint16_t> download;
    bool valid = true;
};
SLimits ParseLimits(const QString& value);

// "--help" and "--version" are answered on standard output before anything else starts (no display is needed);
// returns the exit code then, nothing for any other command line.
std::optional<int> AnswerInformationSwitches(const QStringList& arguments);
