/*
 * Decides whether an update package may be used, by checking an Ed25519 signature over a one-line
 * statement that names the package's kind, version and SHA-256. The key text and the signature
 * file are decoded and the signature is verified before the statement's fields are compared with
 * what was asked for. Only then is the package opened and hashed while it is copied into a file
 * without a name, so the descriptor handed back on success holds the very bytes that were hashed.
 * No state is kept between calls.
 */
#include "engine/interpreter/UpdateSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/Paths.h"

namespace varno::interp {
namespace {

// A signature file is some 90 bytes; anything much longer is not one.
constexpr std::size_t kMaxSignatureFile = 4096;
// Limits the decoded bytes, not the base64 text. A raw Ed25519 key has 32 bytes and its DER form
// 44, so both fit.
constexpr std::size_t kMaxKeyBytes = 256;

// Gives 0 to 63 for the standard alphabet and -1 for the rest. Blanks and "=" would also give -1,
// so DecodeBase64 has to deal with them before it calls this.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Deleters for unique_ptr, so that every early return below frees its OpenSSL object.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Closes the descriptor on every way out of a scope. Copying is deleted because two owners would
// close the same number twice, and by then it might belong to another file.
class FileClose {
  public:
    explicit FileClose(int fd) : m_fd(fd) {}
    ~FileClose() { if (m_fd >= 0) ::close(m_fd); }
    FileClose(const FileClose&) = delete;
    FileClose& operator=(const FileClose&) = delete;
  private:
    int m_fd;
};

// A new file in `folder` only this process can reach: made with mode 0600
// and taken off the folder at once.
int privateFile(const std::string& folder) {
    // O_TMPFILE makes a file that never has a name. Not every file system supports it, so any
    // failure here falls through to the named file below.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < 100; ++tries) {
        unsigned char random[8];
        if (RAND_bytes(random, sizeof random) != 1) return -1;
        std::string name = folder + "/.~package.";
        for (unsigned char r : random) name += kLetters[r % 36];
        // O_EXCL makes the open fail if the name already exists, even as a symbolic link, so the
        // file is always a new one. Only that collision is tried again, with another random name.
        fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        // The open descriptor keeps the file alive after the unlink; its space is freed when the
        // last descriptor is closed.
        if (fd >= 0) {
            ::unlink(name.c_str());
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Copies `from` into `to` (when not -1) and gives the SHA-256 of the bytes copied, in hex.
bool copyHashing(int from, int to, std::string& hash) {
    // Reading starts at the current offset of `from` and ends at end of file. `hash` is changed
    // only once everything has succeeded; after a failure `to` may hold part of the data.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return false;
        // write may take fewer bytes than offered, so the rest is offered again until the block is
        // out. With `to` at -1 the loop never starts and the data is only hashed.
        for (ssize_t done = 0; to >= 0 && done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return false;
    static const char kHex[] = "0123456789abcdef";
    hash.clear();
    for (unsigned int i = 0; i < length; ++i) {
        // High half first and in lower case: 0xAF becomes "af". ParseStatementFile brings the
        // signed hash to the same form, so the two can be compared as text.
        hash += kHex[digest[i] >> 4];
        hash += kHex[digest[i] & 15];
    }
    return true;
}

}  // namespace

// Collects six bits per character and writes out each full group of four. "TWE=" has the values
// 19, 22 and 4, which give bits 0x4D6100; one "=" leaves two bytes, 0x4D and 0x61. Blanks may
// stand anywhere, empty text gives an empty result, and a result above maxBytes is refused.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text, std::size_t maxBytes) {
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;    // characters of the current group of four
    int padding = 0;  // "=" in it
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (blank(c)) continue;
        if (c == '=') {
            // Only the last one or two of a group, after two data characters at least.
            if (count < 2) return std::nullopt;
            ++padding;
        } else {
            const int v = base64Value(c);
            // A data character after "=" is refused, as in "TW=E".
            if (v < 0 || padding > 0) return std::nullopt;
            bits |= static_cast<std::uint32_t>(v);
        }
        // Makes room for the next character; a "=" adds only zero bits. After the fourth character
        // this is one shift too many, which is undone below. The value needs at most 30 bits, so
        // nothing is lost.
        bits <<= 6;
        if (++count < 4) continue;
        bits >>= 6;
        const int bytes = 3 - padding;
        if (out.size() + static_cast<std::size_t>(bytes) > maxBytes) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (bytes > 1) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (bytes > 2) out.push_back(static_cast<std::uint8_t>(bits));
        if (padding > 0) break;  // the padded group is the last
        bits = 0;
        count = 0;
    }
    if (padding > 0) {
        // Text such as "TW=" ends inside its group and gets here with count 3.
        if (count != 4) return std::nullopt;  // padding cut short
        // After the break `i` still stands on the last "=", so it is moved on first. Only blanks
        // may follow: "TWE=TWE=" is refused.
        for (++i; i < text.size(); ++i)
            if (!blank(text[i])) return std::nullopt;
        return out;
    }
    // Without padding the text must end on a full group, so "TWE" is refused.
    if (count != 0) return std::nullopt;
    return out;
}

// Accepts base64 of either the raw key or its DER form; the decoded size tells which.
std::optional<UpdateKey> ParseUpdateKey(std::string_view text) {
    const auto bytes = DecodeBase64(text, kMaxKeyBytes);
    if (!bytes || bytes->empty()) return std::nullopt;
    UpdateKey key{};
    if (bytes->size() == key.size()) {
        std::memcpy(key.data(), bytes->data(), key.size());
        return key;
    }
    // The DER form: a SubjectPublicKeyInfo that must hold an Ed25519 key.
    const unsigned char* p = bytes->data();
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(bytes->size())));
    // d2i_PUBKEY moves `p` past what it has read, so `p` short of the end means extra bytes after
    // the key.
    if (!pkey || p != bytes->data() + bytes->size() || EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_ED25519)
        return std::nullopt;
    // Goes in as the room in `key` and comes back as the number of bytes written.
    std::size_t length = key.size();
    if (EVP_PKEY_get_raw_public_key(pkey.get(), key.data(), &length) != 1 || length != key.size())
        return std::nullopt;
    return key;
}

