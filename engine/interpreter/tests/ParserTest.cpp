/*
 * Exercises the expression parser in its two phases: SetExpression compiles a text and reports
 * syntax errors and exceeded limits, then Value runs the compiled chain, reads the variables and
 * reports arithmetic errors. The small helpers build a new TParser for each text, so table rows
 * cannot influence one another; tests about variables, callbacks and recovery keep one parser on
 * purpose. Error messages are compared whole, including their carriage returns. The decimal
 * separator test changes the process locale and LOCPATH and must reset both before it ends.
 * RemoveBlanks and FormatNumber are checked on their own at the end.
 */
#include "engine/interpreter/Parser.h"
#include "tests/fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace varno::interp;

namespace {

struct ValueCase {
    const char* expression;
    double expected;
};

const double kPi = 3.14159265358979323846;

// Nothing is caught here, so an expression that fails to compile or to evaluate fails the calling
// test with its exception.
double Evaluate(const std::string& expression) {
    TParser p;
    p.SetExpression(expression);
    return p.Value();
}

// "1+1+...+1" with `terms` terms.
std::string SumOfOnes(int terms) {
    std::string s = "1";
    // Starts at 1 because the first term is already in place: three terms give "1+1+1", with two
    // operators.
    for (int i = 1; i < terms; ++i)
        s += "+1";
    return s;
}

// A balanced product tree: 2^depth leaves "2", bracketed pairs joined by "*".
std::string ProductTree(int depth) {
    // Depth 1 gives "(2)*(2)". Depth 6 has 64 leaves and 32 innermost products, and depth 7
    // doubles that to 64 products, past the parser's limit.
    if (depth == 0)
        return "2";
    const std::string half = ProductTree(depth - 1);
    return "(" + half + ")*(" + half + ")";
}

// Compiles without evaluating and catches the common base type, so the message of any compile
// error can be compared. The fallback text makes a wrongly accepted expression show up as a
// mismatch.
std::string ParseError(const std::string& expression) {
    TParser p;
    try {
        p.SetExpression(expression);
    } catch (const EMathParserError& e) {
        return e.what();
    }
    return "<no error>";
}

std::string EvaluationError(const std::string& expression) {
    TParser p;
    // Kept outside the try block, so that a compile error cannot pass for an evaluation error.
    p.SetExpression(expression);
    try {
        p.Value();
    } catch (const EMathError& e) {
        return e.what();
    }
    return "<no error>";
}

} // namespace

