#pragma once
// The bureau's signature of an update package: `<package>.SIG` beside it
// holds the Ed25519 signature of the package's bytes in base64 (as
// `openssl pkeyutl -sign -rawin` and `openssl base64 -A` write it, with or
// without a line end); BUREAU.INI's UpdateKey is the bureau's public key in
// base64, of its DER form (`openssl pkey -pubout -outform DER`) or of the 32
// raw key bytes. A package is unpacked only when its signature verifies.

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

// The signature from the text of a .SIG file; nothing when it is not one.
std::optional<UpdateSignature> ParseSignatureFile(std::string_view text);

// True when `signature` is the key's signature of `data`.
bool VerifySignature(const UpdateKey& key, const UpdateSignature& signature, const std::uint8_t* data,
                     std::size_t size);

enum class SignatureCheck {
    Good,        // the signature verifies
    NoKey,       // no UpdateKey, or one that is no Ed25519 key
    NoSignature, // no signature file
    Bad,         // a signature file that is none, or that does not verify (or no package)
};

// Checks the package file against its signature file (disk paths).
// `reason` says why when the result is not Good.
SignatureCheck CheckPackageSignature(const std::string& packagePath, const std::string& signaturePath,
                                     std::string_view keyText, std::string& reason);

} // namespace varno::interp
