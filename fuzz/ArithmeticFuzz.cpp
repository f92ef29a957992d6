// The arithmetic evaluator: the input is one expression, compiled and
// evaluated with the script engine's cells set to a few values.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/interpreter/Parser.h"

using namespace varno::interp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TParser parser;
    parser.OnParserError = [](const EMathParserError&) {};
    parser.SetA(3);
    parser.SetB(-2.5);
    parser.SetX(0);
    parser.SetY(1e300);
    parser.SetPascalNumberformat(size % 2 == 0);
    try {
        parser.SetExpression(text);
        volatile double value = parser.Value();
        (void)value;
    } catch (const EMathError&) {
    } catch (const EMathParserError&) {
    }
    return 0;
}
