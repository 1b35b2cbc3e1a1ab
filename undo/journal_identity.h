// The stick's identity in a journal's header block (undo/journal_format.cpp
// places it): its fields each with a tag and a length, bound by
// stick_identity.h; the first format joined them by '|'.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record/text_type.h"
#include "undo/stick_identity.h"

// The tagged fields, one of each.
constexpr size_t IdentityFields = 5;

// The identity's fields into the header; the bytes they take.
size_t putIdentity(const StickIdentity& stick, uint8_t* at);
// Each field once, each within its bound; false for anything else.
bool parseIdentity(const uint8_t* at, size_t length, StickIdentity* stick);
// The identity of version 1: name|vendor|model|serial|sectors|fingerprint.
bool parseJoinedIdentity(const Text& joined, StickIdentity* stick);
