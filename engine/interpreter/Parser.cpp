/*
 * Turns the text of a formula into a number in two steps. SetExpression trims and upper-cases the
 * text, has TExpressionCompiler sort it into a tree of terms and lays that tree out as a chain of
 * operation records; Value then runs the chain from front to back and returns the last result.
 * Records hold addresses of cells, not values, so a variable assigned after compiling counts in
 * the next Value without a new compile. Compiled chains are kept by text and used again until a
 * new variable name appears. Function names resolve through a TFunctionTable, and TParser comes
 * with the standard one and eight variables of its own.
 */
#include "engine/interpreter/Parser.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <random>
#include <string_view>
#include <unordered_map>

#include "platform/SmallText.h"

namespace varno::interp {

namespace {

// Counts operations inside operations, not brackets. A sum nests to the right, each "+" one level
// below the one before it, so 21 terms joined by 20 signs still compile and a 22nd term raises
// ETooManyNestings.
constexpr int kMaxNestings = 20;
constexpr int kMaxOperationsPerLevel = 50;
// Guards for texts far beyond anything that could compile: the search for a
// split goes no deeper than this, and gives up after this much work.
constexpr int kMaxSearchDepth = 200;
constexpr long kMaxSearchWork = 50000000; // characters scanned

constexpr double kPi = 3.14159265358979323846;
constexpr double kInt64Bound = 9223372036854775808.0; // 2^63

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

using platform::upperAscii;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters here are the ASCII ones only, so a byte above 0x7F never belongs to a name.
bool IsIdentifier(std::string_view name) {
    if (name.empty() || !(IsLetter(name[0]) || name[0] == '_'))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return IsLetter(c) || IsDigit(c) || c == '_'; });
}

double ReadCLocale(const std::string& text, bool& overflow) {
    // Made once and kept for the life of the process: strtod_l reads "." as the decimal point with
    // it, whatever locale the program has set.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    errno = 0;
    double v = strtod_l(text.c_str(), nullptr, cLocale);
    // ERANGE is also set for a number too small for a double; that one is kept as the tiny value
    // or zero strtod_l returns, and only an infinite result counts as overflow.
    overflow = errno == ERANGE && std::isinf(v);
    return v;
}

// A decimal number with optional sign, fraction and exponent, or PI / -PI.
// A number too large for a double is no number.
bool ReadNumber(std::string_view t, char decimalSeparator, double& out) {
    // The text has been upper-cased by Compile, so one spelling is enough here and for the "E" of
    // the exponent below. Fit looks for a variable first, so one named PI would win over the
    // constant.
    if (t == "PI" || t == "-PI") {
        out = t[0] == '-' ? -kPi : kPi;
        return true;
    }
    std::size_t i = 0;
    // The number is spelled anew in the form the C locale reads: a leading "+" is dropped, the
    // separator becomes "." and an empty whole part becomes 0. With a comma as separator, "+,5E3"
    // turns into "0.5e3".
    std::string normal;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        if (t[i] == '-')
            normal += '-';
        ++i;
    }
    std::size_t start = i;
    while (i < t.size() && IsDigit(t[i]))
        ++i;
    std::string_view whole = t.substr(start, i - start);
    std::string_view fraction;
    if (i < t.size() && t[i] == decimalSeparator) {
        start = ++i;
        while (i < t.size() && IsDigit(t[i]))
            ++i;
        fraction = t.substr(start, i - start);
    }
    // Either side of the separator may be empty, as in "5." or ".5", but not both.
    if (whole.empty() && fraction.empty())
        return false;
    normal += whole.empty() ? std::string_view("0") : whole;
    if (!fraction.empty()) {
        normal += '.';
        normal += fraction;
    }
    if (i < t.size() && t[i] == 'E') {
        normal += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            normal += t[i++];
        start = i;
        while (i < t.size() && IsDigit(t[i]))
            ++i;
        // An "E" needs digits after it. "2E" is refused, which lets TrySplit pass over the "+" in
        // "2E+3+1" and split at the second one.
        if (i == start)
            return false;
        normal += t.substr(start, i - start);
    }
    if (i != t.size())
        return false;
    bool overflow = false;
    double v = ReadCLocale(normal, overflow);
    if (overflow)
        return false;
    out = v;
    return true;
}

// ---- function routines ----

double Trunc(double x) { return std::trunc(x); }
// Keeps the sign of x: -2.5 gives -0.5. Ceil and Floor rely on that to tell which way to step.
double Frac(double x) { return x - std::trunc(x); }

