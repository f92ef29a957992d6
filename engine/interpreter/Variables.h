#pragma once
// Script variables: character variables (name=value, names without regard
// to case, an unset name reads as empty) and numeric variables, whose values
// live in the arithmetic evaluator while a list beside it records which
// names are numeric.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/ListedVariables.h"
#include "engine/interpreter/NameTable.h"
#include "engine/interpreter/Parser.h"
#include "platform/SmallText.h"

namespace varno::interp {

struct NoCaseLess {
    bool operator()(std::string_view a, std::string_view b) const;
    using is_transparent = void;
};

// Character values lie in the table's own store.
using NameTable = BasicNameTable<std::string_view>;

class Variables {
public:
    explicit Variables(TParser& numbers);
    ~Variables();
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

    std::string GetVariable(std::string_view name) const;
    // The name is trimmed and a leading "LET " removed; an empty value
    // removes the entry.
    void SetVariable(std::string_view name, std::string_view value);
    // A value that came from outside the script (a listing's name, a line
    // read from a file, a local file name): substitution puts it in as data,
    // never to be scanned again for tokens or functions.
    // Outside text holding a byte the engine uses in its own lines is
    // refused (OutsideTextRefused) and the variable left as it was.
    void SetOutsideVariable(std::string_view name, std::string_view value);
    bool IsOutside(std::string_view name) const;
    // While a command runs on a line that holds outside text, every value it
    // stores is made from that text and is outside text too.
    void SetStoringOutside(bool on) { m_storingOutside = on; }
    bool StoringOutside() const { return m_storingOutside; }

    bool IsNumericVariable(std::string_view name) const;
    void SetNumericVariable(std::string_view name, double value);
    // The same without noting the number's text in REMOTENUMBER: for a
    // command that sets a long run of numbers and ends with one it notes.
    void SetNumber(std::string_view name, double value);
    double NumericValue(std::string_view name) const;

    // What "%%name%%" stands for: the number as text for a numeric name,
    // the character value otherwise.
    std::string ValueText(std::string_view name) const;
    // The same, with whether it came from outside the script (as IsOutside
    // tells), in one look at the tables.
    std::string ValueText(std::string_view name, bool& outside) const;

    TParser& numbers() { return m_numbers; }
    // Room for this many more names of each kind, before a command sets a
    // long run of new ones.
    void reserve(std::size_t characterNames, std::size_t numericNames);

    // The variables of a remote listing, as if each had been set now: a
    // name it covers reads its value until the script sets the name again
    // (or a later listing covers it); a name it does not cover keeps what
    // it had.
    void SetListing(std::unique_ptr<ListedVariables> listing);

    void clear();

private:
    void setText(std::string_view name, std::string_view value, bool outside);
    // The listing that answers for the name (the latest that covers it), or nullptr.
    const ListedVariables* listed(std::string_view name, ListedVariables::Name& which) const;
    bool listedCovers(std::string_view name) const;

    TParser& m_numbers;
    NameTable m_chars;
    BasicNameTable<bool> m_numeric;  // the names set as numbers
    BasicNameTable<bool> m_outside;  // the names whose values came from outside
    bool m_storingOutside = false;
    // The listings whose names still answer, the latest first; one that a
    // later listing covers whole is let go. A name set after a listing is
    // in the tables above, which answer first: set to nothing it stays
    // there as an empty value, so the listing's value does not show again.
    std::vector<std::unique_ptr<ListedVariables>> m_listings;
};

using platform::upperAscii;
using ftp::LowerAscii;
// The text without the bytes up to the blank (controls included) at both
// ends, as a view into the same text.
using platform::trimControlsView;

}  // namespace varno::interp
