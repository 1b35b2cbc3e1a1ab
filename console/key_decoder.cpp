// Terminal bytes to key codes. The sequences understood are those of
// xterm and its followers (CSI and SS3 forms, with or without modifier
// parameters) and of the Linux console (ESC [ [ A..E for F1..F5).
#include "console/key_decoder.h"

namespace {

constexpr uint8_t Escape = 27;
constexpr uint8_t Enter = 13;
constexpr uint8_t Backspace = 8;
constexpr int NoKey = 0;

void putKey(std::vector<std::string>& keys, uint8_t code) {
  keys.emplace_back(1, static_cast<char>(code));
}

void putScan(std::vector<std::string>& keys, int scan) {
  if (scan == NoKey) return;
  std::string key;
  key += static_cast<char>(ExtendedKey);
  key += static_cast<char>(scan);
  keys.push_back(key);
}

bool isParameterByte(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool isIntermediateByte(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool isFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// Cursor keys, Home, End and F1..F4 end in a letter; any parameters
// before it only carry modifiers (ESC [ 1 ; 5 A is Ctrl+Up).
int letterScan(uint8_t final) {
  switch (final) {
    case 'A':
      return ScanUp;
    case 'B':
      return ScanDown;
    case 'C':
      return ScanRight;
    case 'D':
      return ScanLeft;
    case 'H':
      return ScanHome;
    case 'F':
      return ScanEnd;
    case 'P':
      return ScanF1;
    case 'Q':
      return ScanF1 + 1;
    case 'R':
      return ScanF1 + 2;
    case 'S':
      return ScanF1 + 3;
    default:
      return NoKey;
  }
}

// The keys of the ESC [ n ~ form, by n.
int tildeScan(int number) {
  switch (number) {
    case 1:
    case 7:
      return ScanHome;
    case 2:
      return ScanInsert;
    case 3:
      return ScanDelete;
    case 4:
    case 8:
      return ScanEnd;
    case 5:
      return ScanPageUp;
    case 6:
      return ScanPageDown;
    default:
      break;
  }
  if (number >= 11 && number <= 15) return ScanF1 + (number - 11);      // F1..F5
  if (number >= 17 && number <= 21) return ScanF1 + 5 + (number - 17);  // F6..F10
  return NoKey;
}

// The number before the first ';', or -1 when there is none.
int firstParameter(const uint8_t* bytes, size_t length) {
  int value = -1;
  for (size_t i = 0; i < length && bytes[i] != ';'; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return -1;
    if (value < 0) value = 0;
    if (value < 10000) value = value * 10 + (bytes[i] - '0');
  }
  return value;
}

// Pending holds ESC, '[' or 'O', and the parameter bytes; final ends it.
void finishSequence(const KeyDecoder& decoder, uint8_t final, std::vector<std::string>& keys) {
  const uint8_t* parameters = decoder.Pending + 2;
  size_t count = decoder.PendingLength - 2;
  bool csi = decoder.Pending[1] == '[';
  if (csi && count == 1 && parameters[0] == '[') {
    // Linux console: ESC [ [ A..E are F1..F5.
    if (final >= 'A' && final <= 'E') putScan(keys, ScanF1 + (final - 'A'));
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    // Private forms (ESC [ ? ..., ESC [ < ...) and intermediates are
    // replies and mouse reports, never keys.
    if (!isParameterByte(parameters[i]) || (parameters[i] >= '<' && parameters[i] <= '?')) return;
  }
  if (!csi && final == 'M' && count == 0) {
    putKey(keys, Enter);  // keypad Enter in application mode
    return;
  }
  if (csi && final == '~') {
    putScan(keys, tildeScan(firstParameter(parameters, count)));
    return;
  }
  putScan(keys, letterScan(final));
}

// A byte outside any sequence.
void startByte(KeyDecoder& decoder, uint8_t b, std::vector<std::string>& keys) {
  if (b == Escape || b == 0xC2 || b == 0xC3) {
    // Escape may start a sequence; C2 and C3 start the UTF-8 form of
    // U+0080..U+00FF, the only non-ASCII characters worth a key.
    decoder.Pending[0] = b;
    decoder.PendingLength = 1;
  } else if (b == '\r' || b == '\n') {
    putKey(keys, Enter);
  } else if (b == 127) {
    putKey(keys, Backspace);  // what the PC keyboard gives for Backspace
  } else if (b < 0x80) {
    putKey(keys, b);
  }
  // Other bytes of 0x80 and up belong to characters the program has no
  // use for (or are invalid UTF-8); 255 would read as an extended key.
}

void feedByte(KeyDecoder& decoder, uint8_t b, std::vector<std::string>& keys) {
  if (decoder.Overflowed) {
    if (isParameterByte(b) || isIntermediateByte(b)) return;
    decoder.Overflowed = false;
    if (isFinalByte(b)) return;
    startByte(decoder, b, keys);
    return;
  }
  if (decoder.PendingLength == 0) {
    startByte(decoder, b, keys);
    return;
  }
  if (decoder.Pending[0] != Escape) {
    // Second byte of a two-byte UTF-8 character.
    uint8_t lead = decoder.Pending[0];
    decoder.PendingLength = 0;
    if (b >= 0x80 && b <= 0xBF) {
      int code = ((lead & 0x1F) << 6) | (b & 0x3F);
      // U+00A0..U+00FE; U+00FF would be the extended-key byte.
      if (code >= 0xA0 && code < ExtendedKey) putKey(keys, static_cast<uint8_t>(code));
      return;
    }
    startByte(decoder, b, keys);
    return;
  }
  if (decoder.PendingLength == 1) {
    if (b == '[' || b == 'O') {
      decoder.Pending[decoder.PendingLength++] = b;
      return;
    }
    // Escape before an ordinary byte: Escape itself, then that key (Alt+key).
    decoder.PendingLength = 0;
    putKey(keys, Escape);
    startByte(decoder, b, keys);
    return;
  }
  bool linuxForm =
      decoder.Pending[1] == '[' && ((decoder.PendingLength == 2 && b == '[') ||
                                    (decoder.PendingLength == 3 && decoder.Pending[2] == '['));
  if (linuxForm && decoder.PendingLength == 2) {
    decoder.Pending[decoder.PendingLength++] = b;
    return;
  }
  if (!linuxForm && (isParameterByte(b) || isIntermediateByte(b))) {
    if (decoder.PendingLength < sizeof decoder.Pending) {
      decoder.Pending[decoder.PendingLength++] = b;
    } else {
      decoder.PendingLength = 0;
      decoder.Overflowed = true;
    }
    return;
  }
  if (isFinalByte(b)) {
    finishSequence(decoder, b, keys);
    decoder.PendingLength = 0;
    return;
  }
  // A control byte (or Escape) cuts the sequence short; it is a key of its own.
  decoder.PendingLength = 0;
  startByte(decoder, b, keys);
}

}  // namespace

void decodeKeyBytes(KeyDecoder& decoder, const uint8_t* bytes, size_t length,
                    std::vector<std::string>& keys) {
  for (size_t i = 0; i < length; ++i) feedByte(decoder, bytes[i], keys);
}

void flushKeyDecoder(KeyDecoder& decoder, std::vector<std::string>& keys) {
  if (decoder.PendingLength == 1 && decoder.Pending[0] == Escape) putKey(keys, Escape);
  decoder.PendingLength = 0;
  decoder.Overflowed = false;
}

bool keyDecoderWaiting(const KeyDecoder& decoder) {
  return decoder.PendingLength > 0 || decoder.Overflowed;
}