// The processor's sine and cosine take arguments below 2^63 only.
double Sin(double x) { return std::fabs(x) < kInt64Bound ? std::sin(x) : 0.0; }
double Cos(double x) { return std::fabs(x) < kInt64Bound ? std::cos(x) : 0.0; }
double Tan(double x) { return std::tan(x); }
double Cotan(double x) { return 1.0 / std::tan(x); }
double Sinh(double x) { return (std::exp(x) - std::exp(-x)) / 2.0; }
double Cosh(double x) { return (std::exp(x) + std::exp(-x)) / 2.0; }
double ArcTan(double x) { return std::atan(x); }
double Exp(double x) { return std::exp(x); }
double Ln(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Log2(double x) { return std::log2(x); }
double Sqr(double x) { return x * x; }
double Sqrt(double x) { return std::sqrt(x); }
double Abs(double x) { return std::fabs(x); }
// Only a positive fraction steps up: 2.3 gives trunc(3.3) = 3, while -2.3 is already rounded up by
// trunc, to -2. Floor mirrors this, so -2.3 gives trunc(-3.3) = -3.
double Ceil(double x) { return Frac(x) > 0 ? std::trunc(x + 1) : std::trunc(x); }
double Floor(double x) { return Frac(x) >= 0 ? std::trunc(x) : std::trunc(x - 1); }
// The step belongs to the upper side: 0 gives 1.
double Heav(double x) { return x >= 0 ? 1.0 : 0.0; }
double Sign(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }
double Zero(double x) { return x != 0 ? 1.0 : 0.0; }
double Ph(double x) {
    double a = x / 0.6366197723675813431;
    // Only the distance of a from its nearest whole number is kept, at most 0.5 either way, so the
    // result stays within about -3.14 to 3.14.
    return (a - std::nearbyint(a)) * 6.283185307179586477;
}

double RandomFraction() {
    // One generator for each thread, seeded at its first use, so threads share no state and need
    // no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}
// The product is not rounded: 6.8 is cut to 6 and gives a fraction from 0 up to, but not
// including, 6.
double Rnd(double x) { return std::trunc(x) * RandomFraction(); }
// The argument is ignored but must be written, since TryFunction refuses empty brackets: RANDOM(0)
// compiles, RANDOM() does not.
double Random(double) { return RandomFraction(); }

// Angle of the point (x, y).
double ArgOfPoint(double x, double y) {
    // atan covers only the right half plane, so points on the left get half a turn added. Angles
    // therefore run from -pi/2 up to 3*pi/2: the point (-1, -1) gives atan(1) + pi, about 3.93,
    // where atan2 would give -2.36. The origin gives 0.
    if (x > 0)
        return std::atan(y / x);
    if (x < 0)
        return std::atan(y / x) + kPi;
    return y > 0 ? kPi / 2 : (y < 0 ? -kPi / 2 : 0.0);
}
// Entered with one argument: the point lies on the horizontal axis.
double Arg(double x) { return ArgOfPoint(x, 0.0); }

double Max(double a, double b) { return a >= b ? a : b; }
double Min(double a, double b) { return a < b ? a : b; }
double Power(double a, double b) { return std::pow(a, b); }
// The exponent is cut, not rounded: INTPOWER(2,3.9) is 8.
double IntPower(double a, double b) { return std::pow(a, std::trunc(b)); }
// The first argument is the base: LOGN(2,8) is 3.
double LogN(double a, double b) { return std::log(b) / std::log(a); }

// ---- evaluation ----

std::int64_t WholeOperand(double v) {
    double t = std::trunc(v);
    // Written as a negated test so that NaN, which fails every comparison, is refused too. The
    // lower bound belongs to the int64 range and the upper does not; a cast from outside it would
    // be undefined.
    if (!(t >= -kInt64Bound && t < kInt64Bound))
        throw EMathError("Invalid floating point operation");
    return static_cast<std::int64_t>(t);
}

double WholeQuotient(double a, double b) {
    std::int64_t x = WholeOperand(a);
    std::int64_t y = WholeOperand(b);
    if (y == 0)
        throw EMathError("Division by zero");
    if (y == -1)
        return -static_cast<double>(x); // the one quotient beyond the int64 range
    return static_cast<double>(x / y);
}

double WholeRemainder(double a, double b) {
    std::int64_t x = WholeOperand(a);
    std::int64_t y = WholeOperand(b);
    if (y == 0)
        throw EMathError("Division by zero");
    // The lowest int64 % -1 is undefined in C++, and the remainder by -1 is 0 for every operand.
    // Otherwise the result takes the sign of the first operand: -7 MOD 3 is -1.
    if (y == -1)
        return 0.0;
    return static_cast<double>(x % y);
}

// Turns the processor's sticky error flags into exceptions. The function routines test no ranges
// themselves: SQRT(-1) raises the invalid flag, LN(0) the division one and EXP(1000) the overflow
// one, and all are caught here. Underflow and inexact results pass.
void CheckFloatFlags() {
    int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    if (raised == 0)
        return;
    // Cleared before throwing, so that no flag of the failed operation outlives it.
    std::feclearexcept(FE_ALL_EXCEPT);
    if (raised & FE_INVALID)
        throw EMathError("Invalid floating point operation");
    if (raised & FE_DIVBYZERO)
        throw EMathError("Floating point division by zero");
    throw EMathError("Floating point overflow");
}

} // namespace

// Classifies the text into a tree of terms by the grammar's first-fit rules,
// then lays the tree out as the operation chain.
class TExpressionCompiler {
  public:
    // An object serves one Run: the nodes, the memo and the work count are never reset. It writes
    // the result straight into the parser's chain and cells, so SetExpression empties those first
    // and again after a failure.
    TExpressionCompiler(TCustomParser& parser, std::string text) : m_parser(parser), m_s(std::move(text)) {}

    void Run();

  private:
    enum class Kind { Variable, Number, Negate, Sum, Difference, Product, IntDiv, Mod, Quotient, Power, Func1, Func2 };

    // One term of the tree. left and right are indexes into m_nodes rather than pointers, because
    // the vector moves its elements as it grows. A term with one operand uses left and leaves
    // right at -1.
    struct Node {
        Kind kind = Kind::Number;
        bool bracketed = false;
        int left = -1;
        int right = -1;
        double number = 0;
        double* cell = nullptr;
        TOneParamFunction func1 = nullptr;
        TTwoParamFunction func2 = nullptr;
    };

    struct Pending {
        int level;
        TCustomParser::TOperationRecord record;
    };

    int Classify(std::size_t a, std::size_t b, int level);
    int Fit(std::size_t a, std::size_t b, int level);
    int TrySplit(Kind kind, std::string_view op, std::size_t a, std::size_t b, int level);
    int TryFunction(std::size_t a, std::size_t b, int level);
    // True when the range closes as many brackets as it opens; an operator or comma at b then
    // stands at the same depth as a.
    bool Balanced(std::size_t a, std::size_t b) const { return m_depth[b] == m_depth[a]; }
    bool Allowed(Kind form, bool leftSide, const Node& part) const;
    int Add(Node node) {
        m_nodes.push_back(node);
        return static_cast<int>(m_nodes.size()) - 1;
    }
    double* Lay(int index, int level);
    // Used for constants and for intermediate results alike. The address goes into records, so
    // m_chainCells must be a container that leaves its cells in place when one is added at the
    // end.
    double* Constant(double v) { return &m_parser.m_chainCells.emplace_back(v); }

    TCustomParser& m_parser;
    std::string m_s;
    std::vector<int> m_depth;             // bracket balance before each position
    std::vector<std::size_t> m_match;     // closing bracket of each "(", or npos
    std::unordered_map<std::uint64_t, int> m_memo;
    std::vector<Node> m_nodes;
    long m_work = 0;
    bool m_splitTried = false;
    std::size_t m_lastSplit = 0, m_lastSplitLength = 0; // of the whole term, for the error message
    std::vector<Pending> m_pending;
    // Indexed by level; levels start at 1, so slot 0 stays unused.
    std::vector<int> m_perLevel;
};

void TExpressionCompiler::Run() {
    // Compile has trimmed the text, so this finds blanks left within it. They are an error and not
    // skipped; a caller can take them out with RemoveBlanks first.
    if (std::any_of(m_s.begin(), m_s.end(), IsBlank))
        throw EExpressionHasBlanks();
    // Compares totals only, so ")(" gets past this test. Its brackets find no partner, m_match
    // stays npos for them, and the text fails later as a syntax error.
    if (std::count(m_s.begin(), m_s.end(), '(') != std::count(m_s.begin(), m_s.end(), ')'))
        throw EMissMatchingBracket();

    const std::size_t n = m_s.size();
    m_depth.assign(n + 1, 0);
    m_match.assign(n, std::string::npos);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < n; ++i) {
        m_depth[i + 1] = m_depth[i] + (m_s[i] == '(') - (m_s[i] == ')');
        if (m_s[i] == '(') {
            open.push_back(i);
        } else if (m_s[i] == ')' && !open.empty()) {
            m_match[open.back()] = i;
            open.pop_back();
        }
    }

    std::size_t a = 0, b = n;
    // Brackets around the whole text are dropped before classifying at level 1, so that the split
    // noted for the error message is one of the term within them.
    while (b - a >= 2 && m_s[a] == '(' && m_match[a] == b - 1) {
        ++a;
        --b;
    }
    int top = Classify(a, b, 1);
    if (top < 0) {
        std::string message = "Error parsing expression:\r";
        // Shows the two sides of the last operator tried in the whole term. For "2+*3" the "+" is
        // tried first and the "*" after it, so the message lists "2+" and "3".
        if (m_splitTried)
            message += m_s.substr(a, m_lastSplit - a) + "\r" +
                       m_s.substr(m_lastSplit + m_lastSplitLength, b - m_lastSplit - m_lastSplitLength);
        else
            message += m_s.substr(a, b - a);
        throw ESyntaxError(message);
    }

    double* result = Lay(top, 1);
    // Deepest level first: the operands of a record come from one level below it, so they are
    // computed before it reads them. The top term is the only one at level 1 and ends up last,
    // where Value looks for the result.
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const Pending& x, const Pending& y) { return x.level > y.level; });
    auto& chain = m_parser.m_chain;
    for (const Pending& p : m_pending)
        chain.push_back(p.record);
    // A lone variable or number lays no operation. One record then carries just its cell, so Value
    // still has a last Dest to read, and for a variable it reads the current value.
    if (chain.empty()) {
        TCustomParser::TOperationRecord leaf;
        leaf.Dest = result;
        chain.push_back(leaf);
    }
    if (chain.back().Dest != result)
        throw EParserInternalError();
}

