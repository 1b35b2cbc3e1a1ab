// Tagged sectors: a sector that says, beyond doubt, which sector of this
// run wrote it. The salt (State.TagSalt) is drawn at the first tag of a run.
#pragma once

#include <cstdint>

constexpr uint64_t NoTag = ~uint64_t{0};

void makeTag(uint8_t* sector, uint64_t number);
// The sector number a tag of this run names, or NoTag.
uint64_t tagOf(const uint8_t* sector);
