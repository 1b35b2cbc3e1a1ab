// Turns the bytes a terminal sends into the program's key codes: a
// character code 0..254, or 255 followed by a PC scan code. Pure: fed
// bytes and told when input has gone quiet, with no file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t ExtendedKey = 255;
constexpr uint8_t ScanUp = 72;
constexpr uint8_t ScanDown = 80;
constexpr uint8_t ScanLeft = 75;
constexpr uint8_t ScanRight = 77;
constexpr uint8_t ScanHome = 71;
constexpr uint8_t ScanEnd = 79;
constexpr uint8_t ScanPageUp = 73;
constexpr uint8_t ScanPageDown = 81;
constexpr uint8_t ScanInsert = 82;
constexpr uint8_t ScanDelete = 83;
constexpr uint8_t ScanF1 = 59;  // F1..F10 are 59..68

struct KeyDecoder {
  uint8_t Pending[16];
  size_t PendingLength;
  // A sequence outgrew Pending: its remaining bytes are skipped up to its
  // final byte, so that they do not come out as keys.
  bool Overflowed;
};

// Each decoded key is appended to keys as its key text: one byte, or the
// two bytes 255 and the scan code.
void decodeKeyBytes(KeyDecoder& decoder, const uint8_t* bytes, size_t length,
                    std::vector<std::string>& keys);

// Input has been quiet for the escape timeout: a lone Escape is given out
// as key 27; an unfinished sequence is dropped.
void flushKeyDecoder(KeyDecoder& decoder, std::vector<std::string>& keys);

// True while the decoder holds the start of a possible sequence.
bool keyDecoderWaiting(const KeyDecoder& decoder);