// Returns the index of the node for the range from a up to, not including, b, or -1 when it is no
// term. Refusals are remembered as well as successes: the split search meets the same range many
// times, and without the memo its work would multiply with each operator.
int TExpressionCompiler::Classify(std::size_t a, std::size_t b, int level) {
    if (level > kMaxSearchDepth)
        throw ETooManyNestings();
    // Start and end share one 64-bit key, which is unique as long as positions fit in 32 bits. The
    // level is left out, since it does not change what a range means.
    const std::uint64_t key = (static_cast<std::uint64_t>(a) << 32) | b;
    auto it = m_memo.find(key);
    if (it != m_memo.end())
        return it->second;
    // Counts only ranges not yet in the memo; the added 1 makes an empty range cost something too.
    m_work += static_cast<long>(b - a) + 1;
    if (m_work > kMaxSearchWork)
        throw EExpressionTooComplex();

    std::size_t ia = a, ib = b;
    while (ib - ia >= 2 && m_s[ia] == '(' && m_match[ia] == ib - 1) {
        ++ia;
        --ib;
    }
    int index = -1;
    if (ia == a) {
        index = a < b ? Fit(a, b, level) : -1;
    } else {
        index = Classify(ia, ib, level);
        if (index >= 0) {
            // The mark goes on a copy, so that the node remembered for the inner range stays
            // unbracketed. Allowed lets a bracketed term stand anywhere, which is how "(1+2)*3"
            // becomes a product.
            Node copy = m_nodes[index];
            copy.bracketed = true;
            index = Add(copy);
        }
    }
    m_memo[key] = index;
    return index;
}

