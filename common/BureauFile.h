#pragma once
// BUREAU.INI: the secrets the bureau hands over to a client, in one file of
// the data folder that no program writes (Windows INI rules, CP1255, CR LF).
//
//   [Bureau]
//   Key=...              the key the client's secrets are derived from
//   PoolHost=...         the pool server and its password
//   PoolPassword=...
//   UsersHost=...        the users-table server and its password
//   UsersPassword=...
//   ArticlesPassword=... the articles password (the caller holds its default)
//   UpdateKey=...        the bureau's Ed25519 public key (base64, DER or raw):
//                        an update package is installed only when it verifies
//                        its signature; not a secret
//
// Both the engine and the desktop read it through this one reader; nothing
// read here may reach a history, a log, an answer file or a window.

#include <optional>
#include <string>

namespace varno::common {

inline constexpr const char* kBureauFileName = "BUREAU.INI";
inline constexpr const char* kBureauSection = "Bureau";

struct BureauFile {
    std::string path;       // the file as found (case-blind) in the data folder; empty when missing
    bool found = false;     // the file exists and could be read
    bool othersCanRead = false; // group or others have read access: a warning for the caller
    bool othersCanWrite = false; // group or others may write it: refused (found stays false)
    std::string key;
    std::string poolHost;
    std::string poolPassword;
    std::string usersHost;
    std::string usersPassword;
    std::optional<std::string> articlesPassword; // absent: the caller's default
    std::string updateKey;

    bool hasKey() const { return found && !key.empty(); }
};

// Reads BUREAU.INI from the data folder; the file's name is matched without
// regard to case. A missing or unreadable file gives found == false; so does
// one others may write (anyone could put a key of their own in it), with
// othersCanWrite set and nothing of it read.
BureauFile readBureauFile(const std::string& dataFolder);

// The client's FTP log-in password: six letters, the k-th being
// 'a' + (byte k mod 26) of HMAC-SHA256 keyed by `key` over the user id in
// capitals (ASCII upper-casing; other bytes as they are).
// The error a reader tells when the file is refused because others may write it.
std::string bureauFileWritableText(const std::string& path);

std::string deriveClientPassword(const std::string& key, const std::string& userId);

// The file cipher word of a plant: the first four bytes of HMAC-SHA256 keyed
// by `key` over the five-digit plant text, read as an unsigned big-endian
// number and written in decimal.
std::string deriveFileCipherPassword(const std::string& key, const std::string& plant5);

} // namespace varno::common
