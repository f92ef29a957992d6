#pragma once
// The file and string cipher the engine shares with the bureau: RC4 keyed
// with the password's letters and digits (every other character counts as
// "0"), started afresh for every block of 16000 bytes. The key forming, the
// block rule and the file naming are a wire format.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varno::interp {

class Rc4Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Rc4State {
    std::array<std::uint8_t, 256> s{};
    std::array<std::uint8_t, 256> saved{};
};

constexpr std::size_t kRc4BlockSize = 16000;

void RC4Init(Rc4State& state, const std::uint8_t* key, std::size_t length);  // throws Rc4Error
void RC4Crypt(Rc4State& state, const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void RC4Reset(Rc4State& state);
void RC4Burn(Rc4State& state);

// The key bytes of a password.
std::string Rc4Key(std::string_view password);

// One string, at most 16000 bytes, through one key setup.
std::string RC4CryptString(std::string_view text, std::string_view password);
std::string EncryptStringHex(std::string_view text, std::string_view key);
std::string DecryptStringHex(std::string_view hex, std::string_view key);

// One file. The output appears only once it is complete (written beside it
// and renamed over), so a failure leaves no half file and no emptied one.
// Returns false with `error` set when the input is missing or a step fails.
bool RC4CryptFile(const std::string& input, const std::string& output, std::string_view password, std::string& error);

struct CryptResult {
    int matched = 0;  // files that matched the name or mask
    int done = 0;     // files enciphered or deciphered completely
    // Files of a mask whose output is the output of an earlier file of the
    // same mask: "input -> output", left alone (they count as failed).
    std::vector<std::string> collisions;
};

// Every file that matches `nameOrMask` through the file cipher. With a mask,
// each output takes the matching file's name with its last extension
// replaced by the output name's extension, in the output name's folder.
// Each failure is one line of the failure log `logName`.
CryptResult CryptFiles(const std::string& nameOrMask, const std::string& outputName, std::string_view password,
                       const std::string& logName);

// One failure-log line: "yyyy-MM-dd hh:nn File: "name" Exception Message: text".
void LogFileException(std::string_view fileName, std::string_view message, const std::string& logName);

}  // namespace varno::interp
