#pragma once
// "%%name%%" and "[%%name%%]" substitution into a script line before it runs.

#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/interpreter/Variables.h"

namespace varno::interp {

// Raised when substitution would never end: a value that holds a token of
// itself (directly or through other variables) keeps growing the line.
class SubstitutionLoop : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Refreshes Today and WeekNumber when the line mentions them.
void RefreshDateVariables(std::string_view line, Variables& vars);

// `outside`, when given, is set once a value from outside went into the line.
void SubstituteVariables(std::string& line, Variables& vars, bool* outside = nullptr);

}  // namespace varno::interp