// Tries the readings in a fixed order and takes the first that fits: variable, number, negation,
// the operators from loosest to tightest, then a function. The range is never empty here, as
// Classify answers that case itself.
int TExpressionCompiler::Fit(std::size_t a, std::size_t b, int level) {
    const std::string_view text(m_s.data() + a, b - a);

    // Operators written as words make identifiers too: "XMODY" is first looked up as a variable
    // and read as X MOD Y only when no such name is known. A new variable can therefore change the
    // meaning of a text.
    if (IsIdentifier(text)) {
        double* const* variable = m_parser.m_variables.find(text);
        if (!variable && m_parser.OnUnknownVariable) {
            if (const std::optional<double> value = m_parser.OnUnknownVariable(text)) {
                // The answer is stored as an ordinary variable, so the handler is not asked for
                // this name again, and the chain gets a cell that later assignments reach.
                m_parser.SetVariable(text, *value);
                variable = m_parser.m_variables.find(text);
            } else {
                // The handler may know the name another time, so SetExpression does not keep a
                // chain compiled after such a question.
                m_parser.m_askedInVain = true;
            }
        }
        if (variable) {
            Node node;
            node.kind = Kind::Variable;
            node.cell = *variable;
            return Add(node);
        }
    }

    double number = 0;
    char separator = '.';
    if (!m_parser.m_pascalNumberformat) {
        const char* point = std::localeconv()->decimal_point;
        if (point && *point)
            separator = *point;
    }
    if (ReadNumber(text, separator, number)) {
        Node node;
        node.kind = Kind::Number;
        node.number = number;
        return Add(node);
    }

    // The minus takes in only a tight or bracketed operand. "-X^2" is the negated square, while in
    // "-X*2" the operand "X*2" is refused here and the text becomes the product of -X and 2. "-2"
    // has already been read as a number.
    if (text[0] == '-' && text.size() > 1) {
        int operand = Classify(a + 1, b, level + 1);
        if (operand >= 0) {
            const Node& o = m_nodes[operand];
            if (o.bracketed || o.kind == Kind::Variable || o.kind == Kind::Power || o.kind == Kind::Func1 ||
                o.kind == Kind::Func2) {
                Node node;
                node.kind = Kind::Negate;
                node.left = operand;
                return Add(node);
            }
        }
    }

    // The operator tried first ends up nearest the top of the tree and so binds loosest. "*" comes
    // before the divisions, so "7*5DIV2" is 7 * (5 DIV 2) = 14.
    static const std::pair<Kind, std::string_view> kForms[] = {
        {Kind::Sum, "+"},    {Kind::Difference, "-"}, {Kind::Product, "*"}, {Kind::IntDiv, "DIV"},
        {Kind::Mod, "MOD"},  {Kind::Quotient, "/"},   {Kind::Power, "^"},
    };
    for (const auto& [kind, op] : kForms) {
        int index = TrySplit(kind, op, a, b, level);
        if (index >= 0)
            return index;
    }
    return TryFunction(a, b, level);
}

