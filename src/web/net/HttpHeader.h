#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>

// Reading the head of an HTTP request, shared by the web interface and the mobile remote control.

// The offset after the blank line ending the header: two line feeds with only carriage returns between them;
// 0 while the header has no end yet.
uint32_t FindHttpHeaderEnd(const char* bytes, size_t length);

// The value of the first "Content-Length" line (the name without regard to case): decimal after the colon, blanks
// skipped, up to the first non-digit; a line without a colon reads as 0. Values past `bound` are kept as the bound
// plus one, so that they are refused, never wrapped. Nothing when the header has no such line.
std::optional<uint32_t> ReadHttpContentLength(const char* header, size_t length, uint32_t bound);

// Whether the header's "Accept-Encoding" fields let a reply come gzip-packed: "gzip" (or its old name "x-gzip"), or
// "*" while gzip is not named, with a quality above 0. A request without such a field gets no packed reply.
bool HttpAcceptsGzip(const char* header, size_t length);

// The trimmed value of the first header field of the name (without regard to case); nothing when there is none.
std::optional<QByteArray> ReadHttpHeaderField(const char* header, size_t length, const QByteArray& name);
