// Debugger output: each text goes, as one UTF-8 line, to a process-wide sink (stderr by default).
// stderr never holds up the writer: lines it cannot take now wait a little, then are dropped.
#pragma once

#include <functional>
#include <string>

#include "platform/wintypes.h"

void OutputDebugStringW(LPCWSTR text);

namespace kernel {
// Receives each text converted to UTF-8, without a trailing newline added.
using DebugSink = std::function<void(const std::string& utf8)>;
// Replaces the sink; an empty function restores stderr. Returns the previous sink.
DebugSink SetDebugOutputSink(DebugSink sink);
// Writes to stderr, now, what is waiting for it (without waiting itself); at exit too.
void FlushDebugOutput();
std::string ToUtf8(const std::u16string& text);
std::u16string FromUtf8(const std::string& text);
// File names are bytes here. As text, a name's valid UTF-8 is decoded and each byte outside it
// is carried as U+DC80..U+DCFF (a lone low surrogate, which no decoded text holds), so every
// name survives the round trip exactly. PathToBytes is false for a text that names no file
// (another lone surrogate).
std::u16string PathFromBytes(const std::string& bytes);
bool PathToBytes(const std::u16string& path, std::string& bytes);
}  // namespace kernel
