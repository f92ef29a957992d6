/*
 * Finds the bureau's INI file in a data folder, checks who may write it, and only then copies its
 * values into a BureauFile; two further functions turn a key into passwords. readBureauFile leaves
 * by early returns, so a caller looks at found before using the values, and at othersCanWrite to
 * tell a refusal from a missing file. The derivations touch no file and share hmacSha256, so the
 * same key and text give the same password.
 */
#include "common/BureauFile.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/SmallText.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::common {

namespace {

std::array<unsigned char, 32> hmacSha256(const std::string& key, const std::string& text)
{
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    // SHA-256 yields 32 bytes, which fill the array exactly, so the length reported in len is not
    // needed.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data(), &len);
    return out;
}

using platform::upperAscii;

} // namespace

BureauFile readBureauFile(const std::string& dataFolder)
{
    BureauFile result;
    const auto found = platform::findNoCase(dataFolder, kBureauFileName);
    if (!found) {
        return result;
    }
    result.path = *found;
    struct stat st {};
    // stat follows links, so a link to a regular file passes. A folder or a pipe stops here,
    // before the open below, which could wait on a pipe.
    if (::stat(result.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return result;
    }
    std::FILE* probe = std::fopen(result.path.c_str(), "rb");
    if (!probe) {
        return result;
    }
    std::fclose(probe);
    result.othersCanRead = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    // Another account that owns the file can write it as well (root, who
    // can write everything anyway, excepted).
    result.othersCanWrite =
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0);
    if (result.othersCanWrite) {
        return result;
    }
    // Set only after the write check, so that hasKey() stays false for a refused file.
    result.found = true;

    platform::IniFile ini(result.path);
    result.key = ini.readString(kBureauSection, "Key");
    result.poolHost = ini.readString(kBureauSection, "PoolHost");
    result.poolPassword = ini.readString(kBureauSection, "PoolPassword");
    result.usersHost = ini.readString(kBureauSection, "UsersHost");
    result.updateKey = ini.readString(kBureauSection, "UpdateKey");
    result.usersPassword = ini.readString(kBureauSection, "UsersPassword");
    if (ini.hasKey(kBureauSection, "ArticlesPassword")) {
        result.articlesPassword = ini.readString(kBureauSection, "ArticlesPassword");
    }
    return result;
}

std::string bureauFileWritableText(const std::string& path)
{
    return "The bureau's file " + path +
           " can be written by other users; it is refused until it is the user's own and only its owner may write "
           "it (chown, chmod 600)";
}

std::string deriveClientPassword(const std::string& key, const std::string& userId)
{
    const auto mac = hmacSha256(key, upperAscii(userId));
    std::string password;
    for (int k = 0; k < 6; ++k) {
        // A byte of 200 gives 200 % 26 = 18, the letter s.
        password += static_cast<char>('a' + mac[k] % 26);
    }
    return password;
}

std::string deriveFileCipherPassword(const std::string& key, const std::string& plant5)
{
    const auto mac = hmacSha256(key, plant5);
    // Each byte is widened before its shift, since a byte of 128 or more moved up 24 bits would
    // not fit a signed int. Bytes 0, 0, 1, 2 give 258, written without leading zeros.
    const unsigned long value = (static_cast<unsigned long>(mac[0]) << 24) | (static_cast<unsigned long>(mac[1]) << 16) |
                                (static_cast<unsigned long>(mac[2]) << 8) | static_cast<unsigned long>(mac[3]);
    return std::to_string(value);
}

} // namespace varno::common
