/*
 * Encrypts and decrypts strings and files with RC4; since the cipher XORs data with a keystream,
 * the same call does both. Strings and files pass through cryptBlock, which turns the password
 * into a key and schedules it afresh for each block. Strings are held to one block and can travel
 * as hex, while files are read block by block into a temporary that is renamed at the end.
 * CryptFiles applies this to one file or to a mask, counts the results and logs each failed file.
 */
#include "engine/interpreter/Rc4.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/ftp/Masks.h"
#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/NameHelpers.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <QDir>

#include <set>

namespace varno::interp {

// Builds the key-dependent permutation of 0..255, repeating the key when it is shorter than 256
// bytes. An empty key is refused, which also keeps i % length from dividing by zero.
void RC4Init(Rc4State& state, const std::uint8_t* key, std::size_t length) {
    if (length < 1 || length > 256) throw Rc4Error("RC4: Invalid key length");
    for (int i = 0; i < 256; ++i) state.s[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + state.s[i] + key[i % length]);
        std::swap(state.s[i], state.s[j]);
    }
    // Keeps the freshly scheduled table, because RC4Crypt swaps entries in s as it runs.
    state.saved = state.s;
}

// The indices restart at 0 on each call but the table keeps its swaps, so decrypting with the same
// state needs RC4Reset first. The byte arithmetic wraps at 256 by design.
void RC4Crypt(Rc4State& state, const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    std::uint8_t i = 0, j = 0;
    for (std::size_t k = 0; k < count; ++k) {
        i = static_cast<std::uint8_t>(i + 1);
        j = static_cast<std::uint8_t>(j + state.s[i]);
        std::swap(state.s[i], state.s[j]);
        out[k] = in[k] ^ state.s[static_cast<std::uint8_t>(state.s[i] + state.s[j])];
    }
}

void RC4Reset(Rc4State& state) { state.s = state.saved; }

// Overwrites both tables, so the state needs RC4Init before it can be used again.
void RC4Burn(Rc4State& state) {
    state.s.fill(0xFF);
    state.saved.fill(0xFF);
}

// Replaces each byte other than an ASCII letter or digit with '0', so "a-b c" becomes "a0b0c". The
// length stays the same, so RC4Init's limit of 1 to 256 applies to the password's bytes.
std::string Rc4Key(std::string_view password) {
    std::string key(password);
    for (char& c : key) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!keep) c = '0';
    }
    return key;
}