// Decides which unbracketed terms may stand beside an operator, and so which way chains group. A
// difference may not be the right side of a difference, so "1-2-3" splits at the second sign:
// (1-2)-3 = -4. A sum may not be the left side of a sum, so "1+2+3" is 1+(2+3). A power takes no
// power on either side, so "2^3^2" needs brackets.
bool TExpressionCompiler::Allowed(Kind form, bool leftSide, const Node& part) const {
    const Kind k = part.kind;
    if (part.bracketed || k == Kind::Variable || k == Kind::Number)
        return true; // a simple term fits everywhere
    const bool tight = k == Kind::Power || k == Kind::Func1 || k == Kind::Func2;
    const bool quotientLike = k == Kind::IntDiv || k == Kind::Mod || k == Kind::Quotient;
    switch (form) {
    case Kind::Sum:
        return leftSide ? k != Kind::Sum : k != Kind::Negate;
    case Kind::Difference:
        return leftSide ? k != Kind::Sum : (k == Kind::Product || quotientLike || tight);
    case Kind::Product:
        return (leftSide ? k == Kind::Negate : k == Kind::Product) || quotientLike || tight;
    case Kind::IntDiv:
    case Kind::Mod:
    case Kind::Quotient:
        return leftSide ? (k == Kind::Negate || quotientLike || tight) : tight;
    case Kind::Power:
        return k == Kind::Func1 || k == Kind::Func2;
    default:
        return false;
    }
}

int TExpressionCompiler::TrySplit(Kind kind, std::string_view op, std::size_t a, std::size_t b, int level) {
    const bool sign = op == "+" || op == "-";
    const std::string_view range(m_s.data() + a, b - a);
    for (std::size_t i = range.find(op); i != std::string_view::npos; i = range.find(op, i + 1)) {
        const std::size_t p = a + i;
        // A sign at the very start belongs to the term, not between two terms; an operator inside
        // brackets belongs to the inner term.
        if ((sign && p == a) || !Balanced(a, p))
            continue;
        if (level == 1) {
            m_splitTried = true;
            m_lastSplit = p;
            m_lastSplitLength = op.size();
        }
        int left = Classify(a, p, level + 1);
        // The left node is tested before the right side is classified, as that may add nodes and
        // move the vector.
        if (left < 0 || !Allowed(kind, true, m_nodes[left]))
            continue;
        int right = Classify(p + op.size(), b, level + 1);
        if (right < 0 || !Allowed(kind, false, m_nodes[right]))
            continue;
        Node node;
        node.kind = kind;
        node.left = left;
        node.right = right;
        return Add(node);
    }
    return -1;
}

