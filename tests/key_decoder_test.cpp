// The key decoder: terminal byte sequences to the program's key texts.
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Keys = std::vector<std::string>;

// The braces build a two-character string from the list; with parentheses std::string would take
// the two values as a count and a fill character. The casts keep the initializer list from
// narrowing.
std::string scan(uint8_t code) {
  return std::string{static_cast<char>(ExtendedKey), static_cast<char>(code)};
}

const std::string Up = scan(ScanUp);
const std::string Down = scan(ScanDown);
const std::string Left = scan(ScanLeft);
const std::string Right = scan(ScanRight);
const std::string Home = scan(ScanHome);
const std::string End = scan(ScanEnd);
const std::string PageUp = scan(ScanPageUp);
const std::string PageDown = scan(ScanPageDown);
const std::string Insert = scan(ScanInsert);
const std::string Delete = scan(ScanDelete);
// Counts on the function key codes being consecutive from ScanF1: f(1) is ScanF1 itself and f(10)
// is ScanF1 + 9. The cases use 1 to 10.
std::string f(int n) { return scan(static_cast<uint8_t>(ScanF1 + n - 1)); }

// Runs one input through a fresh decoder and ends with a flush, so the result also holds whatever
// was still pending. With byteByByte each byte is a read of its own, which makes the decoder carry
// a half-finished sequence from call to call.
Keys decode(const std::string& bytes, bool byteByByte) {
  KeyDecoder decoder{};
  Keys keys;
  if (byteByByte) {
    for (char c : bytes) {
      auto b = static_cast<uint8_t>(c);
      // Keys are appended to the same vector over all calls, so the order of the results is the
      // order of the input.
      decodeKeyBytes(decoder, &b, 1, keys);
    }
  } else {
    decodeKeyBytes(decoder, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), keys);
  }
  // Settles what the input left open: "\x1b" alone becomes the Escape key here, while the tail of
  // "a\x1b[1;5" gives nothing and only "a" remains.
  flushKeyDecoder(decoder, keys);
  return keys;
}

// Bytes is a std::string with its own length, so a case can hold a NUL byte; that one is built
// with a count, since a plain literal would end at the NUL.
struct Case {
  const char* Name;
  std::string Bytes;
  Keys Expected;
};

// Takes ints so that values above 127, such as 0xe9, can stand in the braces without a narrowing
// error.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

