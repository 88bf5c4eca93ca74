/*
 * Turns bytes into hex and Base64 text and back. Both Base64 alphabets share one method: bits pass
 * through a 32-bit window whose lowest `bits` are still to be written, eight going in for each
 * byte and six coming out for each digit, or the reverse when decoding. Base64Writer keeps the
 * window between calls, so pieces cut at any byte give the same text as the whole, and
 * Base64Encode is itself one Add and one Finish.
 */
#include "base/crypto/encoding.h"

#include <charconv>
#include <cstdint>

namespace loom::crypto {
namespace {

// OpenSSL's Base64 knows one alphabet only and passes over malformed input, so it is not used.
constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Appends the digits of `bytes` to `text`, after those of the bytes before them, which leave
// `bits` bits of `window` unwritten.
void AppendDigits(std::string_view bytes, std::string_view alphabet, uint32_t& window, int& bits,
                  std::string& text) {
  for (const char byte : bytes) {
    window = window << 8 | static_cast<unsigned char>(byte);
    // The byte 0x4d gives digit 19, 'T', and leaves two bits. At most four bits wait between
    // bytes, so `bits` peaks at 12, and the mask drops what was already written.
    for (bits += 8; bits >= 6; bits -= 6) text += alphabet[window >> (bits - 6) & 0x3f];
  }
}

void AppendLastDigit(std::string_view alphabet, uint32_t window, int bits, std::string& text) {
  // The bits left over become the high end of a last digit, with zeros below: after 0x4d the bits
  // 01 make 010000, 16, 'Q'.
  if (bits > 0) text += alphabet[window << (6 - bits) & 0x3f];
}

std::string EncodeUnpadded(std::string_view bytes, std::string_view alphabet) {
  std::string text;
  text.reserve(bytes.size() / 3 * 4 + 4);
  uint32_t window = 0;
  int bits = 0;
  AppendDigits(bytes, alphabet, window, bits, text);
  AppendLastDigit(alphabet, window, bits, text);
  return text;
}

Error IllegalBase64(size_t offset) {
  return Errorf("illegal base64 data at input byte {}", offset);
}

Result<std::string> DecodeUnpadded(std::string_view text, std::string_view alphabet) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t window = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t digit = alphabet.find(text[i]);
    if (digit == std::string_view::npos) return IllegalBase64(i);
    window = window << 6 | static_cast<uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The cast keeps the low eight bits, which cuts off those of earlier bytes.
      bytes += static_cast<char>(window >> bits);
    }
  }
  // A single digit over holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return IllegalBase64(text.size() - 1);
  return bytes;
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    // The mask also clears the sign bits that shifting a negative char brings in.
    text += kDigits[byte >> 4 & 0xf];
    text += kDigits[byte & 0xf];
  }
  return text;
}

Result<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return Errorf("odd length hex string");
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const char* const pair = text.data() + i;
    unsigned char byte = 0;
    // Parsing stops at a character that is no hex digit, so "4g" ends one short and is refused.
    if (std::from_chars(pair, pair + 2, byte, 16).ptr != pair + 2) {
      return Errorf("invalid hex data at input byte {}", i);
    }
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

std::string Base64Encode(std::string_view bytes) {
  std::string text;
  text.reserve(Base64EncodedSize(bytes.size()));
  Base64Writer writer(text);
  writer.Add(bytes);
  writer.Finish();
  return text;
}

void Base64Writer::Add(std::string_view bytes) {
  AppendDigits(bytes, kStandardAlphabet, window_, bits_, out_);
}

void Base64Writer::Finish() {
  AppendLastDigit(kStandardAlphabet, window_, bits_, out_);
  // Four digits stand for each three bytes: a last group of one byte is padded with two, one of
  // two bytes with one.
  out_ += bits_ == 2 ? "==" : bits_ == 4 ? "=" : "";
  bits_ = 0;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string digits(text);
  std::erase_if(digits, [](char c) { return c == '\r' || c == '\n'; });
  const size_t stray = digits.size() % 4;
  if (stray != 0) return IllegalBase64(digits.size() - stray);
  // A third '=' stays in the text and is refused there as foreign to the alphabet.
  for (int padding = 0; padding < 2 && digits.ends_with('='); ++padding) digits.pop_back();
  return DecodeUnpadded(digits, kStandardAlphabet);
}

std::string Base64UrlEncode(std::string_view bytes) { return EncodeUnpadded(bytes, kUrlAlphabet); }

Result<std::string> Base64UrlDecode(std::string_view text) {
  return DecodeUnpadded(text, kUrlAlphabet);
}

}  // namespace loom::crypto
