// The bureau's signed statement of an update package: the key and signature
// texts as openssl writes them, and which packages pass.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Checks the strict Base64 reader and then CheckPackage, which compares a package with its signed
// statement and hands back a descriptor of a private copy. The signature file holds a line with
// kind, version and SHA-256 of the package, then a line with the Base64 signature of that first
// line without its line end. Most tests go through check(), which adds .SIG to the package path,
// calls CheckPackage and reads the copy back. The folder's mode counts too, so tests expecting a
// good result first close the folder to writing by others. This helper turns a refusal into a
// marker text, which keeps it apart from an empty result.
std::string decoded(const char* text) {
    const auto bytes = DecodeBase64(text, 64);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(refused)");
}

TEST(UpdateSignature, Base64IsReadStrictly) {
    // Spaces and line ends are skipped wherever they stand, even inside a group of four, as in "
    // TW\r\nFu TQ==\n". Anything else outside the alphabet, a group that is not complete, or data
    // after padding refuses the whole text.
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
    // Eight characters decode to six bytes, one more than the five allowed; the text is refused,
    // not cut.
    EXPECT_FALSE(DecodeBase64("TWFuTWFu", 5));  // over the bound
}

// The result and, when good, a private copy holding the package's bytes.
struct Checked {
    SignatureCheck result;
    std::string reason;
    std::string copy;  // the bytes of the private copy
    bool copyPrivate = false;
};
Checked check(const fs::path& package, const std::string& key, const PackageAsked& asked) {
    Checked c;
    // Stays -1 unless CheckPackage hands out a copy. From then on the descriptor belongs to the
    // caller, who must close it.
    int fd = -1;
    c.result = CheckPackage(package.string(), package.string() + ".SIG", key, asked, c.reason, fd);
    if (fd >= 0) {
        struct stat st {};
        ::fstat(fd, &st);
        // A link count of 0 means the file has no name in any folder, so it cannot be opened by a
        // path, and it is gone once the descriptor is closed. Mode 0600 leaves out group and
        // others.
        c.copyPrivate = (st.st_mode & 0777) == 0600 && st.st_nlink == 0;
        ::lseek(fd, 0, SEEK_SET);
        // The copy is read from its start after the lseek, in pieces, until read returns 0 at the
        // end or -1 on an error.
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) c.copy.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    }
    return c;
}