const std::vector<Case>& cases() {
  // Built on the first call, when the key constants above are already initialized. Some literals
  // are split because a hex escape takes in every hex digit that follows: "\xff" "b" is two bytes,
  // "\xffb" would be one escape out of range.
  static const std::vector<Case> table = {
      {"letters and digits", "jN5 ", {"j", "N", "5", " "}},
      {"carriage return is Enter", "\r", {"\r"}},
      {"line feed is Enter", "\n", {"\r"}},
      {"backspace 127 becomes 8", "\x7f", {"\x08"}},
      {"control bytes as themselves", "\x01\t\x1a", {"\x01", "\t", "\x1a"}},
      {"NUL is a key", std::string(1, '\0'), {std::string(1, '\0')}},
      {"byte 255 is dropped",
       "a\xff"
       "b",
       {"a", "b"}},
      {"CSI cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", {Up, Down, Right, Left}},
      {"SS3 cursor keys", "\x1bOA\x1bOB\x1bOC\x1bOD", {Up, Down, Right, Left}},
      {"Home and End letters", "\x1b[H\x1b[F\x1bOH\x1bOF", {Home, End, Home, End}},
      {"Home and End tilde forms", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {Home, End, Home, End}},
      {"Insert Delete PageUp PageDown",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {Insert, Delete, PageUp, PageDown}},
      {"F1..F4 as SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {f(1), f(2), f(3), f(4)}},
      {"F1..F4 as CSI tilde", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {f(1), f(2), f(3), f(4)}},
      {"F1..F5 of the Linux console",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {f(1), f(2), f(3), f(4), f(5)}},
      {"F5..F10",
       "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {f(5), f(6), f(7), f(8), f(9), f(10)}},
      {"modifiers give the same key",
       "\x1b[1;5A\x1b[1;2B\x1b[5;3~\x1b[3;2~\x1b[1;5P\x1b[15;5~",
       {Up, Down, PageUp, Delete, f(1), f(5)}},
      {"keypad Enter in application mode", "\x1bOM", {"\r"}},
      {"unknown sequences are dropped",
       "\x1b[23~\x1b[Z\x1b[16~\x1b[200~\x1b[E\x1bOx\x1b[~x",
       {"x"}},
      {"replies and mouse reports are dropped", "\x1b[?1;2c\x1b[<0;12;5M\x1b[>1;2c", {}},
      {"Escape then a letter is Alt+letter", "\x1bx", {"\x1b", "x"}},
      {"Escape then Enter", "\x1b\r", {"\x1b", "\r"}},
      {"Escape then a sequence", "\x1b\x1b[A", {"\x1b", Up}},
      {"Escape then a Latin-1 letter", "\x1b\xc3\xa9", {"\x1b", "\xe9"}},
      {"a control byte cuts a sequence short", "\x1b[1\r", {"\r"}},
      {"an Escape restarts a sequence", "\x1b[1;\x1b[B", {Down}},
      {"overlong sequence dropped whole", "\x1b[" + std::string(40, '1') + "Az", {"z"}},
      {"overlong sequence cut by a control byte", "\x1b[" + std::string(40, ';') + "\r", {"\r"}},
      {"UTF-8 Latin-1 letters",
       "\xc3\xa9\xc3\xab\xc2\xa0\xc3\xbe",
       {"\xe9", "\xeb", "\xa0", "\xfe"}},
      {"U+00FF would read as an extended key", "\xc3\xbf", {}},
      {"C1 controls as UTF-8 are dropped", "\xc2\x85", {}},
      {"other UTF-8 characters are dropped",
       "\xe2\x82\xac"
       "a\xf0\x9f\x98\x80"
       "b",
       {"a", "b"}},
      {"invalid UTF-8 never eats ASCII", "\xc3x\x80y\xe2z\xc3", {"x", "y", "z"}},
      {"lead byte after lead byte", "\xc3\xc3\xa9", {"\xe9"}},
      {"raw Latin-1 bytes are dropped", bytes({0xe9, 0xa0, 0x9b, 'k'}), {"k"}},
      {"lone Escape comes out on flush", "\x1b", {"\x1b"}},
      {"unfinished sequence is dropped on flush", "a\x1b[1;5", {"a"}},
  };
  return table;
}

TEST(KeyDecoder, TableWholeAndByteByByte) {
  for (const Case& c : cases()) {
    EXPECT_EQ(decode(c.Bytes, false), c.Expected) << c.Name;
    // Puts a read boundary after every byte, so that ESC [ A arrives in three calls and must still
    // give the single key Up.
    EXPECT_EQ(decode(c.Bytes, true), c.Expected) << c.Name << " (byte by byte)";
  }
}

TEST(KeyDecoder, LoneEscapeWaitsForFlush) {
  KeyDecoder decoder{};
  Keys keys;
  const uint8_t escape = 27;
  decodeKeyBytes(decoder, &escape, 1, keys);
  // A lone 27 may be the Escape key or the start of a sequence, so no key may come out before more
  // bytes or a flush decide it.
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(keyDecoderWaiting(decoder));
  flushKeyDecoder(decoder, keys);
  EXPECT_EQ(keys, Keys{"\x1b"});
  EXPECT_FALSE(keyDecoderWaiting(decoder));
  // Flushing again gives nothing more.
  flushKeyDecoder(decoder, keys);
  EXPECT_EQ(keys.size(), 1u);
}

TEST(KeyDecoder, SequenceSplitAcrossReadsWaits) {
  KeyDecoder decoder{};
  Keys keys;
  const uint8_t first[] = {27, '[', '1', ';'};
  const uint8_t second[] = {'5', 'B', 'q'};
  decodeKeyBytes(decoder, first, sizeof first, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(keyDecoderWaiting(decoder));
  decodeKeyBytes(decoder, second, sizeof second, keys);
  // The parentheses are needed: the preprocessor would split the macro's arguments at the comma
  // inside the braces. The bytes join to ESC [ 1 ; 5 B, which is Down with its modifier ignored,
  // and q follows as a plain key.
  EXPECT_EQ(keys, (Keys{Down, "q"}));
  EXPECT_FALSE(keyDecoderWaiting(decoder));
}

TEST(KeyDecoder, OverlongSequenceKeepsWaitingUntilItsEnd) {
  KeyDecoder decoder{};
  Keys keys;
  // Two bytes of introducer and 30 digits, 32 in all, with no final byte to end the sequence.
  std::string overlong = "\x1b[" + std::string(30, '1');
  decodeKeyBytes(decoder, reinterpret_cast<const uint8_t*>(overlong.data()), overlong.size(), keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(keyDecoderWaiting(decoder));
  // The stored length must stay within the buffer however long the sequence gets.
  EXPECT_LE(decoder.PendingLength, sizeof decoder.Pending);
  flushKeyDecoder(decoder, keys);
  EXPECT_TRUE(keys.empty());
  // After the flush the rest of the sequence is ordinary input again.
  const uint8_t rest[] = {'1', 'A'};
  decodeKeyBytes(decoder, rest, sizeof rest, keys);
  // Had the flush left the decoder inside the sequence, the 1 would be swallowed as a parameter
  // and the A as its final byte.
  EXPECT_EQ(keys, (Keys{"1", "A"}));
}

// Random bytes, random read sizes and random quiet spells: every key is a
// valid key text and the decoder recovers at once afterwards.
TEST(KeyDecoder, RandomStormGivesOnlyValidKeys) {
  // The second bytes allowed in a two-byte key: the named codes and the ten from 59 to 68. A newly
  // supported key has to be added here.
  const std::set<int> scans = {ScanUp,  ScanDown,   ScanLeft,     ScanRight,  ScanHome,
                               ScanEnd, ScanPageUp, ScanPageDown, ScanInsert, ScanDelete,
                               59,      60,         61,           62,         63,
                               64,      65,         66,           67,         68};
  // A fixed seed makes a failing round come back on every run.
  std::mt19937 random(20240611);
  // Biased towards the bytes that make sequences, so that they occur often.
  const uint8_t interesting[] = {27,  '[', 'O',  ';',  '1',  '5', '~',
                                 'A', 'P', 0xc3, 0xa9, 0xff, '\r'};
  KeyDecoder decoder{};
  Keys keys;
  size_t total = 0;
  for (int round = 0; round < 20000; ++round) {
    uint8_t chunk[64];
    // Gives 0 to 63, so empty reads occur too.
    size_t length = random() % sizeof chunk;
    for (size_t i = 0; i < length; ++i) {
      chunk[i] = random() % 2 ? interesting[random() % sizeof interesting]
                              : static_cast<uint8_t>(random());
    }
    decodeKeyBytes(decoder, chunk, length, keys);
    ASSERT_LE(decoder.PendingLength, sizeof decoder.Pending);
    // Flushes after about one round in four; in the others a sequence cut off by the end of the
    // chunk runs on into the next.
    if (random() % 4 == 0) flushKeyDecoder(decoder, keys);
    for (const std::string& key : keys) {
      ASSERT_FALSE(key.empty());
      ASSERT_LE(key.size(), 2u);
      if (key.size() == 2) {
        ASSERT_EQ(static_cast<uint8_t>(key[0]), ExtendedKey);
        ASSERT_TRUE(scans.count(static_cast<uint8_t>(key[1])) == 1) << int(uint8_t(key[1]));
      } else {
        // A one-byte key equal to ExtendedKey would look like the first half of a two-byte key.
        ASSERT_NE(static_cast<uint8_t>(key[0]), ExtendedKey);
      }
    }
    total += keys.size();
    keys.clear();
  }
  // Shows that the checks in the loop had keys to look at.
  EXPECT_GT(total, 0u);
  // Brings the decoder back to its start state and discards what comes out. A pending Escape would
  // otherwise appear as a key before Up.
  flushKeyDecoder(decoder, keys);
  keys.clear();
  const uint8_t up[] = {27, '[', 'A'};
  decodeKeyBytes(decoder, up, sizeof up, keys);
  EXPECT_EQ(keys, Keys{Up});
}

}  // namespace
