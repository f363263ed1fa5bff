#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One INI file, one key at a time. Nothing is cached: every read parses the file as it is now and every write
// rewrites it at once (through a temporary file renamed into place), keeping the lines it does not know. Section
// and key names match without regard to case; a missing file or key yields the default.
//
// Writes return false when the file could not be written; the file is then left as it was.
class CIni final
{
public:
    // An empty file name gives the default INI of the program; a relative one lands below the program folder.
    // An empty section gives the application's section.
    explicit CIni(const QString& fileName, const QString& section = {});
    ~CIni();
    CIni(const CIni&) = delete;
    CIni& operator=(const CIni&) = delete;

    static QString GetDefaultSection();
    static QString GetDefaultIniName();
    static QString MakeAbsolute(const QString& fileName);
    // What keeps a file from being read as INI: that it cannot be opened, or how many of its lines are neither
    // a section, a key, a comment nor blank. Empty when it reads (or is missing).
    static QString DescribeDamage(const QString& fileName);

    const QString& GetFileName() const { return fileName; }
    const QString& GetSection() const { return section; }
    void SetSection(const QString& newSection) { section = newSection; }

    // A non-empty section argument becomes the current section for this and the following calls.
    QString GetString(const QString& key, const QString& defaultValue = {}, const QString& newSection = {});
    QString GetStringLong(const QString& key, const QString& defaultValue = {});
    QString GetStringUTF8(const QString& key, const QString& defaultValue = {});
    int32_t GetInt(const QString& key, int32_t defaultValue, const QString& newSection = {});
    bool GetBool(const QString& key, bool defaultValue, const QString& newSection = {});
    uint16_t GetLanguageId();
    uint64_t GetUInt64(const QString& key);
    float GetFloat(const QString& key, float defaultValue);
    // Colours are 0x00BBGGRR.
    uint32_t GetColour(const QString& key, uint32_t defaultColour);
    // False (and no bytes) when the value is empty.
    bool GetBinary(const QString& key, std::vector<uint8_t>& bytes);

    bool WriteString(const QString& key, const QString& value, const QString& newSection = {});
    bool WriteStringUTF8(const QString& key, const QString& value);
    bool WriteInt(const QString& key, int32_t value, const QString& newSection = {});
    bool WriteBool(const QString& key, bool value, const QString& newSection = {});
    bool WriteLanguageId(uint16_t value);
    bool WriteUInt64(const QString& key, uint64_t value);
    bool WriteFloat(const QString& key, float value);
    bool WriteColour(const QString& key, uint32_t colour);
    bool WriteBinary(const QString& key, const uint8_t* bytes, size_t count);
    bool DeleteKey(const QString& key);

    // Holds the file in memory for a run of reads and writes, so that saving hundreds of keys rewrites it once
    // instead of once a key. Until EndBatch, writes only check their arguments; EndBatch writes what changed and
    // returns false when that failed (the file is then left as it was, as for a single write).
    void BeginBatch();
    bool EndBatch();
    // The system's reason for the last write that failed.
    const QString& GetLastError() const { return lastError; }

    // One key holds all elements joined by ','. Reading gives `defaultValue` (or an empty text) for empty and
    // missing items; writing returns false when the file could not be written.
    bool SerializeIntArray(bool read, const QString& key, int count, int defaultValue, int* array);
    bool SerializeStringArray(bool read, const QString& key, int count, QString* array);

private:
    void SwitchSection(const QString& newSection);
    // The stored value or `defaultValue`, cut to `maxLength` characters.
    QString ReadValue(const QString& key, const QString& defaultValue, qsizetype maxLength) const;
    bool WriteValue(const QString& key, const QString* value);

    struct SBatch;

    QString fileName;
    QString section;
    QString lastError;
    std::unique_ptr<SBatch> batch;
};
