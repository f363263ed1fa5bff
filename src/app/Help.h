#pragma once

#include <cstdint>

inline constexpr int HELP_CONTEXT = 1;
inline constexpr int HELP_CONTENTS = 3;

// The help of a topic (command HELP_CONTEXT or HELP_CONTENTS). There is no local help file: the online help page
// opens with the language and the topic.
void OpenHelp(uint32_t topic, int command);
