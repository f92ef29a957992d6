// The engine programs link no libcrypto. The few OpenSSL functions the core
// calls (a bureau's passwords, an update's signature and its copy's digest)
// are defined here and open libcrypto the first time one is called, so a
// run that needs none never loads it: its relocations alone were a quarter
// of the pages every start touched. Its symbols serve these functions only
// (RTLD_LOCAL), and these definitions are not exported (EngineExports.list
// names none), so libcrypto's own calls never come back here.
//
// A libcrypto that cannot be opened ends the program as the loader ended it
// when the library was linked: its reason on the standard error, exit code
// 127. No call may answer as if it had worked.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/macros.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/SharedLibrary.h"

namespace varno::crypto {

struct CryptoApi {
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::EVP_MD_CTX_new) mdCtxNew = nullptr;
    decltype(&::EVP_MD_CTX_free) mdCtxFree = nullptr;
    decltype(&::EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&::EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&::EVP_DigestFinal_ex) digestFinal = nullptr;
    decltype(&::EVP_DigestVerifyInit) digestVerifyInit = nullptr;
    decltype(&::EVP_DigestVerify) digestVerify = nullptr;
    decltype(&::EVP_PKEY_new_raw_public_key) pkeyNewRawPublicKey = nullptr;
    decltype(&::EVP_PKEY_get_raw_public_key) pkeyGetRawPublicKey = nullptr;
    decltype(&::EVP_PKEY_get_base_id) pkeyGetBaseId = nullptr;
    decltype(&::EVP_PKEY_free) pkeyFree = nullptr;
    decltype(&::d2i_PUBKEY) d2iPubkey = nullptr;
    decltype(&::RAND_bytes) randBytes = nullptr;
    decltype(&::HMAC) hmac = nullptr;
};

bool fillTable(platform::SharedLibrary& library, const std::string& name, CryptoApi& a, std::string& error) {
    library.resolve(a.sha256, "EVP_sha256");
    library.resolve(a.mdCtxNew, "EVP_MD_CTX_new");
    library.resolve(a.mdCtxFree, "EVP_MD_CTX_free");
    library.resolve(a.digestInit, "EVP_DigestInit_ex");
    library.resolve(a.digestUpdate, "EVP_DigestUpdate");
    library.resolve(a.digestFinal, "EVP_DigestFinal_ex");
    library.resolve(a.digestVerifyInit, "EVP_DigestVerifyInit");
    library.resolve(a.digestVerify, "EVP_DigestVerify");
    library.resolve(a.pkeyNewRawPublicKey, "EVP_PKEY_new_raw_public_key");
    library.resolve(a.pkeyGetRawPublicKey, "EVP_PKEY_get_raw_public_key");
    library.resolve(a.pkeyGetBaseId, "EVP_PKEY_get_base_id");
    library.resolve(a.pkeyFree, "EVP_PKEY_free");
    library.resolve(a.d2iPubkey, "d2i_PUBKEY");
    library.resolve(a.randBytes, "RAND_bytes");
    library.resolve(a.hmac, "HMAC");
    if (!library.missing().empty()) {
        error = name + " lacks " + library.missing();
        return false;
    }
    return true;
}

namespace {

// The library the headers above describe.
constexpr const char* kLibraryName = "libcrypto.so." OPENSSL_MSTR(OPENSSL_VERSION_MAJOR);

const CryptoApi& api() {
    // Opened once, even when two threads ask at the same time.
    static platform::LibraryTable<CryptoApi> library(kLibraryName);
    static const CryptoApi* const table = library.api();
    if (!table) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, library.error().c_str());
        std::fflush(nullptr);
        ::_exit(127);
    }
    return *table;
}

}  // namespace

}  // namespace varno::crypto

using varno::crypto::api;

const EVP_MD* EVP_sha256(void) { return api().sha256(); }
EVP_MD_CTX* EVP_MD_CTX_new(void) { return api().mdCtxNew(); }
void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
    if (ctx) api().mdCtxFree(ctx);
}
int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) { return api().digestInit(ctx, type, impl); }
int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) { return api().digestUpdate(ctx, d, cnt); }
int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) { return api().digestFinal(ctx, md, s); }
int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey) {
    return api().digestVerifyInit(ctx, pctx, type, e, pkey);
}
int EVP_DigestVerify(EVP_MD_CTX* ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs,
                     size_t tbslen) {
    return api().digestVerify(ctx, sigret, siglen, tbs, tbslen);
}
EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, ENGINE* e, const unsigned char* key, size_t keylen) {
    return api().pkeyNewRawPublicKey(type, e, key, keylen);
}
int EVP_PKEY_get_raw_public_key(const EVP_PKEY* pkey, unsigned char* pub, size_t* len) {
    return api().pkeyGetRawPublicKey(pkey, pub, len);
}
int EVP_PKEY_get_base_id(const EVP_PKEY* pkey) { return api().pkeyGetBaseId(pkey); }
void EVP_PKEY_free(EVP_PKEY* pkey) {
    if (pkey) api().pkeyFree(pkey);
}
EVP_PKEY* d2i_PUBKEY(EVP_PKEY** a, const unsigned char** pp, long length) { return api().d2iPubkey(a, pp, length); }
int RAND_bytes(unsigned char* buf, int num) { return api().randBytes(buf, num); }
unsigned char* HMAC(const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data, size_t data_len,
                    unsigned char* md, unsigned int* md_len) {
    return api().hmac(evp_md, key, key_len, data, data_len, md, md_len);
}
