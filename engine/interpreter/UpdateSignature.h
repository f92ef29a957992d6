#pragma once
// The bureau's signed statement of an update package: `<package>.SIG`
// beside it holds two lines. The first is the statement "<kind> <version>
// <sha256>": the package's kind (its name without ".ZIP": GUI, PRO, BRN,
// LAW, INT, INTPRO, TST, TSTPRO; on the test road BRN.ZIP and LAW.ZIP are
// TSTBRN and TSTLAW, so no package passes on the other road), its version (8 characters, as VERSIONS.LOG
// gives it) and the SHA-256 of its bytes in hex. The second is the Ed25519
// signature of the first line's bytes (without its line end) in base64, as
// `openssl pkeyutl -sign -rawin` and `openssl base64 -A` write it.
// BUREAU.INI's UpdateKey is the bureau's public key in base64, of its DER
// form (`openssl pkey -pubout -outform DER`) or of the 32 raw key bytes. A
// package is unpacked only when the statement verifies and names the kind
// and version asked for, that version is not older than the installed one,
// and the package's bytes have the hash it gives.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::interp {

// Standard base64 (A-Z a-z 0-9 + /, "=" padding only at the end); blanks,
// tabs, CR and LF anywhere are passed over. Nothing when another character
// stands in it, the padding is wrong, or more than `maxBytes` would come out.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text, std::size_t maxBytes);

using UpdateKey = std::array<std::uint8_t, 32>;
using UpdateSignature = std::array<std::uint8_t, 64>;

// The key from UpdateKey's text; nothing when it is neither form.
std::optional<UpdateKey> ParseUpdateKey(std::string_view text);

// The signature from base64 text; nothing when it is not one.
std::optional<UpdateSignature> ParseSignatureFile(std::string_view text);

// The parts of a .SIG file; nothing when it is not a statement and its signature.
struct UpdateStatement {
    std::string line;  // the signed bytes
    std::string kind;
    std::string version;
    std::string sha256;  // 64 hex digits, lower case
    UpdateSignature signature{};
};
std::optional<UpdateStatement> ParseStatementFile(std::string_view text);


// True when `signature` is the key's signature of `data`.
bool VerifySignature(const UpdateKey& key, const UpdateSignature& signature, const std::uint8_t* data,
                     std::size_t size);

enum class SignatureCheck {
    Good,         // the statement verifies, names what was asked, and the bytes have its hash
    NoKey,        // no UpdateKey, or one that is no Ed25519 key
    NoSignature,  // no signature file
    Bad,          // a signature file that is none, that does not verify, another hash (or no package)
    OtherKind,    // a good statement of another kind of package
    OtherVersion, // a good statement of another version than the one asked for
    Older,        // the version asked for is older than the installed one
    OpenFolder,   // the package's folder can be written by others
};

// What the package must be.
struct PackageAsked {
    std::string kind;       // the package's kind
    std::string version;    // the version asked for
    std::string installed;  // the installed version, empty when none
};

// Checks the package file against its signature file (disk paths). The
// package's bytes are copied into a private file (mode 0600, unlinked at
// once, so nobody can change or swap it) as they are hashed; on Good
// `privateCopy` is that file, open, for the unzip to read: the bytes checked
// are the bytes unpacked. Otherwise it is -1 and `reason` says why.
SignatureCheck CheckPackage(const std::string& packagePath, const std::string& signaturePath,
                            std::string_view keyText, const PackageAsked& asked, std::string& reason,
                            int& privateCopy);

// The SHA-256 (hex, lower case) of a regular file of this user's own at
// `diskPath`, opened without following a link; nothing for anything else.
std::optional<std::string> Sha256OfOwnFile(const std::string& diskPath);

} // namespace varno::interp