TEST(UpdateSignature, AStatementBindsKindVersionAndBytes) {
    TempDir dir("varno-sig");
    // Without this a loose umask could leave the folder writable by others, and the cases would
    // end in OpenFolder.
    fs::permissions(dir.path(), fs::perms::owner_all);
    const TestSigningKey bureau, other;
    // The blank after \x04 ends the escape. A hex escape takes in all hex digits that follow, so
    // an "a" directly behind it would become part of the number.
    const std::string bytes = "PK\x03\x04 a package of the bureau";
    const fs::path package = dir.write("GUI.ZIP", bytes);
    const std::string good = bureau.statement("GUI", "20131007", bytes);
    // The statement without its line end, which is exactly the text that is signed. The CR LF case
    // can therefore change the line ends and still pass.
    const std::string line = good.substr(0, good.find('\n'));
    std::string damaged = good;
    // Changes the fifth character of the signature. Choosing between A and B makes sure it really
    // differs and is still valid Base64, so the signature itself fails and not its decoding.
    damaged[good.find('\n') + 5] = damaged[good.find('\n') + 5] == 'A' ? 'B' : 'A';
    // Kind, version wanted and version installed. An empty installed version, as some cases use,
    // sets no lower limit.
    const PackageAsked asked{"GUI", "20131007", "20130101"};
    // In the case changed after signing, find(' ', 4) starts behind "GUI " and finds the blank
    // after the version, at 12. The new version is thus put before the old hash and signature, and
    // it is also the version asked for, so only the signature can give the change away.
    const struct {
        const char* what;
        std::string key;
        // Only null or not null matters. It tells a missing file, NoSignature, from an empty one,
        // Bad.
        const char* sig;  // nullptr: no signature file
        std::string sigText;
        PackageAsked asked;
        SignatureCheck result;
    } cases[] = {
        {"DER key", bureau.publicKeyDer64(), "s", good, asked, SignatureCheck::Good},
        {"raw key, CR LF lines", bureau.publicKeyRaw64(), "s", line + "\r\n" + bureau.sign64(line) + "\r\n", asked,
         SignatureCheck::Good},
        {"no line end after the signature", bureau.publicKeyDer64(), "s", line + "\n" + bureau.sign64(line), asked,
         SignatureCheck::Good},
        {"kind asked in lower case", bureau.publicKeyDer64(), "s", good, {"gui", "20131007", ""}, SignatureCheck::Good},
        {"the same version installed (a reinstall)", bureau.publicKeyDer64(), "s", good, {"GUI", "20131007", "20131007"},
         SignatureCheck::Good},
        {"no signature file", bureau.publicKeyDer64(), nullptr, "", asked, SignatureCheck::NoSignature},
        {"signed by another key", bureau.publicKeyDer64(), "s", other.statement("GUI", "20131007", bytes), asked,
         SignatureCheck::Bad},
        {"damaged signature", bureau.publicKeyDer64(), "s", damaged, asked, SignatureCheck::Bad},
        {"the package's bytes signed, no statement", bureau.publicKeyDer64(), "s", bureau.sign64(bytes) + "\n", asked,
         SignatureCheck::Bad},
        {"a statement of other bytes", bureau.publicKeyDer64(), "s", bureau.statement("GUI", "20131007", bytes + "x"),
         asked, SignatureCheck::Bad},
        {"statement changed after signing", bureau.publicKeyDer64(), "s",
         "GUI 20991231" + good.substr(good.find(' ', 4)), {"GUI", "20991231", ""}, SignatureCheck::Bad},
        {"empty signature file", bureau.publicKeyDer64(), "s", "", asked, SignatureCheck::Bad},
        {"a test package asked for as GUI", bureau.publicKeyDer64(), "s", bureau.statement("TST", "20131007", bytes),
         asked, SignatureCheck::OtherKind},
        {"a BRN package asked for as GUI", bureau.publicKeyDer64(), "s", bureau.statement("BRN", "20131007", bytes),
         asked, SignatureCheck::OtherKind},
        {"an older version signed", bureau.publicKeyDer64(), "s", bureau.statement("GUI", "20120101", bytes), asked,
         SignatureCheck::OtherVersion},
        {"older than the installed one", bureau.publicKeyDer64(), "s", good, {"GUI", "20131007", "20140101"},
         SignatureCheck::Older},
        {"no key", "", "s", good, asked, SignatureCheck::NoKey},
        {"a key that is none", "bm90IGEga2V5", "s", good, asked, SignatureCheck::NoKey},
    };
    for (const auto& c : cases) {
        // Removes the file of the case before, or the case without a signature file would find
        // that one.
        fs::remove(dir.file("GUI.ZIP.SIG"));
        if (c.sig) dir.write("GUI.ZIP.SIG", c.sigText);
        const Checked got = check(package, c.key, c.asked);
        EXPECT_EQ(got.result, c.result) << c.what << ": " << got.reason;
        // The reason is filled for each refusal and stays empty for a good package.
        EXPECT_EQ(got.reason.empty(), c.result == SignatureCheck::Good) << c.what;
        if (c.result == SignatureCheck::Good) {
            EXPECT_EQ(got.copy, bytes) << c.what;
            EXPECT_TRUE(got.copyPrivate) << c.what;
        }
    }
    // One byte of the package changed after signing.
    dir.write("GUI.ZIP.SIG", good);
    // The signature is still genuine, but the hash in the statement no longer fits the bytes.
    dir.write("GUI.ZIP", bytes + "x");
    EXPECT_EQ(check(package, bureau.publicKeyDer64(), asked).result, SignatureCheck::Bad);
    // No copy is left in the folder, whatever the outcome.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename() == "GUI.ZIP" || entry.path().filename() == "GUI.ZIP.SIG")
            << entry.path();
}

