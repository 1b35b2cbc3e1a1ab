/*
 * Turns the hex text of the boot sector into raw bytes in the buffer shared through State. The
 * table stays readable text, and loadMbrTemplate parses it afresh on each call. It overwrites the
 * first 512 bytes of State.TransferBuffer, so writeSafeMbr loads first, then patches in the
 * signature and partition size, and only then writes the sector; loading after the patches would
 * wipe them.
 */
#include "mbr/mbr_template.h"

#include "console/text.h"
#include "record/run_state.h"

// Sector 0 as assembled from mbr/boot.asm; regenerate with
// mbr/make_template_lines.sh -w after changing the boot code.
const char* const MbrTemplateLines[MbrTemplateLineCount] = {
    // generated lines begin
    "FA 31 C0 8E D0 BC 00 7C 8E D8 8E C0 FB FC BE 00",
    "7C BF 00 06 B9 00 01 F3 A5 EA 1E 06 00 00 88 16",
    "00 08 BE BE 07 31 ED B9 04 00 8A 04 84 C0 74 0A",
    "3C 80 75 14 85 ED 75 10 89 F5 83 C6 10 E2 EB 85",
    "ED 75 0B CD 18 E9 AC 00 BB 00 00 E9 8D 00 BF 04",
    "00 B4 41 BB AA 55 8A 16 00 08 CD 13 72 41 81 FB",
    "55 AA 75 3B F6 C1 01 74 36 BE 02 08 C7 04 10 00",
    "C7 44 02 01 00 C7 44 04 00 7C C7 44 06 00 00 8B",
    "46 08 89 44 08 8B 46 0A 89 44 0A 31 C0 89 44 0C",
    "89 44 0E B4 42 8A 16 00 08 CD 13 73 26 EB 14 B8",
    "01 02 BB 00 7C 8A 76 01 8B 4E 02 8A 16 00 08 CD",
    "13 73 10 30 E4 8A 16 00 08 CD 13 4F 75 93 BB 01",
    "00 EB 18 81 3E FE 7D 55 AA 74 05 BB 02 00 EB 0B",
    "89 EE 8A 16 00 08 EA 00 7C 00 00 8A 87 B5 07 30",
    "E4 05 00 07 89 C6 AC 84 C0 74 09 B4 0E BB 07 00",
    "CD 10 EB F2 F4 EB FD 00 00 00 00 00 00 00 00 00",
    "4F 6E 67 65 6C 64 69 67 65 20 70 61 72 74 69 74",
    "69 65 74 61 62 65 6C 00 46 6F 75 74 20 62 69 6A",
    "20 6C 61 64 65 6E 20 76 61 6E 20 68 65 74 20 73",
    "79 73 74 65 65 6D 00 47 65 65 6E 20 73 79 73 74",
    "65 65 6D 20 6F 70 20 64 65 20 70 61 72 74 69 74",
    "69 65 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 18 37 00 00 00 00 00 00 80 01",
    "01 00 0B FE FF FF 3F 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 55 AA",
    // generated lines end
};

void loadMbrTemplate() {
  // Runs on across lines and is not reset, so 32 lines of 16 pairs fill bytes 0 to 511 without
  // gaps.
  int index = 0;
  for (const char* const line : MbrTemplateLines) {
    // Positions count from 1 and a pair plus its blank takes three characters: 1, 4, up to 46 give
    // 16 pairs. In the last line, position 43 holds "55" and lands in byte 31 * 16 + 14 = 510.
    for (int64_t position = 1; position <= 46; position += 3) {
      Text pair = midText(line, position, 2);
      auto value = static_cast<int64_t>(numberValue("&h" + pair));
      State.TransferBuffer.Bytes[index++] = static_cast<uint8_t>(value & 0xFF);
    }
  }
}
