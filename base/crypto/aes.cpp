/*
 * Encrypts and decrypts with AES-256 through OpenSSL's EVP calls, in GCM and in CBC. Each
 * operation drives one CipherPass through a fixed order: Begin with key and IV, then the data,
 * then the final step; a GCM tag is set before that step when opening and read after it when
 * sealing. AesGcmSeal and AesGcmOpen handle whole strings, while GcmBase64Sealer keeps a pass open
 * across calls and sends its output to a Base64Writer. Bad sizes and a failed final step in
 * RunInto come back as errors, and the other OpenSSL calls go through Require.
 */
#include "base/crypto/aes.h"

#include <limits>
#include <memory>

#include <openssl/evp.h>

#include "base/crypto/encoding.h"
#include "base/crypto/openssl.h"
#include "base/crypto/random.h"

namespace loom::crypto {
namespace {

using openssl::Buffer;
using openssl::Bytes;
using openssl::Require;

constexpr size_t kGcmTagSize = 16;

// The numbers are what EVP_CipherInit_ex takes as its direction argument, so they must stay 0 and
// 1.
enum class Direction { kDecrypt = 0, kEncrypt = 1 };

// One pass of a cipher over data, without padding.
class CipherPass {
 public:
  // OpenSSL gets bare pointers and reads as many bytes as the cipher needs, so a short key would
  // be read past its end. The IV's length is not checked here: callers must pass 12 bytes for GCM
  // and 16 for CBC.
  static Result<CipherPass> Begin(const EVP_CIPHER* cipher, Direction direction,
                                  std::string_view key, std::string_view iv) {
    if (key.size() != kAesKeySize) return Errorf("invalid AES key size {}", key.size());
    CipherPass pass;
    Require(pass.state_ && EVP_CipherInit_ex(pass.state_.get(), cipher, nullptr, Bytes(key),
                                             Bytes(iv), static_cast<int>(direction)) == 1);
    // With padding on, CBC would add up to a block when encrypting, and RunInto counts on output
    // as long as its input.
    EVP_CIPHER_CTX_set_padding(pass.state_.get(), 0);
    return pass;
  }

  // On failure the output is dropped here, so plaintext whose tag did not match never reaches the
  // caller.
  Result<std::string> Run(std::string_view input) {
    std::string output;
    TRY(RunInto(input, output));
    return output;
  }

  // Appends the pass's output to `output`, which grows only once where it has room reserved.
  Result<void> RunInto(std::string_view input, std::string& output) {
    // EVP_CipherUpdate takes the length as an int.
    if (input.size() > std::numeric_limits<int>::max()) return Errorf("message too long");
    const size_t start = output.size();
    // The extra block is slack for the cipher's writes and is trimmed below. With a 12-byte nonce
    // already there and 100 bytes of input, the string grows to 128 and ends at 112.
    output.resize(start + input.size() + kAesBlockSize);
    unsigned char* const out = Buffer(output) + start;
    int size = 0;
    int rest = 0;
    Require(EVP_CipherUpdate(state_.get(), out, &size, Bytes(input),
                             static_cast<int>(input.size())) == 1);
    // When opening GCM, this is the step that compares the tag set by ExpectTag.
    if (EVP_CipherFinal_ex(state_.get(), out + size, &rest) != 1) {
      return Errorf("cipher: message authentication failed");
    }
    output.resize(start + input.size());
    return {};
  }

  // Passes `input` through in slices of `scratch`'s size, each handed to `take` as it is made.
  void RunThrough(std::string_view input, std::string& scratch, Base64Writer& take) {
    // `scratch` must not be empty, or the loop would never advance. With 64 KiB of it, a piece of
    // 70,000 bytes goes through as 65,536 and 4,464; an empty piece does nothing.
    for (size_t at = 0; at < input.size(); at += scratch.size()) {
      const std::string_view slice = input.substr(at, scratch.size());
      int size = 0;
      Require(EVP_CipherUpdate(state_.get(), Buffer(scratch), &size, Bytes(slice),
                               static_cast<int>(slice.size())) == 1);
      take.Add(std::string_view(scratch).substr(0, static_cast<size_t>(size)));
    }
  }

  // Ends a pass of a stream mode, which has nothing left to write.
  void Finish() {
    unsigned char none[kAesBlockSize];
    int size = 0;
    Require(EVP_CipherFinal_ex(state_.get(), none, &size) == 1 && size == 0);
  }

  // Has to come before Run, whose final step needs the tag.
  void ExpectTag(std::string tag) { ExchangeTag(EVP_CTRL_GCM_SET_TAG, tag); }

  // Valid only once an encrypting pass has taken its final step, which computes the tag.
  std::string Tag() {
    std::string tag(kGcmTagSize, '\0');
    ExchangeTag(EVP_CTRL_GCM_GET_TAG, tag);
    return tag;
  }