int TExpressionCompiler::TryFunction(std::size_t a, std::size_t b, int level) {
    if (m_s[b - 1] != ')')
        return -1;
    const std::size_t found = std::string_view(m_s.data() + a, b - a).find('(');
    // The first "(" must be closed by the last character. In "SIN(X)+COS(Y)" it closes earlier, so
    // the whole is not taken for one call.
    if (found == std::string_view::npos || found == 0 || m_match[a + found] != b - 1)
        return -1;
    const std::size_t open = a + found;
    const std::string_view name(m_s.data() + a, open - a);
    const std::size_t inner = open + 1, close = b - 1;

    const TFunctionTable* functions = m_parser.m_functions;
    if (!functions)
        return -1;
    if (const TOneParamFunction one = functions->FindOneParam(name)) {
        int argument = Classify(inner, close, level + 1);
        if (argument >= 0) {
            Node node;
            node.kind = Kind::Func1;
            node.left = argument;
            node.func1 = one;
            return Add(node);
        }
    }
    if (const TTwoParamFunction two = functions->FindTwoParam(name)) {
        const std::string_view arguments(m_s.data() + inner, close - inner);
        // The first comma at the outer depth with a term on both sides wins. In "MAX(MIN(1,2),3)"
        // the comma inside MIN is passed over. Where the locale's separator is a comma,
        // "MAX(1,5,2)" is read as 1 and 5.2.
        for (std::size_t i = arguments.find(','); i != std::string_view::npos; i = arguments.find(',', i + 1)) {
            const std::size_t c = inner + i;
            if (!Balanced(inner, c))
                continue;
            int first = Classify(inner, c, level + 1);
            if (first < 0)
                continue;
            int second = Classify(c + 1, close, level + 1);
            if (second < 0)
                continue;
            Node node;
            node.kind = Kind::Func2;
            node.left = first;
            node.right = second;
            node.func2 = two;
            return Add(node);
        }
    }
    return -1;
}

// Emits the records of the term at `level` and returns its result cell.
double* TExpressionCompiler::Lay(int index, int level) {
    const Node node = m_nodes[index];
    // Variables and numbers cost no operation, so they return before the limits on depth and count
    // apply.
    if (node.kind == Kind::Variable)
        return node.cell;
    if (node.kind == Kind::Number)
        return Constant(node.number);

    if (level > kMaxNestings)
        throw ETooManyNestings();
    if (static_cast<int>(m_perLevel.size()) <= level)
        m_perLevel.resize(level + 1, 0);
    if (++m_perLevel[level] > kMaxOperationsPerLevel)
        throw EExpressionTooComplex();

    TCustomParser::TOperationRecord r;
    r.Arg1 = Lay(node.left, level + 1);
    if (node.right >= 0)
        r.Arg2 = Lay(node.right, level + 1);
    switch (node.kind) {
    case Kind::Negate: r.Code = 2; break;
    case Kind::Sum: r.Code = 3; break;
    case Kind::Difference: r.Code = 4; break;
    case Kind::Product: r.Code = 5; break;
    case Kind::Quotient: r.Code = 6; break;
    case Kind::Mod: r.Code = 7; break;
    case Kind::IntDiv: r.Code = 8; break;
    case Kind::Power: {
        const Node& exponent = m_nodes[node.right];
        const double e = exponent.number;
        // A constant whole exponent gets a cheaper code: 2, 3 and 4 become plain multiplications
        // and the rest code 9. A variable exponent always gets code 10, even if it holds 2 now,
        // because its value may change after compiling.
        if (exponent.kind != Kind::Number || e != std::trunc(e))
            r.Code = 10;
        else
            r.Code = e == 2 ? 11 : e == 3 ? 12 : e == 4 ? 13 : 9;
        break;
    }
    case Kind::Func1:
        r.Code = 14;
        r.Func1 = node.func1;
        break;
    case Kind::Func2:
        r.Code = 15;
        r.Func2 = node.func2;
        break;
    default:
        throw EParserInternalError();
    }
    r.Dest = Constant(0);
    m_pending.push_back({level, r});
    return r.Dest;
}

// ---- TCustomParser ----

void TCustomParser::FreeChain() {
    // Drops only the chain being built; the kept ones stay in m_compiled. m_current is reset with
    // it, so it cannot point at a kept chain that is later cleared or replaced.
    m_chain.clear();
    m_chainCells.clear();
    m_current = nullptr;
}

void TCustomParser::Compile(const std::string& text) {
    TExpressionCompiler(*this, upperAscii(platform::trimControlsView(text))).Run();
}

