#pragma once
// The bureau's feedback record (123 characters: the event code in 1-3, the
// plant in 4-7, the employee in 8-16, every other field where the event's
// field definitions put it) and the routines that turn a raw field into the
// text a person reads. Texts are CP1255 bytes; the record's Hebrew is the
// 7-bit alphabet ("&" and "A" to "Z" for the 27 letters of code page 862).

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop::feedback {

inline constexpr int kRecordLength = 123;

// "&" -> 128 and "A".."Z" -> 129..154; every other character stays.
std::string Seven_Bit_To_Dos(std::string_view text);

// True for the special codes "  3", "  5", "  7".
bool isSpecialCode(std::string_view code);

// The type letter of a field's type code (a field file's columns 86-88 or
// SCRINFO.DAT's columns 21-23) and its total length; the dictionary knows
// "D4", "D5", "TD" and "TM" besides, and lets a 4-long "D" date and a
// 3-long "D2" month fall to their short forms.
char Type_Letter(std::string_view typeCode, long long length, bool fromFieldFile);

// The picture of a field: its type text (trimmed) and length.
std::string Field_Mask(std::string_view type, long long length);

// The display text of a raw field by its type letter.
std::string Format_Field_Value(std::string_view raw, std::string_view type);

// A date field cut from the record at a five-digit place (three digits of
// position, two of length).
std::string Format_Date_Field(std::string_view place, std::string_view record);

// Y1 Y2 M D to eight digits: year, month, day.
std::string Decode_Packed_Date(std::string_view packed);

// The special-field table (Vs_Eruim): per event number 0-999 the place of
// each kind, or empty.
enum SpecialKind { kFromDate = 0, kExpiryDate = 1, kSymbol = 2, kAmount = 3, kQuantity = 4 };
using SpecialFieldTable = std::vector<std::array<std::string, 5>>;
SpecialFieldTable emptySpecialFieldTable();
// The kind a dictionary column key gives for an event; -1 for none.
int Special_Field_Kind(std::string_view columnKey, long long event);

} // namespace varno::desktop::feedback