 private:
  void ExchangeTag(int operation, std::string& tag) {
    Require(EVP_CIPHER_CTX_ctrl(state_.get(), operation, kGcmTagSize, tag.data()) == 1);
  }

  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> state_{EVP_CIPHER_CTX_new(),
                                                                    EVP_CIPHER_CTX_free};
};

Result<std::string> Cbc(Direction direction, std::string_view key, std::string_view iv,
                        std::string_view data) {
  if (iv.size() != kAesBlockSize) return Errorf("invalid AES IV size {}", iv.size());
  // Without this check a partial block would fail only in the final step, under the message about
  // authentication. Empty data passes and gives an empty result.
  if (data.size() % kAesBlockSize != 0) {
    return Errorf("ciphertext length is not a multiple of block size");
  }
  auto pass = TRY(CipherPass::Begin(EVP_aes_256_cbc(), direction, key, iv));
  return pass.Run(data);
}

}  // namespace

// A stream mode turns each slice into as many bytes at once, so the slices need no room to spare.
struct GcmBase64Sealer::State {
  static constexpr size_t kSliceBytes = 64 * 1024;

  State(CipherPass sealing, std::string& text) : pass(std::move(sealing)), out(text) {}

  CipherPass pass;
  std::string scratch = std::string(kSliceBytes, '\0');
  Base64Writer out;
};

size_t AesGcmSealedSize(size_t size) { return kGcmNonceSize + size + kGcmTagSize; }

Result<GcmBase64Sealer> GcmBase64Sealer::Begin(std::string_view key, std::string& out) {
  return Begin(key, RandomBytes(kGcmNonceSize), out);
}

// The nonce is written only after both sizes have been checked. Its 12 bytes fill exactly 16
// Base64 characters.
Result<GcmBase64Sealer> GcmBase64Sealer::Begin(std::string_view key, std::string_view nonce,
                                               std::string& out) {
  if (nonce.size() != kGcmNonceSize) return Errorf("invalid GCM nonce size {}", nonce.size());
  auto pass = TRY(CipherPass::Begin(EVP_aes_256_gcm(), Direction::kEncrypt, key, nonce));
  auto state = std::make_unique<State>(std::move(pass), out);
  state->out.Add(nonce);
  return GcmBase64Sealer(std::move(state));
}

GcmBase64Sealer::GcmBase64Sealer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because unique_ptr can destroy State only where the type is complete. A
// moved-from sealer holds no state, so Add and Finish must not be called on it.
GcmBase64Sealer::GcmBase64Sealer(GcmBase64Sealer&&) noexcept = default;
GcmBase64Sealer& GcmBase64Sealer::operator=(GcmBase64Sealer&&) noexcept = default;
GcmBase64Sealer::~GcmBase64Sealer() = default;

void GcmBase64Sealer::Add(std::string_view piece) {
  State& state = *state_;
  state.pass.RunThrough(piece, state.scratch, state.out);
}

// The order matters: the tag exists only after the pass has ended, and the Base64 text can be
// closed only after the tag is in it.
void GcmBase64Sealer::Finish() {
  State& state = *state_;
  state.pass.Finish();
  state.out.Add(state.pass.Tag());
  state.out.Finish();
}

Result<std::string> AesGcmSeal(std::string_view key, std::string_view plaintext) {
  const std::string nonce = RandomBytes(kGcmNonceSize);
  auto pass = TRY(CipherPass::Begin(EVP_aes_256_gcm(), Direction::kEncrypt, key, nonce));
  // Written in place, so that a long message is held once more, not three times.
  std::string sealed;
  // Includes the slack block that RunInto asks for, so that neither it nor the tag makes the
  // string reallocate.
  sealed.reserve(nonce.size() + plaintext.size() + kAesBlockSize + kGcmTagSize);
  sealed += nonce;
  TRY(pass.RunInto(plaintext, sealed));
  sealed += pass.Tag();
  return sealed;
}

Result<std::string> AesGcmOpen(std::string_view key, std::string_view sealed) {
  // Guards the subtractions below against wrapping. The least valid form is 28 bytes, an empty
  // message; in one of 44, the ciphertext is bytes 12 to 27 and the tag starts at 28.
  if (sealed.size() < kGcmNonceSize + kGcmTagSize) return Errorf("ciphertext too short");
  const std::string_view nonce = sealed.substr(0, kGcmNonceSize);
  const size_t tag_start = sealed.size() - kGcmTagSize;
  auto pass = TRY(CipherPass::Begin(EVP_aes_256_gcm(), Direction::kDecrypt, key, nonce));
  pass.ExpectTag(std::string(sealed.substr(tag_start)));
  return pass.Run(sealed.substr(kGcmNonceSize, tag_start - kGcmNonceSize));
}

Result<std::string> AesCbcEncrypt(std::string_view key, std::string_view iv,
                                  std::string_view data) {
  return Cbc(Direction::kEncrypt, key, iv, data);
}

Result<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv,
                                  std::string_view data) {
  return Cbc(Direction::kDecrypt, key, iv, data);
}

}  // namespace loom::crypto
