// Debugger output: each text goes, as one UTF-8 line, to a process-wide sink (stderr by default).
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
std::string ToUtf8(const std::u16string& text);
std::u16string FromUtf8(const std::string& text);
}  // namespace kernel