TEST(ParserTest, ValuesOfExpressions) {
    // DIV binds tighter than "*": "3*5DIV2" is 3 times 2, so 6, where left to right would give 7.
    // DIV and MOD drop the fractions of their operands, so 7.9 MOD 3 is 7 MOD 3, and they truncate
    // toward zero, so -7 gives -3 and -1. A leading minus applies after the power, hence -4 for
    // "-2^2". Sine and cosine of a huge argument are expected to be 0.
    const ValueCase cases[] = {
        // precedence and associativity
        {"2+3*4", 14},
        {"(2+3)*4", 20},
        {"10-4-3", 3},
        {"8-2-1-1", 4},
        {"1-2+3", 2},
        {"16/4/2", 2},
        {"2*3+4*5", 26},
        {"100-10*2", 80},
        {"12/3*2", 8},
        {"2*3^2", 18},
        {"2^3", 8},
        {"2^(3^2)", 512},
        {"-2^2", -4},
        {"-2^2*3", -12},
        {"-(2+3)", -5},
        {"-3*2", -6},
        {"2+-3", -1},
        {"5--2", 7},
        {"((7))", 7},
        {"(1+2)*(3+4)", 21},
        // whole-number quotient and remainder
        {"7MOD3", 1},
        {"7DIV2", 3},
        {"-7DIV2", -3},
        {"-7MOD3", -1},
        {"7.9MOD3", 1},
        {"10DIV-3", -3},
        {"3*5DIV2", 6},
        {"7MOD3DIV2", 0},
        // numbers
        {"1.5", 1.5},
        {".5", 0.5},
        {"1E3", 1000},
        {"1E+3+1", 1001},
        {"2*1E-1", 0.2},
        {"-2.5E2", -250},
        {"PI", kPi},
        {"-PI", -kPi},
        {"2*PI", 2 * kPi},
        {"  2+2  ", 4},
        // powers by kind of exponent
        {"2^4", 16},
        {"2^10", 1024},
        {"2^-1", 0.5},
        {"(-8)^3", -512},
        {"4^0.5", 2},
        {"(-2)^2", 4},
        // functions
        {"SQRT(16)+MAX(2,5)", 9},
        {"sqrt(16)", 4},
        {"LOGN(2,8)", 3},
        {"CEIL(-1.5)", -1},
        {"FLOOR(-1.5)", -2},
        {"CEIL(1.5)", 2},
        {"FLOOR(1.5)", 1},
        {"CEIL(2)", 2},
        {"FLOOR(-2)", -2},
        {"MIN(3,-1)", -1},
        {"MAX(MAX(1,2),MIN(5,4))", 4},
        {"POWER(2,0.5)", std::sqrt(2.0)},
        {"INTPOWER(2,3.9)", 8},
        {"ABS(-3)", 3},
        {"SQR(3)", 9},
        {"TRUNC(-2.7)", -2},
        {"INT(2.7)", 2},
        {"HEAV(0)", 1},
        {"HEAV(-1)", 0},
        {"SIGN(-5)", -1},
        {"SIGN(0)", 0},
        {"ZERO(0)", 0},
        {"ZERO(2)", 1},
        {"EXP(0)", 1},
        {"LN(1)", 0},
        {"LOG10(1000)", 3},
        {"LOG2(8)", 3},
        {"SIN(0)", 0},
        {"COS(0)", 1},
        {"SIN(1E30)", 0},
        {"COS(1E30)", 0},
        {"TAN(0)", 0},
        {"COTAN(PI/4)", 1},
        {"SINH(0)", 0},
        {"COSH(0)", 1},
        {"ARCTAN(1)*4", kPi},
        {"PH(0)", 0},
        {"ARG(-1)", kPi},
        {"ARG(2)", 0},
        {"RND(0)", 0},
        {"-SIN(0)+1", 1},
        {"2^SQR(2)", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        const double got = Evaluate(c.expression);
        // The tolerance is relative above 1 and absolute below it. For 512 it is 5.12e-10, while
        // for an expected 0 it stays at 1e-12 instead of demanding an exact zero.
        EXPECT_NEAR(got, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)));
    }
}

TEST(ParserTest, RandomStaysInItsRange) {
    TParser p;
    // The argument of RANDOM does not widen its range: with 7 the values still stay below 1. RND
    // below does scale, up to but excluding its argument.
    p.SetExpression("RANDOM(7)");
    for (int i = 0; i < 100; ++i) {
        const double v = p.Value();
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 1.0);
    }
    p.SetExpression("RND(10)");
    for (int i = 0; i < 100; ++i) {
        const double v = p.Value();
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 10.0);
    }
}

