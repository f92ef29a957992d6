#include "engine/interpreter/UpdateSignature.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace varno::interp {
namespace {

// A signature file is some 90 bytes; anything much longer is not one.
constexpr std::size_t kMaxSignatureFile = 4096;
constexpr std::size_t kMaxKeyBytes = 256;

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class FileClose {
  public:
    explicit FileClose(int fd) : m_fd(fd) {}
    ~FileClose() { if (m_fd >= 0) ::close(m_fd); }
    FileClose(const FileClose&) = delete;
    FileClose& operator=(const FileClose&) = delete;
  private:
    int m_fd;
};

}  // namespace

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
            if (v < 0 || padding > 0) return std::nullopt;
            bits |= static_cast<std::uint32_t>(v);
        }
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
        if (count != 4) return std::nullopt;  // padding cut short
        for (++i; i < text.size(); ++i)
            if (!blank(text[i])) return std::nullopt;
        return out;
    }
    if (count != 0) return std::nullopt;
    return out;
}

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
    if (!pkey || p != bytes->data() + bytes->size() || EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_ED25519)
        return std::nullopt;
    std::size_t length = key.size();
    if (EVP_PKEY_get_raw_public_key(pkey.get(), key.data(), &length) != 1 || length != key.size())
        return std::nullopt;
    return key;
}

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
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    static const std::uint8_t kNothing = 0;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), size ? data : &kNothing, size) == 1;
}

SignatureCheck CheckPackageSignature(const std::string& packagePath, const std::string& signaturePath,
                                     std::string_view keyText, std::string& reason) {
    reason.clear();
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
    const auto signature = ParseSignatureFile(sigText);
    if (!signature) {
        reason = "the signature file " + signaturePath + " holds no signature";
        return SignatureCheck::Bad;
    }
    const int fd = ::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = "cannot open " + packagePath + ": " + std::strerror(errno);
        return SignatureCheck::Bad;
    }
    FileClose closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = packagePath + " is not a file";
        return SignatureCheck::Bad;
    }
    // Ed25519 signs the message whole: the package is mapped, not copied.
    const auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    if (size && mapped == MAP_FAILED) {
        reason = "cannot read " + packagePath + ": " + std::strerror(errno);
        return SignatureCheck::Bad;
    }
    const bool good = VerifySignature(*key, *signature, static_cast<const std::uint8_t*>(mapped), size);
    if (size) ::munmap(mapped, size);
    if (!good) {
        reason = "the signature in " + signaturePath + " does not verify with the bureau's key";
        return SignatureCheck::Bad;
    }
    return SignatureCheck::Good;
}

}  // namespace varno::interp