void TCustomParser::SetExpression(const std::string& text) {
    FreeChain();
    m_expression = text;
    m_parserError = false;
    // An empty text is no error: the chain stays empty and Value gives 0.
    if (text.empty())
        return;
    // Numbers read with the locale's separator depend on more than the text.
    const bool keep = m_pascalNumberformat;
    std::string key;
    if (keep) {
        key = upperAscii(platform::trimControlsView(text));
        const auto found = m_compiled.find(key);
        // A chain compiled before the latest new name is compiled again, since that name may
        // change how the text reads. A new value for a known variable does not matter, as the
        // records hold its cell.
        if (found != m_compiled.end() && found->second->names == m_namesAdded) {
            m_current = found->second.get();
            return;
        }
    }
    m_askedInVain = false;
    try {
        Compile(text);
    } catch (const EMathParserError& e) {
        // Compile may have failed halfway. Without this, Value would run a partial chain when a
        // handler takes the error and the caller goes on.
        FreeChain();
        m_parserError = true;
        if (!OnParserError)
            throw;
        OnParserError(e);
        return;
    }
    if (!keep || m_askedInVain)
        return;
    // The records point into the cells, which keep their places when the
    // containers move.
    auto compiled = std::make_unique<TCompiled>();
    compiled->chain = std::move(m_chain);
    compiled->cells = std::move(m_chainCells);
    // Read after Compile, which may itself have added names through OnUnknownVariable; an earlier
    // count would make the entry stale from the start.
    compiled->names = m_namesAdded;
    m_chain.clear();
    m_chainCells.clear();
    // When the store is full it is emptied as a whole. FreeChain has already cleared m_current, so
    // nothing points at the entries that go.
    if (m_compiled.size() >= kMaxCompiled)
        m_compiled.clear();
    m_current = compiled.get();
    m_compiled[std::move(key)] = std::move(compiled);
}

double TCustomParser::Value() {
    const std::vector<TOperationRecord>& chain = Chain();
    if (chain.empty())
        return 0.0;
    // Flags are sticky and may be left from earlier code, even from reading the numbers; without
    // this the first operation would be blamed for them.
    std::feclearexcept(FE_ALL_EXCEPT);
    for (const TOperationRecord& r : chain) {
        switch (r.Code) {
        case 0: break;
        case 2: *r.Dest = -*r.Arg1; break;
        case 3: *r.Dest = *r.Arg1 + *r.Arg2; break;
        case 4: *r.Dest = *r.Arg1 - *r.Arg2; break;
        case 5: *r.Dest = *r.Arg1 * *r.Arg2; break;
        case 6: *r.Dest = *r.Arg1 / *r.Arg2; break;
        case 7: *r.Dest = WholeRemainder(*r.Arg1, *r.Arg2); break;
        case 8: *r.Dest = WholeQuotient(*r.Arg1, *r.Arg2); break;
        case 9: *r.Dest = std::pow(*r.Arg1, std::trunc(*r.Arg2)); break;
        case 10: *r.Dest = std::pow(*r.Arg1, *r.Arg2); break;
        // Codes 11 to 13 read only Arg1; the exponent was settled when the chain was laid.
        case 11: *r.Dest = *r.Arg1 * *r.Arg1; break;
        case 12: *r.Dest = *r.Arg1 * *r.Arg1 * *r.Arg1; break;
        case 13: {
            const double square = *r.Arg1 * *r.Arg1;
            *r.Dest = square * square;
            break;
        }
        case 14: *r.Dest = r.Func1(*r.Arg1); break;
        case 15: *r.Dest = r.Func2(*r.Arg1, *r.Arg2); break;
        default: throw EParserInternalError();
        }
        // Checked after each record, so the first failing operation decides the error and no later
        // one works on its result.
        CheckFloatFlags();
    }
    return *chain.back().Dest;
}

void TCustomParser::SetVariable(std::string_view name, double value) {
    // Every name in the table is an identifier.
    if (!IsIdentifier(name))
        throw EBadName(std::string(name));
    bool added = false;
    // A reference to the table's own slot: a new name gets a cell from m_ownCells here, while a
    // known one is written through, even when its cell was handed in by DefineVariable.
    double*& cell = m_variables.findOrAdd(name, added);
    if (added) {
        cell = &m_ownCells.emplace_back(value);
        ++m_namesAdded;
    }
    else
        *cell = value;
}

double TCustomParser::GetVariable(std::string_view name) const {
    double* const* cell = m_variables.find(name);
    // An unknown name reads as 0; FindVariable returns nullptr instead, for callers that must tell
    // the two apart.
    return cell ? **cell : 0.0;
}

const double* TCustomParser::FindVariable(std::string_view name) const {
    double* const* cell = m_variables.find(name);
    return cell ? *cell : nullptr;
}

void TCustomParser::DefineVariable(const std::string& name, double* cell) {
    // The first definition stays: a second one for the same name is ignored, cell and all. The
    // parser keeps only the address, so the cell must live as long as the parser uses it.
    if (!m_variables.find(name)) {
        m_variables.set(name, cell);
        ++m_namesAdded;
    }
}

// ---- TFunctionTable ----

