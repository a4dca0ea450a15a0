/*
 * Provides base64url coding, reading and replacing of small files, and the life of an Ed25519 key
 * pair on top of OpenSSL. A pair travels as two PEM texts: Create makes them, Save and Load move
 * them to and from a directory, and the Ed25519Key constructor parses them into the key that Sign
 * and Verify use. Save and the constructor both judge a pair through KeyOfPair, while Load returns
 * the texts unparsed. An unusable pair makes the constructor throw; Save catches the same
 * exception, logs it and returns false.
 */
#include "Config/qelAuthKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "Common/qelHelper.h"
#include "Config/qelAuthOpenSslDetail.h"
#include "PAL/qelLog.h"

namespace Auth::JWT {

namespace {

using OpenSsl::BioPtr;
using OpenSsl::MdCtxPtr;
using OpenSsl::PkeyCtxPtr;
using OpenSsl::PkeyPtr;

// The fixed length of an Ed25519 signature; Sign demands it of its result and Verify of its input.
constexpr std::size_t SignatureSize = 64;

// A character's position is its 6-bit value, so '-' is 62 and '_' is 63. The decode table is
// derived from this string, which keeps both directions in step.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte to its 6-bit value, or to -1 outside the alphabet, hence the signed element type.
// The index goes through unsigned char because plain char may be negative. The loop stops at 64
// and so leaves out the string's terminator.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kDecode = MakeDecodeTable();

// Reads a memory BIO back line by line, as PEM_write_bio_* left it.
std::optional<std::string> DrainBio(BIO* bio) {
    std::string text;
    std::array<char, 256> line{};
    for (;;) {
        // A line longer than the buffer would arrive in pieces and be joined again by the append;
        // 0 marks the drained BIO and a negative value a failure.
        const int n = BIO_gets(bio, line.data(), static_cast<int>(line.size()));
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(line.data(), static_cast<std::size_t>(n));
    }
}

// Encrypted PEM is refused instead of asking a terminal for a pass phrase.
int NoPassphrase(char*, int, int, void*) { return -1; }

// The BIO reads directly from the memory of `text` without copying it, so `text` must outlive it.
// Null covers unreadable PEM, an encrypted key and a key of another type.
PkeyPtr ReadPem(const std::string& text, bool isPrivate) {
    const BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return nullptr;
    PkeyPtr key(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr)
                          : PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr));
    // The PEM readers accept other key types too, such as RSA, so the type is tested after
    // parsing.
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    return key;
}

// Being noreturn, it lets callers use the key after their null test without a further branch.
[[noreturn]] void ThrowUnusable(const char* what) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), what);
}

// The key of the pair: the private key (checked against a given public key)
// or, without one, the public key.
PkeyPtr KeyOfPair(const KeyPair& pair) {
    // Tested first, so that an empty private key below implies a public key text to read.
    if (pair.privateKey.empty() && pair.publicKey.empty()) ThrowUnusable("empty Ed25519 key pair");
    if (pair.privateKey.empty()) {
        PkeyPtr pub = ReadPem(pair.publicKey, false);
        if (!pub) ThrowUnusable("unusable Ed25519 public key");
        return pub;
    }
    PkeyPtr key = ReadPem(pair.privateKey, true);
    if (!key) ThrowUnusable("unusable Ed25519 private key");
    if (!pair.publicKey.empty()) {
        const PkeyPtr pub = ReadPem(pair.publicKey, false);
        if (!pub) ThrowUnusable("unusable Ed25519 public key");
        // Only 1 means equal; 0 stands for different keys and negative values for keys that cannot
        // be compared.
        if (EVP_PKEY_eq(key.get(), pub.get()) != 1) ThrowUnusable("public key does not belong to the private key");
    }
    return key;
}

// A rename changes the directory, so the directory itself is synced to make the new name survive a
// crash.
void SyncDirectory(const std::filesystem::path& directory) {
    const Helper::File::FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.Get());  // best effort: the rename itself has succeeded
}

}  // namespace

