#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

// A test name from a description: its words capitalised and joined, all but letters and digits dropped
// ("prefix in capitals" -> "PrefixInCapitals").
inline std::string TestNameFromText(std::string_view text)
{
    std::string name;
    bool wordStart = true;
    for (const char ch : text)
    {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c))
        {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(c)) : ch;
        wordStart = false;
    }
    return name;
}

// Names each instance of a parameterised test after its case's `name`, which is already a valid test name.
struct ByCaseName
{
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return std::string(info.param.name);
    }
};

// Names each instance of a parameterised test after its case's `what`, a description in words.
struct ByCaseDescription
{
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return TestNameFromText(info.param.what);
    }
};