// The decoded size must match exactly, which also keeps the memcpy within both buffers.
std::optional<UpdateSignature> ParseSignatureFile(std::string_view text) {
    if (text.size() > kMaxSignatureFile) return std::nullopt;
    const auto bytes = DecodeBase64(text, kMaxSignatureFile);
    UpdateSignature signature{};
    if (!bytes || bytes->size() != signature.size()) return std::nullopt;
    std::memcpy(signature.data(), bytes->data(), signature.size());
    return signature;
}

bool VerifySignature(const UpdateKey& key, const UpdateSignature& signature, const std::uint8_t* data,
                     std::size_t size) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself, so no digest is named here and the data must be passed in
    // a single call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Gives the call a valid pointer when the message is empty.
    static const std::uint8_t kNothing = 0;
    // A mismatch gives 0 and other errors may give negative values, so only 1 counts as verified.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), size ? data : &kNothing, size) == 1;
}

// Expects "kind version hash" on the first line and the base64 signature in all that follows it.
std::optional<UpdateStatement> ParseStatementFile(std::string_view text) {
    if (text.size() > kMaxSignatureFile) return std::nullopt;
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    // A carriage return is not part of the signed bytes, so a file with CRLF line ends verifies
    // too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    UpdateStatement statement;
    // Kept exactly as read, because the signature covers these bytes. The hash below is turned to
    // lower case in its own copy only.
    statement.line = std::string(line);
    // Three words, one blank between them.
    const std::size_t first = line.find(' ');
    // Without a first blank the search is skipped, since npos + 1 wraps to 0 and would search from
    // the start.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return std::nullopt;
    statement.kind = std::string(line.substr(0, first));
    statement.version = std::string(line.substr(first + 1, second - first - 1));
    statement.sha256 = std::string(line.substr(second + 1));
    if (statement.kind.empty() || statement.version.empty() || statement.sha256.size() != 64) return std::nullopt;
    for (char& c : statement.sha256) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    const auto signature = ParseSignatureFile(text.substr(end + 1));
    if (!signature) return std::nullopt;
    statement.signature = *signature;
    return statement;
}

