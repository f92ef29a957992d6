/*
 * Holds a script's variables in tables, with remote listings standing behind them to answer for
 * names the tables do not hold. Every read asks the tables first and then, through listed(), the
 * newest listing that covers the name. A new listing therefore removes the older entries it
 * covers, and a later set of such a name hides the listing again. Numeric values lie in the
 * evaluator, which also calls back here for listed sizes, so the evaluator must outlive this
 * object.
 */
#include "engine/interpreter/Variables.h"

#include <algorithm>

#include "engine/interpreter/OutsideText.h"

namespace varno::interp {

// Bytes are folded and compared as unsigned, and when one name begins the other the shorter comes
// first: "AB" sorts before "abc", while "AB" and "ab" are equal.
bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = LowerNameByte(a[i]), y = LowerNameByte(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// --- the variables --------------------------------------------------------------------

Variables::Variables(TParser& numbers) : m_numbers(numbers) {
    // An expression that names a listing's size finds it here.
    m_numbers.OnUnknownVariable = [this](std::string_view name) -> std::optional<double> {
        ListedVariables::Name which{};
        const ListedVariables* listing = listed(name, which);
        // Only sizes are numbers; a listed name of another kind stays unknown to the evaluator.
        if (!listing || which.kind != ListedVariables::Sizes) return std::nullopt;
        return listing->size(which.number);
    };
}

// The callback holds this object's address, and the evaluator lives on after it, so a callback
// left in place would reach a destroyed object.
Variables::~Variables() { m_numbers.OnUnknownVariable = nullptr; }

std::string Variables::GetVariable(std::string_view name) const {
    name = trimControlsView(name);
    // An empty value found here is an answer too: it keeps the listing's text from showing.
    if (const std::string_view* value = m_chars.find(name)) return std::string(*value);
    ListedVariables::Name which{};
    if (const ListedVariables* listing = listed(name, which)) return std::string(listing->text(which));
    return std::string();
}

// `which` is filled in as soon as the name parses, even when no listing covers it, so callers must
// test the returned pointer before using it. The pointer holds only until SetListing or clear
// changes the list.
const ListedVariables* Variables::listed(std::string_view name, ListedVariables::Name& which) const {
    if (m_listings.empty()) return nullptr;
    const auto parsed = ListedVariables::Parse(name);
    if (!parsed) return nullptr;
    which = *parsed;
    for (const auto& listing : m_listings)
        if (listing->covers(which)) return listing.get();
    return nullptr;
}

bool Variables::listedCovers(std::string_view name) const {
    ListedVariables::Name which{};
    return listed(name, which) != nullptr;
}

void Variables::SetListing(std::unique_ptr<ListedVariables> listing) {
    using Name = ListedVariables::Name;
    const auto covered = [&](std::string_view name, Name& which) {
        const auto parsed = ListedVariables::Parse(name);
        if (!parsed || !listing->covers(*parsed)) return false;
        which = *parsed;
        return true;
    };
    // What was set before under a name the listing covers gives way to it;
    // a size's cell takes the listed size, as an expression may hold it.
    Name which{};
    // The names are copied and erased after the walk, since erasing during it would change the
    // table being walked.
    std::vector<std::string> before;
    const auto collect = [&](std::string_view name, const auto&) {
        if (covered(name, which)) before.emplace_back(name);
    };
    m_chars.forEach(collect);
    m_outside.forEach(collect);
    for (const std::string& name : before) {
        m_chars.erase(name);
        m_outside.erase(name);
    }
    // NumericValue asks the evaluator before the listing, so a cell left with its old number would
    // hide the new size.
    m_numbers.ForEachVariable([&](std::string_view name, double& value) {
        if (covered(name, which) && which.kind == ListedVariables::Sizes) value = listing->size(which.number);
    });
    // The lambdas above read `listing`, which is empty after this move, so they must not be called
    // below.
    m_listings.insert(m_listings.begin(), std::move(listing));
    // A listing whose every name a later one covers answers no more.
    std::vector<std::unique_ptr<ListedVariables>> kept;
    std::size_t files = 0, folders = 0;
    for (auto& held : m_listings) {
        const std::size_t heldFiles = held->count(ListedVariables::Files);
        const std::size_t heldFolders = held->count(ListedVariables::Dirs);
        // Going from newest to oldest, a listing stays only if it has more files or more folders
        // than all kept before it. After one with 3 files and 1 folder, one with 2 and 1 is
        // dropped, while one with 5 and 0 stays for its files 4 and 5.
        if (heldFiles <= files && heldFolders <= folders) continue;
        files = std::max(files, heldFiles);
        folders = std::max(folders, heldFolders);
        kept.push_back(std::move(held));
    }
    m_listings.swap(kept);
}

void Variables::SetVariable(std::string_view name, std::string_view value) { setText(name, value, false); }

void Variables::SetOutsideVariable(std::string_view name, std::string_view value) { setText(name, value, true); }

void Variables::setText(std::string_view name, std::string_view value, bool outside) {
    name = trimControlsView(name);
    // One "LET " is removed, in either case: "let  X" sets X. A bare "LET" has only three
    // characters and is itself the name.
    if (name.size() >= 4 && NoCaseEqual{}(name.substr(0, 4), "LET ")) name = trimControlsView(name.substr(4));
    if (name.empty() || name.find('=') != std::string_view::npos) return;
    outside = outside || m_storingOutside;
    // This comes before any table is touched, so a refused value leaves the variable unchanged.
    if (outside && HoldsStandInByte(value)) throw OutsideTextRefused(name);
    if (!m_listings.empty() && listedCovers(name)) {
        // Kept even when empty, over the listing's value.
        m_chars.set(name, value);
        // False is stored as well: without an entry, IsOutside would ask the listing and report
        // its origin for a value the script set.
        m_outside.set(name, outside && !value.empty());
        return;
    }
    // With no listing behind the name, a missing entry already reads as empty, so none is kept.
    if (value.empty()) m_chars.erase(name);
    else m_chars.set(name, value);
    if (outside && !value.empty()) m_outside.set(name, true);
    else if (m_outside.size() != 0) m_outside.erase(name);
}

bool Variables::IsOutside(std::string_view name) const {
    name = trimControlsView(name);
    if (m_outside.size() != 0)
        if (const bool* outside = m_outside.find(name)) return *outside;
    ListedVariables::Name which{};
    const ListedVariables* listing = listed(name, which);
    return listing && listing->outside(which);
}

void Variables::reserve(std::size_t characterNames, std::size_t numericNames) {
    m_chars.reserve(m_chars.size() + characterNames);
    m_numeric.reserve(m_numeric.size() + numericNames);
    m_numbers.ReserveVariables(numericNames);
}

bool Variables::IsNumericVariable(std::string_view name) const {
    name = trimControlsView(name);
    if (m_numeric.find(name) != nullptr) return true;
    ListedVariables::Name which{};
    return listed(name, which) && which.kind == ListedVariables::Sizes;
}

void Variables::SetNumericVariable(std::string_view name, double value) {
    SetNumber(name, value);
    // This goes through setText, so the text is marked as outside while StoringOutside is on.
    SetVariable("REMOTENUMBER", FormatNumber(value));
}

// Unlike setText, this removes no "LET ". A character value of the same name stays in its table,
// but ValueText prefers the number.
void Variables::SetNumber(std::string_view name, double value) {
    name = trimControlsView(name);
    m_numbers.SetVariable(name, value);
    m_numeric.set(name, true);
}

double Variables::NumericValue(std::string_view name) const {
    name = trimControlsView(name);
    // The cell is used whether or not m_numeric lists the name; a name found nowhere gives 0.
    if (const double* cell = m_numbers.FindVariable(name)) return *cell;
    ListedVariables::Name which{};
    const ListedVariables* listing = listed(name, which);
    return listing && which.kind == ListedVariables::Sizes ? listing->size(which.number) : 0.0;
}

std::string Variables::ValueText(std::string_view name) const {
    if (IsNumericVariable(name)) return FormatNumber(NumericValue(name));
    return GetVariable(name);
}

std::string Variables::ValueText(std::string_view name, bool& outside) const {
    name = trimControlsView(name);
    // The listing that covers the name is looked for once, and only when a
    // table does not answer first.
    bool looked = false;
    ListedVariables::Name which{};
    const ListedVariables* listing = nullptr;
    const auto coveredBy = [&]() -> const ListedVariables* {
        if (!looked) {
            looked = true;
            listing = listed(name, which);
        }
        return listing;
    };
    const bool* noted = m_outside.size() != 0 ? m_outside.find(name) : nullptr;
    // `listing` and `which` are filled in by coveredBy(), so it has to stand to the left of each
    // use.
    outside = noted ? *noted : (coveredBy() && listing->outside(which));
    if (m_numeric.find(name) != nullptr || (coveredBy() && which.kind == ListedVariables::Sizes)) {
        if (const double* cell = m_numbers.FindVariable(name)) return FormatNumber(*cell);
        return FormatNumber(coveredBy() && which.kind == ListedVariables::Sizes ? listing->size(which.number) : 0.0);
    }
    if (const std::string_view* value = m_chars.find(name)) return std::string(*value);
    if (coveredBy()) return std::string(listing->text(which));
    return std::string();
}

// The evaluator's cells and the StoringOutside switch are not touched here.
void Variables::clear() {
    m_chars.clear();
    m_numeric.clear();
    m_outside.clear();
    m_listings.clear();
}

}  // namespace varno::interp
