// The bureau's update signature: UpdateKey's text and the text of a .SIG
// file (a signed statement, or a bare signature) as they come from
// BUREAU.INI and the server. The input is a key text,
// a NUL byte, a signature text, a NUL byte and the package's bytes (missing
// parts are empty); the key and the signature are parsed and, where both
// parse, the package is verified.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/interpreter/UpdateSignature.h"

using namespace varno::interp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto next = [&text]() {
        const std::size_t nul = text.find('\0');
        const std::string_view part = text.substr(0, nul);
        text = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
        return part;
    };
    const std::string_view keyText = next();
    const std::string_view sigText = next();
    const std::string_view package = text;

    (void)DecodeBase64(keyText, 64);
    const auto key = ParseUpdateKey(keyText);
    const auto signature = ParseSignatureFile(sigText);
    if (const auto statement = ParseStatementFile(sigText); key && statement) {
        volatile bool good = VerifySignature(*key, statement->signature,
                                             reinterpret_cast<const std::uint8_t*>(statement->line.data()),
                                             statement->line.size());
        (void)good;
    }
    if (key && signature) {
        volatile bool good = VerifySignature(*key, *signature, reinterpret_cast<const std::uint8_t*>(package.data()),
                                             package.size());
        (void)good;
    }
    return 0;
}