TEST(ParserTest, RefusedExpressions) {
    const struct {
        // Owned strings, because SumOfOnes and ProductTree return temporaries that a plain pointer
        // would outlive.
        std::string expression;
        std::string message;
    } cases[] = {
        {"2^3^2", "Error parsing expression:\r2^3\r2"},
        {"X+Q", "Error parsing expression:\rX\rQ"},
        {"Q", "Error parsing expression:\rQ"},
        {"UNKNOWN*2", "Error parsing expression:\rUNKNOWN\r2"},
        {"FOO(1)", "Error parsing expression:\rFOO(1)"},
        {"MAX(1)", "Error parsing expression:\rMAX(1)"},
        {"SIN(1,2)", "Error parsing expression:\rSIN(1,2)"},
        {"--2", "Error parsing expression:\r-\r2"},
        {"X+-Y", "Error parsing expression:\rX+\rY"},
        {"2^-X", "Error parsing expression:\r2\r-X"},
        {"2*", "Error parsing expression:\r2\r"},
        {"()", "Error parsing expression:\r"},
        {")2+3(", "Error parsing expression:\r)2+3("},
        {"1E400", "Error parsing expression:\r1E400"},
        {"1..5", "Error parsing expression:\r1..5"},
        {"2 + 3", "Expression has blanks"},
        {"2\t+3", "Expression has blanks"},
        {"(2+3", "Missing brackets in expression"},
        {"2+3)", "Missing brackets in expression"},
        {SumOfOnes(22), "Expression contains too many nestings"},
        {ProductTree(7), "Expression is too complex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(ParseError(c.expression), c.message);
    }
}

TEST(ParserTest, NestingAndComplexityLimits) {
    // Twenty plus signs are the most a flat sum may have; the 22-term sum in the refused cases is
    // one too many.
    EXPECT_EQ(Evaluate(SumOfOnes(21)), 21);
    // 64 leaves: 32 operations on the deepest level, within the limit of 50.
    EXPECT_EQ(Evaluate(ProductTree(6)), std::ldexp(1.0, 64));
    // Brackets alone are no nesting.
    EXPECT_EQ(Evaluate(std::string(5000, '(') + "1" + std::string(5000, ')')), 1);
}

TEST(ParserTest, HugeMalformedTextsFailQuickly) {
    // Four long texts are built from these pieces. Two have the unknown name Q at the far end, and
    // the negations have balanced brackets, so a simple bracket count cannot reject them. The sum
    // ending in "1" has valid terms throughout and must fail for its length alone.
    std::string sum;
    for (int i = 0; i < 3000; ++i)
        sum += "X+";
    std::string negations;
    for (int i = 0; i < 3000; ++i)
        negations += "-(";
    negations += "1" + std::string(3000, ')');
    std::string products;
    for (int i = 0; i < 2000; ++i)
        products += "2*X/";

    for (const std::string& text : {sum + "Q", negations, products + "Q", sum + "1"}) {
        // A steady clock is not affected by changes of the system time. The wide bound is meant to
        // catch runaway parsing, not to measure speed.
        const auto start = std::chrono::steady_clock::now();
        TParser p;
        EXPECT_THROW(p.SetExpression(text), EMathParserError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST(ParserTest, CompileErrorTypes) {
    // The same parser is used after each failure, so a refused text must not keep the next one
    // from being compiled and judged by itself.
    TParser p;
    EXPECT_THROW(p.SetExpression("2^3^2"), ESyntaxError);
    EXPECT_THROW(p.SetExpression("1 +1"), EExpressionHasBlanks);
    EXPECT_THROW(p.SetExpression("(1"), EMissMatchingBracket);
    EXPECT_THROW(p.SetExpression(SumOfOnes(22)), ETooManyNestings);
    EXPECT_THROW(p.SetExpression(ProductTree(7)), EExpressionTooComplex);
}

TEST(ParserTest, VariablesAreReadWhenEvaluated) {
    TParser p;
    // Names ignore case, so "count", "COUNT" and "Count" are one variable. The second Value call
    // gives 5+1 without a new compile, because the chain refers to the variable and not to the
    // value it had.
    p.SetVariable("count", 1);
    p.SetExpression("COUNT+1");
    EXPECT_EQ(p.Value(), 2);
    p.SetVariable("Count", 5);
    EXPECT_EQ(p.Value(), 6);

    // Cells created after the compile must not move the ones it bound.
    p.SetExpression("COUNT*X-Y");
    for (int i = 0; i < 2000; ++i)
        p.SetVariable("V" + std::to_string(i), i);
    // SetVariable and the letter setters reach the same cells. COUNT is still 5, so the result is
    // 5*3-1 = 14.
    p.SetVariable("X", 3);
    p.SetY(1);
    EXPECT_EQ(p.Value(), 14);
    EXPECT_EQ(p.X(), 3);
    EXPECT_EQ(p.GetVariable("v1999"), 1999);
}

// A text set again is the same expression of the values and names there are
// now: the values of the moment, a name given since, a listing's size the
// variables could not give before, and an error each time it is one.
TEST(ParserTest, ATextSetAgainIsCompiledForTheNamesOfNow) {
    TParser p;
    std::vector<std::string> messages;
    // With a callback in place a compile error is reported instead of thrown, which the plain
    // SetExpression calls on a bad text below depend on.
    p.OnParserError = [&](const EMathParserError& e) { messages.push_back(e.what()); };
    p.SetVariable("count", 1);
    p.SetExpression("COUNT+1");
    EXPECT_EQ(p.Value(), 2);
    p.SetVariable("count", 5);
    p.SetExpression("count+1");
    EXPECT_EQ(p.Value(), 6);
    p.SetExpression("2*3");
    EXPECT_EQ(p.Value(), 6);
    p.SetExpression("COUNT+1");
    EXPECT_EQ(p.Value(), 6);

    // Without a name of its own, "ADIVB" is A DIV B; with one, that name.
    p.SetA(7);
    p.SetB(2);
    p.SetExpression("ADIVB");
    EXPECT_EQ(p.Value(), 3);
    // A whole name takes precedence over a reading with an operator inside it. The first result
    // was 7 DIV 2 = 3; reusing that chain for the same text would miss the new variable and give 3
    // again.
    p.SetVariable("ADIVB", 10);
    p.SetExpression("ADIVB");
    EXPECT_EQ(p.Value(), 10);

    // A name the variables could not give the first time, given later.
    std::optional<double> listed;
    // The lambda holds listed by reference, so the later assignment changes its answer. While it
    // returns nothing, "CDIVD" is read as 9 DIV 4 = 2.
    p.OnUnknownVariable = [&](std::string_view name) -> std::optional<double> {
        return name == "CDIVD" ? listed : std::nullopt;
    };
    p.SetC(9);
    p.SetD(4);
    p.SetExpression("CDIVD");
    EXPECT_EQ(p.Value(), 2);
    listed = 42;
    p.SetExpression("CDIVD");
    EXPECT_EQ(p.Value(), 42);

    // The second round sets the very text that has just failed. It must be reported again, which
    // is why two messages are expected.
    for (int i = 0; i < 2; ++i) {
        p.SetExpression("2^3^2");
        EXPECT_TRUE(p.ParserError());
        EXPECT_EQ(p.Value(), 0);
    }
    EXPECT_EQ(messages.size(), 2u);
}

TEST(ParserTest, FixedCellsAndNames) {
    TParser p;
    // These eight letters exist in a new parser and start at 0, so expressions may use them before
    // they are set.
    for (const char* letter : {"A", "B", "C", "D", "E", "X", "Y", "T"}) {
        SCOPED_TRACE(letter);
        EXPECT_EQ(p.GetVariable(letter), 0);
        p.SetExpression(letter);
        EXPECT_EQ(p.Value(), 0);
    }
    p.SetVariable("a", 2);
    EXPECT_EQ(p.A(), 2);
    p.SetT(7);
    EXPECT_EQ(p.GetVariable("t"), 7);
    p.SetExpression("A*T+E");
    EXPECT_EQ(p.Value(), 14);

    // Reading a name that was not set gives 0 here, although using an unknown name in an
    // expression is a compile error.
    EXPECT_EQ(p.GetVariable("NEVERSET"), 0);
    p.SetVariable("_my_Var2", 4);
    EXPECT_EQ(p.GetVariable("_MY_VAR2"), 4);

    // A name may not be empty, start with a digit or contain a sign, blank or dot. The exception's
    // text is the rejected name with nothing added.
    for (const char* bad : {"1ABC", "", "MY-VAR", "A B", "X.Y"}) {
        SCOPED_TRACE(bad);
        try {
            p.SetVariable(bad, 1);
            // Without this line a name that is wrongly accepted would pass unnoticed.
            ADD_FAILURE() << "no EBadName";
        } catch (const EBadName& e) {
            EXPECT_EQ(std::string(e.what()), bad);
        }
    }
}

TEST(ParserTest, ErrorCallbackInsteadOfThrow) {
    TParser p;
    std::vector<std::string> messages;
    p.OnParserError = [&](const EMathParserError& e) { messages.push_back(e.what()); };

    p.SetExpression("2+2");
    EXPECT_EQ(p.Value(), 4);
    EXPECT_FALSE(p.ParserError());

    EXPECT_NO_THROW(p.SetExpression("2^3^2"));
    EXPECT_TRUE(p.ParserError());
    EXPECT_EQ(p.Value(), 0); // the earlier chain is gone
    EXPECT_NO_THROW(p.SetExpression(SumOfOnes(22)));
    // Stops the test when the count is wrong, since the lines below index into the vector.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Error parsing expression:\r2^3\r2");
    EXPECT_EQ(messages[1], "Expression contains too many nestings");

    p.SetExpression("3");
    EXPECT_FALSE(p.ParserError());
    EXPECT_EQ(p.Value(), 3);

    // An empty text leaves no chain and is no error.
    p.SetExpression("");
    EXPECT_FALSE(p.ParserError());
    EXPECT_EQ(p.Value(), 0);
    EXPECT_EQ(messages.size(), 2u);

    // Evaluation errors are not compile errors: they are thrown.
    p.SetExpression("1/X");
    EXPECT_THROW(p.Value(), EMathError);
    EXPECT_EQ(messages.size(), 2u);
}

TEST(ParserTest, FailedCompileWithoutCallbackLeavesNoChain) {
    TParser p;
    p.SetExpression("5");
    // After the throw the parser is in a defined state: the error flag is set, the chain for "5"
    // is gone so Value gives 0, and Expression returns the refused text.
    EXPECT_THROW(p.SetExpression("5+"), ESyntaxError);
    EXPECT_TRUE(p.ParserError());
    EXPECT_EQ(p.Value(), 0);
    EXPECT_EQ(p.Expression(), "5+");
}

TEST(ParserTest, EvaluationErrors) {
    // The wording tells the cases apart. "/" reports a floating point division, while DIV and MOD
    // report a whole-number one, also for 0.5, which truncates to 0. 0/0 counts as an invalid
    // operation, and so does 1E30 DIV 2, whose operand does not fit 64 bits.
    const struct {
        const char* expression;
        const char* message;
    } cases[] = {
        {"1/0", "Floating point division by zero"},
        {"1/X", "Floating point division by zero"},
        {"LN(0)", "Floating point division by zero"},
        {"COTAN(0)", "Floating point division by zero"},
        {"0^-1", "Floating point division by zero"},
        {"7DIV0", "Division by zero"},
        {"7MOD0", "Division by zero"},
        {"7DIV0.5", "Division by zero"},
        {"SQRT(-1)", "Invalid floating point operation"},
        {"LN(-1)", "Invalid floating point operation"},
        {"LOG10(-1)", "Invalid floating point operation"},
        {"0/0", "Invalid floating point operation"},
        {"(-8)^(1/3)", "Invalid floating point operation"},
        {"1E30DIV2", "Invalid floating point operation"},
        {"EXP(1000)", "Floating point overflow"},
        {"1E300*1E300", "Floating point overflow"},
        {"10^400", "Floating point overflow"},
        {"SQR(1E200)", "Floating point overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(EvaluationError(c.expression), c.message);
    }
}

TEST(ParserTest, EvaluationRecoversAfterError) {
    TParser p;
    p.SetExpression("10/X");
    EXPECT_THROW(p.Value(), EMathError);
    // The failed evaluation leaves the chain intact, so a new X is enough: 10/4 = 2.5 without
    // another SetExpression.
    p.SetX(4);
    EXPECT_EQ(p.Value(), 2.5);
    // Extreme but valid whole-number quotients.
    p.SetExpression("-9223372036854775808DIV-1");
    EXPECT_EQ(p.Value(), 9223372036854775808.0);
    p.SetExpression("-9223372036854775808MOD-1");
    EXPECT_EQ(p.Value(), 0);
}

TEST(ParserTest, DecimalSeparatorOfTheLocale) {
    TParser p;
    // Switches from the fixed "." to the decimal separator of the current locale.
    p.SetPascalNumberformat(false);
    p.SetExpression("1.5");
    EXPECT_EQ(p.Value(), 1.5); // the C locale's separator is "."

    auto useCommaLocale = [] {
        // A name that is not installed leaves the locale as it was and the next is tried. The one
        // that succeeds stays in force for the checks below.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point[0] == ',')
                return true;
        return false;
    };
    // Few build machines have one installed: make one when localedef can.
    varno::fixtures::TempDir dir("varno-locale");
    bool haveComma = useCommaLocale();
    if (!haveComma) {
        // The output carries the first name useCommaLocale tries, so that the second call can find
        // it.
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            // LOCPATH makes the C library look in the temporary folder, so it has to be set before
            // the locale is tried again.
            setenv("LOCPATH", dir.path().c_str(), 1);
            haveComma = useCommaLocale();
        }
    }
    if (!haveComma) {
        // The reset comes before the skip, because GTEST_SKIP returns from the test at once.
        std::setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
        GTEST_SKIP() << "no locale with a decimal comma";
    }
    p.SetExpression("1,5*2");
    EXPECT_EQ(p.Value(), 3);
    // With a decimal comma the first comma separates the arguments and the second belongs to the
    // number: MAX(1, 5.2) is 5.2.
    p.SetExpression("MAX(1,5,2)");
    EXPECT_EQ(p.Value(), 5.2);
    EXPECT_THROW(p.SetExpression("1.5"), ESyntaxError);

    // A new parser reads "." as the decimal separator even while the process locale uses a comma.
    TParser pascal;
    pascal.SetExpression("1.5");
    EXPECT_EQ(pascal.Value(), 1.5);
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}

TEST(ParserTest, RemoveBlanks) {
    EXPECT_EQ(RemoveBlanks(" 1 + 2 \t* X "), "1+2*X");
    EXPECT_EQ(RemoveBlanks(""), "");
    TParser p;
    // With its blanks the text would be refused; without them, "7MOD3" is still read as 7 MOD 3.
    p.SetExpression(RemoveBlanks("7 MOD 3"));
    EXPECT_EQ(p.Value(), 1);
}

TEST(ParserTest, FormatNumber) {
    // Numbers get at most 15 significant digits, which turns 0.1+0.2 into "0.3". The exponent form
    // starts at 1E15 and for small values shows at 1E-5, while 0.0001 is still written out.
    // Rounding comes before that choice, so 9.999999999999999e14 becomes "1E15". Negative zero
    // loses its sign.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {3, "3"},
        {2.5, "2.5"},
        {0.1 + 0.2, "0.3"},
        {1e20, "1E20"},
        {-0.5, "-0.5"},
        {1234567890123456.0, "1.23456789012346E15"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {-1e15, "-1E15"},
        {1e14, "100000000000000"},
        {0, "0"},
        {-0.0, "0"},
        {100, "100"},
        {-42, "-42"},
        {12345.678, "12345.678"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {9.999999999999999e14, "1E15"},
        {1.7976931348623157e308, "1.79769313486232E308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatNumber(c.value), c.text);
    }
}
