#include "engine/interpreter/Variables.h"

#include <algorithm>

#include "engine/interpreter/OutsideText.h"

namespace varno::interp {

bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = LowerNameByte(a[i]), y = LowerNameByte(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// --- the variables --------------------------------------------------------------------

std::string Variables::GetVariable(std::string_view name) const {
    const std::string_view* value = m_chars.find(trimControlsView(name));
    return value ? std::string(*value) : std::string();
}

void Variables::SetVariable(std::string_view name, std::string_view value) { setText(name, value, false); }

void Variables::SetOutsideVariable(std::string_view name, std::string_view value) { setText(name, value, true); }

void Variables::setText(std::string_view name, std::string_view value, bool outside) {
    name = trimControlsView(name);
    if (name.size() >= 4 && NoCaseEqual{}(name.substr(0, 4), "LET ")) name = trimControlsView(name.substr(4));
    if (name.empty() || name.find('=') != std::string_view::npos) return;
    outside = outside || m_storingOutside;
    if (outside && HoldsStandInByte(value)) throw OutsideTextRefused(name);
    if (value.empty()) m_chars.erase(name);
    else m_chars.set(name, value);
    if (outside && !value.empty()) m_outside.set(name, true);
    else if (m_outside.size() != 0) m_outside.erase(name);
}

bool Variables::IsOutside(std::string_view name) const {
    return m_outside.size() != 0 && m_outside.find(trimControlsView(name)) != nullptr;
}

void Variables::reserve(std::size_t characterNames, std::size_t numericNames) {
    m_chars.reserve(m_chars.size() + characterNames);
    m_numeric.reserve(m_numeric.size() + numericNames);
    m_numbers.ReserveVariables(numericNames);
}

bool Variables::IsNumericVariable(std::string_view name) const {
    return m_numeric.find(trimControlsView(name)) != nullptr;
}

void Variables::SetNumericVariable(std::string_view name, double value) {
    SetNumber(name, value);
    SetVariable("REMOTENUMBER", FormatNumber(value));
}

void Variables::SetNumber(std::string_view name, double value) {
    name = trimControlsView(name);
    m_numbers.SetVariable(name, value);
    m_numeric.set(name, true);
}

double Variables::NumericValue(std::string_view name) const {
    return m_numbers.GetVariable(trimControlsView(name));
}

std::string Variables::ValueText(std::string_view name) const {
    if (IsNumericVariable(name)) return FormatNumber(NumericValue(name));
    return GetVariable(name);
}

void Variables::clear() {
    m_chars.clear();
    m_numeric.clear();
    m_outside.clear();
}

}  // namespace varno::interp