// Runs the checks in order and stops at the first that fails, with its text in `reason`.
// `privateCopy` is -1 unless the result is Good.
SignatureCheck CheckPackage(const std::string& packagePath, const std::string& signaturePath,
                            std::string_view keyText, const PackageAsked& asked, std::string& reason,
                            int& privateCopy) {
    reason.clear();
    privateCopy = -1;
    const auto key = ParseUpdateKey(keyText);
    if (!key) {
        reason = keyText.find_first_not_of(" \t\r\n") == std::string_view::npos
                     ? "no UpdateKey in BUREAU.INI"
                     : "the UpdateKey in BUREAU.INI is no Ed25519 public key";
        return SignatureCheck::NoKey;
    }
    std::string sigText;
    {
        const int fd = ::open(signaturePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            reason = "no signature file " + signaturePath;
            return SignatureCheck::NoSignature;
        }
        FileClose closer(fd);
        // One byte more than the limit, so that a file that is too long still measures too long
        // and is refused by ParseStatementFile instead of being cut to fit.
        char buffer[kMaxSignatureFile + 1];
        std::size_t got = 0;
        while (got < sizeof buffer) {
            const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        sigText.assign(buffer, got);
    }
    const auto statement = ParseStatementFile(sigText);
    if (!statement) {
        reason = "the signature file " + signaturePath + " holds no signed statement of kind, version and hash";
        return SignatureCheck::Bad;
    }
    // Until this succeeds the statement's fields are just text from the file, so nothing is
    // decided from them earlier.
    if (!VerifySignature(*key, statement->signature, reinterpret_cast<const std::uint8_t*>(statement->line.data()),
                         statement->line.size())) {
        reason = "the signature in " + signaturePath + " does not verify with the bureau's key";
        return SignatureCheck::Bad;
    }
    if (!platform::equalsNoCase(statement->kind, asked.kind)) {
        reason = "the package is signed as " + statement->kind + ", not as " + asked.kind;
        return SignatureCheck::OtherKind;
    }
    if (statement->version != asked.version) {
        reason = "the package is signed as version " + statement->version + ", not " + asked.version;
        return SignatureCheck::OtherVersion;
    }
    if (!asked.installed.empty() && asked.version < asked.installed) {
        reason = "version " + asked.version + " is older than the installed version " + asked.installed;
        return SignatureCheck::Older;
    }

    const std::size_t slash = packagePath.rfind('/');
    // "pkg" gives ".", "/pkg" gives "/" and "/a/pkg" gives "/a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : packagePath.substr(0, slash);
    struct stat folderStat {};
    if (::stat(folder.c_str(), &folderStat) != 0 || (folderStat.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        folderStat.st_uid != ::geteuid()) {
        reason = "the folder " + folder + " can be written by others: no package is taken from it";
        return SignatureCheck::OpenFolder;
    }
    const int fd = ::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        reason = "cannot open " + packagePath + ": " + std::strerror(errno);
        return SignatureCheck::Bad;
    }
    FileClose closer(fd);
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer is about the very file that is read
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = packagePath + " is not a file";
        return SignatureCheck::Bad;
    }
    const int copy = privateFile(folder);
    if (copy < 0) {
        reason = "cannot make a private copy of " + packagePath + ": " + std::strerror(errno);
        return SignatureCheck::Bad;
    }
    std::string hash;
    // Copying and hashing in one pass ties the hash to the copy: a later change to the package
    // file does not reach it.
    if (!copyHashing(fd, copy, hash)) {
        reason = "cannot copy " + packagePath + ": " + std::strerror(errno);
        ::close(copy);
        return SignatureCheck::Bad;
    }
    if (hash != statement->sha256) {
        reason = "the bytes of " + packagePath + " are not the ones the bureau signed";
        ::close(copy);
        return SignatureCheck::Bad;
    }
    // From here the caller owns the descriptor and must close it. Its offset stands at the end
    // after the copying, so it has to be rewound before reading.
    privateCopy = copy;
    return SignatureCheck::Good;
}

// Gives the hash only for a regular file that belongs to the effective user, and nothing for any
// failure.
std::optional<std::string> Sha256OfOwnFile(const std::string& diskPath) {
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; the file type
    // test then refuses it.
    const int fd = ::open(diskPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string hash;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    copyHashing(fd, -1, hash);
    ::close(fd);
    if (!ok) return std::nullopt;
    return hash;
}

}  // namespace varno::interp
