#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

enum class ESearchToken
{
    End,
    And,
    Or,
    Not,
    Comparison, // comparison holds the code; "=" in every state, the others only after a numeric attribute
    Keyword,
    Number,
    TypeValue,
    Ed2kLink,
    Attribute, // attribute holds the index into CSearchExpressionScanner::Attributes()
    LeftParen,
    RightParen,
    Other, // any other single character: never valid in the grammar
};

struct SSearchToken
{
    ESearchToken kind = ESearchToken::End;
    QByteArray text;
    uint64_t number = 0;
    uint32_t comparison = 0;
    int attribute = -1;
};

// What an attribute's value looks like after "@name".
enum class ESearchValueKind
{
    Number,
    Size,
    Length,
    Type,
    Text,
};

struct SSearchAttribute
{
    const char* name; // as typed after "@"
    uint8_t tag;      // the tag id of the term
    ESearchValueKind kind;
    const char* errorName; // as the messages name it
};

// Turns the UTF-8 bytes of a typed search expression into tokens. After an attribute name the scanner reads that
// attribute's value form (comparisons, numbers with their units, type names, texts) and then returns to words.
// A scanning error is reported through the error callback and ends the input. Memory is bounded by the input.
class CSearchExpressionScanner final
{
public:
    using ErrorSink = std::function<void(const QString&)>;

    static const SSearchAttribute* Attributes();
    static int AttributeCount();

    explicit CSearchExpressionScanner(ErrorSink errorSink) : reportError(std::move(errorSink)) {}

    void SetInput(QByteArray utf8);
    // Back to the initial state with no input.
    void Reset();
    SSearchToken Next();

private:
    enum class EState
    {
        Initial,
        Number,
        Size,
        Length,
        Type,
        Text,
    };

    SSearchToken NextInitial();
    SSearchToken NextValue();
    SSearchToken Fail(const QString& message);
    // Reads a quoted string whose opening quote is at pos; false (after the error) when it does not end.
    bool ReadQuoted(QByteArray& out);
    qsizetype WordLength(qsizetype from) const;
    qsizetype Ed2kLinkLength() const;
    // A decimal number with optional fraction and exponent at pos; its length, 0 when none.
    qsizetype NumberLength(qsizetype from) const;
    qsizetype DigitsLength(qsizetype from) const;
    SSearchToken MakeNumber(double value);

    QByteArray input;
    qsizetype pos = 0;
    EState state = EState::Initial;
    ErrorSink reportError;
};
