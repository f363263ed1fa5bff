#pragma once

#include <QString>

// Checks our MD4 and SHA-1 code against the crypto library on a fixed text. Returns an empty text when they agree,
// else the fatal message naming the digest that differs.
QString CompareHashImplementations();

// True when the MD4 and SHA-1 code are sound; the start-up stops the program otherwise. On failure `failure`
// (when given) receives the message to show.
bool RunHashSelfTest(QString* failure = nullptr);