// Turns three bytes into four characters: "Man" is 0x4D616E, whose 6-bit groups 19, 22, 5, 46 give
// "TWFu".
std::string EncodeBase64Url(std::string_view bytes) {
    std::string out;
    // The exact length, 4/3 of the input rounded up: 1, 2 and 3 bytes give 2, 3 and 4 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // The step through unsigned char prevents sign extension, which would set the higher bits of
    // `v` for bytes from 0x80 up.
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // A rest is filled with zero bits, as IsBase64Url requires: "M" gives 19 and 16, "TQ", and
    // "Ma" gives "TWE".
    if (rest == 1) {
        const std::uint32_t v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

bool IsBase64Url(std::string_view text) {
    // One leftover character holds 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return false;
    for (const char c : text)
        if (kDecode[static_cast<unsigned char>(c)] < 0) return false;
    // The last character's bits below the final byte must be zero.
    const unsigned spare = static_cast<unsigned>(text.size() * 6 % 8);
    // Gives each byte string a single accepted spelling. "TQ" has 12 bits, so spare is 4 and 'Q' =
    // 16 passes the mask 15; "TR" ends in 17, leaves 1 and is refused. The empty test comes first
    // because back() needs a character.
    return text.empty() || (kDecode[static_cast<unsigned char>(text.back())] & ((1 << spare) - 1)) == 0;
}

std::optional<std::string> DecodeBase64Url(std::string_view text) {
    if (!IsBase64Url(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    // Holds the bits not yet written out. At most 12 are pending at a time, so older bits may
    // shift out at the top. For "TQ", acc becomes 19 * 64 + 16 = 1232 with 12 bits, and 1232 >> 4
    // is 77, 'M'; the last 4 bits are dropped.
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        acc = (acc << 6) | static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(c)]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::optional<std::string> ReadFileContents(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO in place of a key file cannot stall the open.
    const Helper::File::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    // The checks use the open descriptor, not the path, so they concern the same file that is read
    // below even if the path is replaced meanwhile.
    if (!fd || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        QEL_LOG(Error, "failed to open {}", path.string());
        return std::nullopt;
    }
    if (status.st_size == 0) {
        QEL_LOG(Error, "file '{}' is empty", path.string());
        return std::nullopt;
    }
    // Checked before the buffer is allocated, so the file's size cannot force a large allocation.
    if (static_cast<std::uintmax_t>(status.st_size) > MaxKeyFileSize) {
        QEL_LOG(Error, "file '{}' is too large", path.string());
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    // One read may deliver less than asked for, and a signal may interrupt it. The loop ends at
    // the size taken above, so bytes appended later are not read.
    while (done < text.size()) {
        const ssize_t n = ::read(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            QEL_LOG(Error, "failed to open {}", path.string());
            return std::nullopt;
        }
        if (n == 0) break;  // shrank since the size was taken
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    // Reached when the file was truncated to nothing between fstat and the first read.
    if (text.empty()) {
        QEL_LOG(Error, "file '{}' is empty", path.string());
        return std::nullopt;
    }
    return text;
}

bool WriteFileContents(const std::filesystem::path& path, std::string_view text) {
    // mkostemp writes the chosen name into this string, which is then used for the rename or the
    // unlink. Sharing the target's directory keeps the rename within one file system.
    std::string temp = path.string() + ".XXXXXX";
    Helper::File::FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));  // created with mode 0600
    if (!fd) return false;
    // The sync comes before the rename, so that after a crash the target's name does not lead to
    // unwritten data.
    const bool written = ::fchmod(fd.Get(), S_IRUSR | S_IWUSR) == 0 && Helper::File::write_all(fd.Get(), text) &&
                         ::fsync(fd.Get()) == 0;
    // Close stands first so that it runs whether or not the writing succeeded; the rename is tried
    // only when both went well.
    if (!fd.Close() || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // A bare file name has no parent path; its directory is the current one.
    SyncDirectory(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    return true;
}

std::optional<KeyPair> KeyPair::Create() {
    const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!ctx) {
        QEL_LOG(Error, "failed to create EVP context for ED25519");
        return std::nullopt;
    }
    if (EVP_PKEY_keygen_init(ctx.get()) != 1) {
        QEL_LOG(Error, "failed to init keygen");
        return std::nullopt;
    }
    // Starts null so that OpenSSL allocates the key itself. It stays null when generation fails,
    // which the test below reports; otherwise `key` takes ownership.
    EVP_PKEY* raw = nullptr;
    EVP_PKEY_keygen(ctx.get(), &raw);
    const PkeyPtr key(raw);
    if (!key) {
        QEL_LOG(Error, "failed to generate ED25519 key-pair");
        return std::nullopt;
    }

    const BioPtr privateBio(BIO_new(BIO_s_mem()));
    std::optional<std::string> privateText;
    // The null cipher and pass phrase arguments leave the PEM unencrypted, as ReadPem needs it.
    if (privateBio && PEM_write_bio_PrivateKey(privateBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1)
        privateText = DrainBio(privateBio.get());
    if (!privateText || privateText->empty()) {
        QEL_LOG(Error, "failed to get private key in PEM-format");
        return std::nullopt;
    }
    const BioPtr publicBio(BIO_new(BIO_s_mem()));
    std::optional<std::string> publicText;
    if (publicBio && PEM_write_bio_PUBKEY(publicBio.get(), key.get()) == 1) publicText = DrainBio(publicBio.get());
    if (!publicText || publicText->empty()) {
        QEL_LOG(Error, "failed to get public key in PEM-format");
        return std::nullopt;
    }
    // The order follows the members of KeyPair, public first; as both are strings, a swap would
    // still compile.
    return KeyPair{std::move(*publicText), std::move(*privateText)};
}

std::optional<KeyPair> KeyPair::Load(const std::filesystem::path& directory) {
    const std::filesystem::path privatePath = directory / "private.pem";
    const std::filesystem::path publicPath = directory / "public.pem";
    std::error_code ec;
    // With the error code, a failed lookup does not throw but is treated as a missing file.
    if (!std::filesystem::exists(privatePath, ec)) {
        QEL_LOG(Error, "private key not found: {}", privatePath.string());
        return std::nullopt;
    }
    if (!std::filesystem::exists(publicPath, ec)) {
        QEL_LOG(Error, "public key not found: {}", publicPath.string());
        return std::nullopt;
    }
    std::optional<std::string> privateText = ReadFileContents(privatePath);
    if (!privateText) return std::nullopt;
    std::optional<std::string> publicText = ReadFileContents(publicPath);
    if (!publicText) return std::nullopt;
    return KeyPair{std::move(*publicText), std::move(*privateText)};
}

bool KeyPair::Save(const std::filesystem::path& directory) const {
    // The key itself is discarded; the call is made for the exceptions it throws on unusable or
    // mismatched texts.
    try {
        (void)KeyOfPair(*this);
        // KeyOfPair accepts a pair with one half missing, but saving needs both.
        if (privateKey.empty() || publicKey.empty()) ThrowUnusable("incomplete Ed25519 key pair");
    } catch (const std::system_error& e) {
        QEL_LOG(Error, "refusing to save key pair: {}", e.what());
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    // An existing directory also makes create_directories return false, so the error code decides.
    if (ec) {
        QEL_LOG(Error, "failed to create directory '{}', error: {}", directory.string(), ec.message());
        return false;
    }
    // The private key goes first; when it cannot be written, the public file is left untouched.
    return WriteFileContents(directory / "private.pem", privateKey) &&
           WriteFileContents(directory / "public.pem", publicKey);
}

// An unusable pair throws here, so no object without a key comes from this constructor. The flag
// follows the choice in KeyOfPair: a private text that is not empty yields the private key.
Ed25519Key::Ed25519Key(const KeyPair& pair)
    : m_key(KeyOfPair(pair)), m_canSign(!pair.privateKey.empty()) {}

std::optional<std::string> Ed25519Key::Sign(std::string_view data) const {
    if (!m_canSign) return std::nullopt;
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    std::string signature(SignatureSize, '\0');
    // Passed in as the buffer's capacity and set by OpenSSL to the length written.
    std::size_t length = signature.size();
    // Ed25519 is one-shot: no digest, no streaming.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        length != SignatureSize)
        return std::nullopt;
    return signature;
}

bool Ed25519Key::Verify(std::string_view data, std::string_view signature) const {
    if (signature.size() != SignatureSize) return false;
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    // OpenSSL returns 0 or a negative value for a wrong signature or an error, so only 1 counts.
    // Each call has its own context and shares nothing but the key.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace Auth::JWT
