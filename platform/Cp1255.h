#pragma once
// Conversion between the code page the system keeps its text in (CP1255,
// one byte per Hebrew letter) and UTF-8, which Linux and Qt speak.
// Thread-safe; every thread keeps its own iconv handles.

#include <QString>

#include "platform/PathTypes.h"
#include <string>
#include <string_view>

namespace varno::platform {

// A byte CP1255 leaves undefined becomes U+FFFD.
std::string cp1255ToUtf8(std::string_view cp1255);

// Characters CP1255 cannot hold, and bytes that are not valid UTF-8, become '?'.
std::string utf8ToCp1255(std::string_view utf8);

QString fromCp1255(std::string_view cp1255);
std::string toCp1255(const QString& text);

// A path's way to the file system (diskPath, diskPathQ) is in
// platform/PathTypes.h: it takes a Cp1255Path, never a plain string.

// True when the text holds a Hebrew letter or point (CP1255 0xC0-0xFA).
bool hasHebrew(std::string_view cp1255);

} // namespace varno::platform
