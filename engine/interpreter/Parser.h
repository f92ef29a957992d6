#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/interpreter/NameTable.h"

// The arithmetic evaluator behind the script's numeric variables: an
// expression is compiled once into a chain of operations on double cells and
// the chain is evaluated on demand. Variables are bound by reference, so a
// compiled chain always reads their current values.
namespace varno::interp {

// Compile errors.
class EMathParserError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
class ESyntaxError : public EMathParserError {
  public:
    using EMathParserError::EMathParserError;
};
class EExpressionHasBlanks : public EMathParserError {
  public:
    EExpressionHasBlanks() : EMathParserError("Expression has blanks") {}
};
class EExpressionTooComplex : public EMathParserError {
  public:
    EExpressionTooComplex() : EMathParserError("Expression is too complex") {}
};
class ETooManyNestings : public EMathParserError {
  public:
    ETooManyNestings() : EMathParserError("Expression contains too many nestings") {}
};
class EMissMatchingBracket : public EMathParserError {
  public:
    EMissMatchingBracket() : EMathParserError("Missing brackets in expression") {}
};
// The message is the refused name itself.
class EBadName : public EMathParserError {
  public:
    using EMathParserError::EMathParserError;
};
class EParserInternalError : public EMathParserError {
  public:
    EParserInternalError() : EMathParserError("TParser internal error") {}
};

// Evaluation errors, with the run-time's arithmetic messages.
class EMathError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using TParserExceptionEvent = std::function<void(const EMathParserError&)>;
using TOneParamFunction = double (*)(double);
using TTwoParamFunction = double (*)(double, double);

// The functions an expression may call, by upper-case name. An evaluator
// reads its table and never changes it, so one table built once serves every
// evaluator of a kind.
class TFunctionTable {
  public:
    // Throws std::invalid_argument for a name already in the table.
    void AddFunctionOneParam(const std::string& name, TOneParamFunction routine);
    void AddFunctionTwoParam(const std::string& name, TTwoParamFunction routine);
    // nullptr for a name that has no function.
    TOneParamFunction FindOneParam(std::string_view name) const;
    TTwoParamFunction FindTwoParam(std::string_view name) const;

  private:
    std::map<std::string, TOneParamFunction, std::less<>> m_one;
    std::map<std::string, TTwoParamFunction, std::less<>> m_two;
};

class TCustomParser {
  public:
    TCustomParser() = default;
    virtual ~TCustomParser() = default;
    // The chain points into this object's cells: no copies.
    TCustomParser(const TCustomParser&) = delete;
    TCustomParser& operator=(const TCustomParser&) = delete;

    const std::string& Expression() const { return m_expression; }
    // Compiles the text. A compile error goes to OnParserError when it is set
    // (and is not thrown); either way no chain is left and Value() gives 0.
    void SetExpression(const std::string& text);
    // Evaluates the compiled chain; 0 when there is none. Throws EMathError.
    double Value();
    // True after a failed compile, false after a good one.
    bool ParserError() const { return m_parserError; }

    // True: numbers are read with "." whatever the locale; false: with the
    // locale's decimal separator.
    bool PascalNumberformat() const { return m_pascalNumberformat; }
    void SetPascalNumberformat(bool on) { m_pascalNumberformat = on; }

    TParserExceptionEvent OnParserError;

    // Creates the cell when the name is new; a new name must be an identifier
    // (EBadName otherwise). Names are case-insensitive.
    void SetVariable(std::string_view name, double value);
    // 0 for a name that has no cell.
    double GetVariable(std::string_view name) const;
    // The name's cell; nullptr for a name that has none.
    const double* FindVariable(std::string_view name) const;
    // Calls visit(name, value) for every name that has a cell.
    template <class Visit>
    void ForEachVariable(Visit&& visit) {
        m_variables.forEach([&](std::string_view name, double* cell) { visit(name, *cell); });
    }
    // Asked when an expression names a variable that has no cell: a value
    // gives the name a cell holding it, nullopt leaves the name unknown.
    std::function<std::optional<double>(std::string_view name)> OnUnknownVariable;
    // Room for this many more names, so a long run of new names (a listing's
    // sizes) does not rebuild the table again and again.
    void ReserveVariables(std::size_t more) { m_variables.reserve(m_variables.size() + more); }

  protected:
    // Enters a cell owned by the derived class; an existing name is kept.
    void DefineVariable(const std::string& name, double* cell);
    // The functions expressions may call; the table must outlive the
    // evaluator. Without one, an expression calls no function.
    void SetFunctions(const TFunctionTable& table) { m_functions = &table; }

  private:
    friend class TExpressionCompiler;

    struct TOperationRecord {
        int Code = 0; // 0: a lone leaf, Dest is the operand itself
        const double* Arg1 = nullptr;
        const double* Arg2 = nullptr;
        double* Dest = nullptr;
        TOneParamFunction Func1 = nullptr;
        TTwoParamFunction Func2 = nullptr;
    };

    void Compile(const std::string& text);
    void FreeChain();
    const std::vector<TOperationRecord>& Chain() const { return m_current ? m_current->chain : m_chain; }

    // Each text compiled before is laid out once: a script computes the same
    // few expressions again and again. A chain reads its variables through
    // their cells and a name never loses its cell, so a text compiles to the
    // same chain for as long as no name has been added since and no name it
    // holds was asked of OnUnknownVariable in vain.
    struct TCompiled {
        std::vector<TOperationRecord> chain;
        std::deque<double> cells;
        std::size_t names = 0;  // m_namesAdded when it was compiled
    };
    static constexpr std::size_t kMaxCompiled = 256;
    std::unordered_map<std::string, std::unique_ptr<TCompiled>> m_compiled;
    const TCompiled* m_current = nullptr;  // the chain of a text compiled before
    bool m_askedInVain = false;
    std::size_t m_namesAdded = 0;  // names given a cell so far

    std::string m_expression;
    bool m_pascalNumberformat = true;
    bool m_parserError = false;

    BasicNameTable<double*> m_variables;
    std::deque<double> m_ownCells; // cells of names created by SetVariable
    const TFunctionTable* m_functions = nullptr;

    std::vector<TOperationRecord> m_chain; // deepest level first
    std::deque<double> m_chainCells;       // constants and intermediate results
};

// The evaluator of the script engine: the fixed cells A B C D E X Y T and the
// standard functions.
class TParser : public TCustomParser {
  public:
    TParser();

    double A() const { return m_cells[0]; }
    double B() const { return m_cells[1]; }
    double C() const { return m_cells[2]; }
    double D() const { return m_cells[3]; }
    double E() const { return m_cells[4]; }
    double X() const { return m_cells[5]; }
    double Y() const { return m_cells[6]; }
    double T() const { return m_cells[7]; }
    void SetA(double v) { m_cells[0] = v; }
    void SetB(double v) { m_cells[1] = v; }
    void SetC(double v) { m_cells[2] = v; }
    void SetD(double v) { m_cells[3] = v; }
    void SetE(double v) { m_cells[4] = v; }
    void SetX(double v) { m_cells[5] = v; }
    void SetY(double v) { m_cells[6] = v; }
    void SetT(double v) { m_cells[7] = v; }

  private:
    std::array<double, 8> m_cells{};
};

// The text without blanks: the evaluator refuses them.
std::string RemoveBlanks(const std::string& text);

// Shortest general form, up to 15 significant digits, "." as decimal point,
// whole numbers without one; exponents as "1E20" and "1E-5".
std::string FormatNumber(double v);

} // namespace varno::interp