namespace {

// The keystream starts over with each call, so data longer than one block decrypts only when it is
// cut at the same places as when it was encrypted.
void cryptBlock(std::string_view password, const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    const std::string key = Rc4Key(password);
    Rc4State state;
    RC4Init(state, reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    RC4Crypt(state, in, out, count);
    RC4Reset(state);
    RC4Burn(state);
}

// Closes the descriptor on every way out of a function; -1 means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string errnoText() { return std::strerror(errno); }

}  // namespace

// Text beyond kRc4BlockSize is cut off; the result is as long as what remains and may hold zero
// bytes.
std::string RC4CryptString(std::string_view text, std::string_view password) {
    if (text.size() > kRc4BlockSize) text = text.substr(0, kRc4BlockSize);
    std::string out(text.size(), '\0');
    cryptBlock(password, reinterpret_cast<const std::uint8_t*>(text.data()), reinterpret_cast<std::uint8_t*>(out.data()),
               text.size());
    return out;
}

std::string EncryptStringHex(std::string_view text, std::string_view key) {
    return ftp::TextToHex(RC4CryptString(text, key));
}

std::string DecryptStringHex(std::string_view hex, std::string_view key) {
    std::string bytes;
    // A single digit left over at the end is ignored: "4A7" gives the one byte 0x4A.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const std::string pair(hex.substr(i, 2));
        // Both characters are checked first because std::stoi would accept pairs such as " 7",
        // "+7" or "7G" as 7.
        const bool isHex = std::isxdigit(static_cast<unsigned char>(pair[0])) && std::isxdigit(static_cast<unsigned char>(pair[1]));
        if (!isHex) throw ftp::ConversionError("'$" + pair + "' is not a valid integer value");
        bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    return RC4CryptString(bytes, key);
}

// Returns false with the reason in error. The output name is not touched until the rename, so a
// failure before it leaves an existing output as it was.
bool RC4CryptFile(const std::string& input, const std::string& output, std::string_view password, std::string& error) {
    if (platform::absolutePath(input) == platform::absolutePath(output)) {
        error = platform::fileExists(input) ? "The output file is the input file" : "File not found";
        return false;
    }
    // The file is looked at once, through the descriptor it is read from.
    Fd in{::open(platform::diskPath(platform::Cp1255Path::fromText(input)).c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (in.fd < 0) {
        // The text is taken before fileExists runs, since that call may change errno.
        const std::string why = errnoText();
        error = platform::fileExists(input) ? why : "File not found";
        return false;
    }
    // A directory can be opened for reading too, so the type is checked here; anything but a
    // regular file is reported as not found.
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "File not found";
        return false;
    }
    const std::string temp = output + ".part";
    Fd out{::open(platform::diskPath(platform::Cp1255Path::fromText(temp)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (out.fd < 0) {
        error = errnoText();
        return false;
    }
    std::vector<std::uint8_t> plain(kRc4BlockSize), cipher(kRc4BlockSize);
    try {
        for (;;) {
            const ssize_t n = ::read(in.fd, plain.data(), plain.size());
            if (n < 0) throw Rc4Error(errnoText());
            if (n == 0) break;
            cryptBlock(password, plain.data(), cipher.data(), static_cast<std::size_t>(n));
            // write may take fewer bytes than asked, so the rest is offered again until the block
            // is out.
            for (ssize_t written = 0; written < n;) {
                const ssize_t w = ::write(out.fd, cipher.data() + written, static_cast<std::size_t>(n - written));
                if (w < 0) throw Rc4Error(errnoText());
                written += w;
            }
        }
        // The data is flushed to disk before the rename, so that the output name does not come to
        // stand for contents still waiting to be written.
        if (::fsync(out.fd) != 0) throw Rc4Error(errnoText());
    } catch (const std::exception& e) {
        error = e.what();
        platform::removeFile(temp);
        return false;
    }
    ::close(out.fd);
    // Keeps the destructor from closing the same number again, when it might already belong to
    // another open file.
    out.fd = -1;
    if (!platform::renameFile(temp, output)) {
        error = "Cannot write " + output;
        platform::removeFile(temp);
        return false;
    }
    return true;
}

void LogFileException(std::string_view fileName, std::string_view message, const std::string& logName) {
    const QDateTime now = platform::clock().now();
    const std::string stamp = now.toString(QStringLiteral("yyyy-MM-dd hh:mm")).toStdString();
    platform::appendLine(logName, stamp + " File: \"" + std::string(fileName) + "\" Exception Message: " + std::string(message));
}

// matched counts the files found and done those written; the difference is the failures,
// collisions included. For a single file outputName is the whole target, while for a mask it
// supplies just the folder and the extension.
CryptResult CryptFiles(const std::string& nameOrMask, const std::string& outputName, std::string_view password,
                       const std::string& logName) {
    CryptResult result;
    const bool isMask = nameOrMask.find_first_of("*?") != std::string::npos;
    if (!isMask) {
        // Files named by a script are found without regard to case.
        struct stat st {};
        const auto found = FindLocalNoCase(nameOrMask, &st);
        // A name that finds no regular file returns with matched at 0 and writes nothing to the
        // log.
        if (!found || !S_ISREG(st.st_mode)) return result;
        ++result.matched;
        std::string error;
        if (RC4CryptFile(*found, outputName, password, error)) ++result.done;
        else LogFileException(platform::extractFileName(*found), error, logName);
        return result;
    }
    const std::string folder = platform::extractFileDir(nameOrMask);
    const std::string mask = ftp::LowerAscii(platform::extractFileName(nameOrMask));
    ftp::MaskList masks;
    ftp::BuildMaskList(mask, masks);
    const QDir dir(folder.empty() ? QStringLiteral(".") : platform::diskPathQ(platform::Cp1255Path::fromText(folder)));
    if (!dir.exists()) {
        LogFileException(platform::extractFileName(nameOrMask), "The folder cannot be listed", logName);
        return result;
    }
    const std::string outFolder = platform::extractFileDir(outputName);
    const std::string outExt = platform::extractFileExt(outputName);
    // Names are compared in lower case, so outputs differing only in case count as one. With the
    // output extension .enc, a.txt and a.doc both lead to a.enc; the one listed second is skipped
    // and recorded as a collision.
    std::set<std::string> outputs;  // written by this command, any case
    for (const platform::FolderEntry& entry : platform::listFolder(platform::Cp1255Path::fromText(folder))) {
        if (entry.isDir) continue;
        const std::string& name = entry.name;
        if (!ftp::MatchWildcardList(name, &masks)) continue;
        ++result.matched;
        const std::string in = platform::joinPath(folder, name);
        const std::string out = platform::joinPath(outFolder, platform::changeFileExt(name, outExt));
        // Two inputs that map to one output: the second would overwrite the
        // first one's result.
        if (!outputs.insert(ftp::LowerAscii(out)).second) {
            result.collisions.push_back(name + " -> " + platform::extractFileName(out));
            LogFileException(name, "Its output " + out + " was written from another file of the mask", logName);
            continue;
        }
        std::string error;
        // A file that fails is logged and the loop goes on with the next one.
        if (RC4CryptFile(in, out, password, error)) ++result.done;
        else LogFileException(name, error, logName);
    }
    return result;
}

}  // namespace varno::interp