// The bytes checked are the bytes unpacked: a package swapped after the
// check leaves the private copy as it was checked.
TEST(UpdateSignature, ASwapAfterTheCheckDoesNotReachTheCopy) {
    TempDir dir("varno-sig-swap");
    fs::permissions(dir.path(), fs::perms::owner_all);
    const TestSigningKey bureau;
    const std::string bytes = "the signed package";
    const fs::path package = dir.write("GUI.ZIP", bytes);
    dir.write("GUI.ZIP.SIG", bureau.statement("GUI", "20131007", bytes));
    int fd = -1;
    std::string reason;
    // Must be an ASSERT: the code below uses fd, which is only known to be open after a good
    // result.
    ASSERT_EQ(CheckPackage(package.string(), package.string() + ".SIG", bureau.publicKeyDer64(),
                           {"GUI", "20131007", ""}, reason, fd),
              SignatureCheck::Good)
        << reason;
    // Overwrites the package by its path while the descriptor is open; the copy has its own bytes
    // and must not follow.
    dir.write("GUI.ZIP", "a package swapped in");
    ::lseek(fd, 0, SEEK_SET);
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A failed read gives -1, which would become a huge length if cast, so it counts as 0 and the
    // comparison fails cleanly.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), bytes);
}

// A folder others can write is no place to take a package from.
TEST(UpdateSignature, AFolderOthersCanWriteIsRefused) {
    TempDir dir("varno-sig-open");
    const TestSigningKey bureau;
    const std::string bytes = "the signed package";
    const fs::path package = dir.write("GUI.ZIP", bytes);
    dir.write("GUI.ZIP.SIG", bureau.statement("GUI", "20131007", bytes));
    // One mode lets the group write, the other lets all write with the sticky bit set, as is usual
    // for /tmp. The sticky bit limits who may delete or rename, but others could still add files,
    // so it does not excuse the folder.
    for (const fs::perms mode : {fs::perms::owner_all | fs::perms::group_all,
                                 fs::perms::owner_all | fs::perms::others_all | fs::perms::sticky_bit}) {
        fs::permissions(dir.path(), mode);
        const Checked got = check(package, bureau.publicKeyDer64(), {"GUI", "20131007", ""});
        EXPECT_EQ(got.result, SignatureCheck::OpenFolder) << got.reason;
        EXPECT_NE(got.reason.find("can be written by others"), std::string::npos) << got.reason;
    }
    // Reading and entering by others is allowed; only write permission counts. The same package
    // and signature now pass, which shows that the mode alone caused the refusals.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
    EXPECT_EQ(check(package, bureau.publicKeyDer64(), {"GUI", "20131007", ""}).result, SignatureCheck::Good);
}

// The bureau signs with the openssl commands the README names; what they
// write is what the engine reads.
TEST(UpdateSignature, TheOpensslCommandsOfTheReadmeMakeAVerifyingStatement) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
    TempDir dir("varno-sig-openssl");
    fs::permissions(dir.path(), fs::perms::owner_all);
    // 70003 bytes, so the hash has to run over more than one block of 64 KiB.
    dir.write("GUI.ZIP", std::string(70000, 'z') + "end");
    const std::string d = dir.path().string();
    // printf writes the statement without a line end, so that is what gets signed; the two echo
    // calls add the line ends in the finished file. cut keeps the 64 hex digits of the SHA-256 and
    // drops the file name that -r prints behind them. -rawin hands over the whole text, because
    // Ed25519 signs the message and not a digest made beforehand.
    const std::string script =
        "cd '" + d + "' && openssl genpkey -algorithm ed25519 -out bureau.pem 2>/dev/null && "
        "openssl pkey -in bureau.pem -pubout -outform DER | openssl base64 -A > key.txt && "
        // The README's commands, as written there.
        "printf 'GUI 20131007 %s' \"$(openssl dgst -sha256 -r GUI.ZIP | cut -c1-64)\" > GUI.ZIP.STM && "
        "openssl pkeyutl -sign -rawin -inkey bureau.pem -in GUI.ZIP.STM | openssl base64 -A > GUI.ZIP.B64 && "
        "{ cat GUI.ZIP.STM; echo; cat GUI.ZIP.B64; echo; } > GUI.ZIP.SIG";
    ASSERT_EQ(std::system(script.c_str()), 0);
    // The private key goes before the check, which needs only the public key from key.txt.
    fs::remove(dir.file("bureau.pem"));
    const Checked got = check(dir.file("GUI.ZIP"), dir.read("key.txt"), {"GUI", "20131007", ""});
    EXPECT_EQ(got.result, SignatureCheck::Good) << got.reason;
}

}  // namespace
