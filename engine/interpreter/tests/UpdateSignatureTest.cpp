// The bureau's signature of an update package: the key and signature texts
// as openssl writes them, and which packages verify.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/interpreter/UpdateSignature.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/UpdateSigning.h"

using namespace varno::interp;
using varno::fixtures::TempDir;
using varno::fixtures::TestSigningKey;
namespace fs = std::filesystem;

namespace {

std::string decoded(const char* text) {
    const auto bytes = DecodeBase64(text, 64);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(refused)");
}

TEST(UpdateSignature, Base64IsReadStrictly) {
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWFu\r\n", "Man"},
        {" TW\r\nFu TQ==\n", "ManM"},
        {"TWF", "(refused)"},       // cut short
        {"TQ=", "(refused)"},       // padding cut short
        {"T===", "(refused)"},
        {"=TWF", "(refused)"},
        {"TQ==TWFu", "(refused)"},  // data after the padding
        {"TW=u", "(refused)"},
        {"TWF*", "(refused)"},
        {"TWFu-_", "(refused)"},    // the URL alphabet is not taken
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.bytes) << c.text;
    EXPECT_FALSE(DecodeBase64("TWFuTWFu", 5));  // over the bound
}

TEST(UpdateSignature, APackageVerifiesOnlyWithItsOwnKeyAndSignature) {
    TempDir dir("varno-sig");
    const TestSigningKey bureau, other;
    const std::string bytes = "PK\x03\x04 a package of the bureau";
    const fs::path package = dir.write("GUI.ZIP", bytes);
    const std::string good = bureau.sign64(bytes);
    std::string damaged = good;
    damaged[5] = damaged[5] == 'A' ? 'B' : 'A';
    const struct {
        const char* what;
        std::string key;
        const char* sig;  // nullptr: no signature file
        std::string sigText;
        SignatureCheck result;
    } cases[] = {
        {"DER key, signature with a line end", bureau.publicKeyDer64(), "s", good + "\n", SignatureCheck::Good},
        {"raw key, signature without a line end", bureau.publicKeyRaw64(), "s", good, SignatureCheck::Good},
        {"CR LF after the signature", bureau.publicKeyDer64() + "\r\n", "s", good + "\r\n", SignatureCheck::Good},
        {"no signature file", bureau.publicKeyDer64(), nullptr, "", SignatureCheck::NoSignature},
        {"signed by another key", bureau.publicKeyDer64(), "s", other.sign64(bytes), SignatureCheck::Bad},
        {"damaged signature", bureau.publicKeyDer64(), "s", damaged, SignatureCheck::Bad},
        {"signature cut short", bureau.publicKeyDer64(), "s", good.substr(0, 40), SignatureCheck::Bad},
        {"empty signature file", bureau.publicKeyDer64(), "s", "", SignatureCheck::Bad},
        {"a hash in place of a signature", bureau.publicKeyDer64(), "s",
         "0000000000000000000000000000000000000000000000000000000000000000  GUI.ZIP\n", SignatureCheck::Bad},
        {"no key", "", "s", good, SignatureCheck::NoKey},
        {"a key that is none", "bm90IGEga2V5", "s", good, SignatureCheck::NoKey},
    };
    for (const auto& c : cases) {
        fs::remove(dir.file("GUI.ZIP.SIG"));
        if (c.sig) dir.write("GUI.ZIP.SIG", c.sigText);
        std::string reason;
        EXPECT_EQ(CheckPackageSignature(package.string(), dir.file("GUI.ZIP.SIG").string(), c.key, reason), c.result)
            << c.what << ": " << reason;
        EXPECT_EQ(reason.empty(), c.result == SignatureCheck::Good) << c.what;
    }
    // One byte of the package changed after signing.
    dir.write("GUI.ZIP.SIG", good);
    dir.write("GUI.ZIP", bytes + "x");
    std::string reason;
    EXPECT_EQ(CheckPackageSignature(package.string(), dir.file("GUI.ZIP.SIG").string(), bureau.publicKeyDer64(), reason),
              SignatureCheck::Bad);
}

// The bureau signs with the openssl command the README names; what it
// writes is what the engine reads.
TEST(UpdateSignature, TheOpensslCommandsOfTheReadmeMakeAVerifyingPair) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
    TempDir dir("varno-sig-openssl");
    dir.write("GUI.ZIP", std::string(70000, 'z') + "end");
    const std::string d = dir.path().string();
    const std::string script =
        "cd '" + d + "' && openssl genpkey -algorithm ed25519 -out bureau.pem 2>/dev/null && "
        "openssl pkey -in bureau.pem -pubout -outform DER | openssl base64 -A > key.txt && "
        "openssl pkeyutl -sign -rawin -inkey bureau.pem -in GUI.ZIP | openssl base64 -A > GUI.ZIP.SIG";
    ASSERT_EQ(std::system(script.c_str()), 0);
    std::string reason;
    EXPECT_EQ(CheckPackageSignature(dir.file("GUI.ZIP").string(), dir.file("GUI.ZIP.SIG").string(),
                                    dir.read("key.txt"), reason),
              SignatureCheck::Good)
        << reason;
}

}  // namespace
