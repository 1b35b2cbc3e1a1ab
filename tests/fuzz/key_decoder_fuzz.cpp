// libFuzzer target: any bytes, in any split, give only valid key texts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/key_decoder.h"

namespace {

void check(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (key.empty() || key.size() > 2) std::abort();
    if (key.size() == 2 && static_cast<uint8_t>(key[0]) != ExtendedKey) std::abort();
    if (key.size() == 1 && static_cast<uint8_t>(key[0]) == ExtendedKey) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the read size, so that sequences get split.
  if (size == 0) return 0;
  size_t chunk = 1 + data[0] % 16;
  KeyDecoder decoder{};
  std::vector<std::string> keys;
  for (size_t at = 1; at < size; at += chunk) {
    size_t length = size - at < chunk ? size - at : chunk;
    decodeKeyBytes(decoder, data + at, length, keys);
    if (decoder.PendingLength > sizeof decoder.Pending) std::abort();
    // A read that ends in Escape is followed by a quiet spell now and then.
    if (data[at + length - 1] == 0x1b && (data[0] & 0x80) != 0) flushKeyDecoder(decoder, keys);
  }
  flushKeyDecoder(decoder, keys);
  if (keyDecoderWaiting(decoder)) std::abort();
  check(keys);
  return 0;
}