void TFunctionTable::AddFunctionOneParam(const std::string& name, TOneParamFunction routine) {
    // Stored in upper case to match the text the compiler searches with. One name may stand in
    // both tables; TryFunction then tries the form with one argument first.
    if (!m_one.emplace(upperAscii(name), routine).second)
        throw std::invalid_argument("Duplicate function name " + name);
}

void TFunctionTable::AddFunctionTwoParam(const std::string& name, TTwoParamFunction routine) {
    if (!m_two.emplace(upperAscii(name), routine).second)
        throw std::invalid_argument("Duplicate function name " + name);
}

TOneParamFunction TFunctionTable::FindOneParam(std::string_view name) const {
    const auto found = m_one.find(name);
    return found == m_one.end() ? nullptr : found->second;
}

TTwoParamFunction TFunctionTable::FindTwoParam(std::string_view name) const {
    const auto found = m_two.find(name);
    return found == m_two.end() ? nullptr : found->second;
}

// ---- TParser ----

namespace {

// Built once, on first use, and shared by every evaluator: each run makes
// its own evaluator, and a table of its own cost more than a short script.
const TFunctionTable& standardFunctions() {
    static const TFunctionTable table = [] {
        static const std::pair<const char*, TOneParamFunction> kOne[] = {
            {"SIN", Sin},     {"COS", Cos},     {"TAN", Tan},       {"COTAN", Cotan}, {"SINH", Sinh},
            {"COSH", Cosh},   {"ARCTAN", ArcTan}, {"EXP", Exp},     {"LN", Ln},       {"LOG10", Log10},
            {"LOG2", Log2},   {"SQR", Sqr},     {"SQRT", Sqrt},     {"ABS", Abs},     {"TRUNC", Trunc},
            {"INT", Trunc},   {"CEIL", Ceil},   {"FLOOR", Floor},   {"HEAV", Heav},   {"SIGN", Sign},
            {"ZERO", Zero},   {"PH", Ph},       {"RND", Rnd},       {"RANDOM", Random}, {"ARG", Arg},
        };
        static const std::pair<const char*, TTwoParamFunction> kTwo[] = {
            {"MAX", Max}, {"MIN", Min}, {"POWER", Power}, {"INTPOWER", IntPower}, {"LOGN", LogN},
        };
        TFunctionTable built;
        for (const auto& [name, routine] : kOne)
            built.AddFunctionOneParam(name, routine);
        for (const auto& [name, routine] : kTwo)
            built.AddFunctionTwoParam(name, routine);
        return built;
    }();
    return table;
}

} // namespace

TParser::TParser() {
    // The order ties each letter to its place in m_cells, so the list needs at least as many
    // letters as there are cells.
    static const char* const kLetters[] = {"A", "B", "C", "D", "E", "X", "Y", "T"};
    for (std::size_t i = 0; i < m_cells.size(); ++i)
        DefineVariable(kLetters[i], &m_cells[i]);

    SetFunctions(standardFunctions());
}

// ---- helpers ----

std::string RemoveBlanks(const std::string& text) {
    // Joins words as well: "7 DIV 2" becomes "7DIV2", the form the compiler accepts.
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!IsBlank(c))
            out += c;
    return out;
}

std::string FormatNumber(double v) {
    if (std::isnan(v))
        return "NAN";
    if (std::isinf(v))
        return v > 0 ? "INF" : "-INF";
    // Also catches negative zero, which would otherwise not be told from 0 by the tests below.
    if (v == 0)
        return "0";
    // A whole number of at most 15 digits is written as it is.
    if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
        char whole[24];
        const auto end = std::to_chars(whole, whole + sizeof whole, static_cast<long long>(v)).ptr;
        return std::string(whole, end);
    }

    // d.dddddddddddddde±x: 15 significant digits, rounded.
    char buf[64];
    // Fourteen decimals after the first digit hide the noise of binary fractions: 0.1 + 0.2 comes
    // out as 3.00000000000000e-01 and ends as "0.3". The sign is left off here and put back below.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
    if (ec != std::errc())
        return "0";
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (IsDigit(c))
            digits += c;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a "+" before the exponent is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);

    std::string out = v < 0 ? "-" : "";
    // Plain notation covers exponents from -4 to 14: 0.00012 is written out, while 0.000012
    // becomes "1.2E-5".
    if (exponent >= 15 || exponent < -4) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent >= 0) {
        const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        // Rounding can leave fewer digits than the whole part needs: 99999999999999.99 becomes the
        // digit 1 with exponent 14, and fourteen zeros are added back.
        if (digits.size() <= whole) {
            out += digits + std::string(whole - digits.size(), '0');
        } else {
            out += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    } else {
        // For 0.00012 the exponent is -4, so three zeros go between the point and the digits 12.
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return out;
}

} // namespace varno::interp
