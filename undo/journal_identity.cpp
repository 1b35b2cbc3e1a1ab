// The stick's identity as a journal's header holds it: each field with
// its tag and its length, or, in the first format, all in one text.
#include "undo/journal_identity.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A field of the identity: its tag, its length, its bytes.
enum IdentityTag : uint8_t {
  TagName = 1,
  TagVendor = 2,
  TagModel = 3,
  TagSerial = 4,
  TagFingerprint = 5,
};

Text* fieldOf(StickIdentity* stick, uint8_t tag) {
  switch (tag) {
    case TagName:
      return &stick->Name;
    case TagVendor:
      return &stick->Vendor;
    case TagModel:
      return &stick->Model;
    case TagSerial:
      return &stick->Serial;
    case TagFingerprint:
      return &stick->Fingerprint;
    default:
      return nullptr;
  }
}

}  // namespace

// The identity's fields into the header; the bytes they take.
size_t putIdentity(const StickIdentity& stick, uint8_t* at) {
  StickIdentity fitted = stick;
  fitStickIdentity(&fitted);
  size_t length = 0;
  for (uint8_t tag = TagName; tag <= TagFingerprint; ++tag) {
    const Text& field = *fieldOf(&fitted, tag);
    at[length] = tag;
    at[length + 1] = static_cast<uint8_t>(field.size());
    std::copy(field.begin(), field.end(), at + length + 2);
    length += 2 + field.size();
  }
  return length;
}

// Each field once, each within its bound; false for anything else.
bool parseIdentity(const uint8_t* at, size_t length, StickIdentity* stick) {
  bool seen[TagFingerprint + 1] = {};
  for (size_t done = 0; done < length;) {
    if (length - done < 2) return false;
    uint8_t tag = at[done];
    size_t bytes = at[done + 1];
    Text* field = fieldOf(stick, tag);
    size_t bound = tag == TagName ? MaxStickNameBytes : MaxStickWordBytes;
    if (field == nullptr || seen[tag] || bytes > bound || bytes > length - done - 2) return false;
    seen[tag] = true;
    field->assign(reinterpret_cast<const char*>(at + done + 2), bytes);
    done += 2 + bytes;
  }
  return std::all_of(seen + TagName, seen + TagFingerprint + 1, [](bool s) { return s; });
}

// The identity of version 1: name|vendor|model|serial|sectors|fingerprint.
bool parseJoinedIdentity(const Text& joined, StickIdentity* stick) {
  std::vector<Text> parts;
  for (size_t from = 0;;) {
    size_t bar = joined.find('|', from);
    parts.push_back(joined.substr(from, bar - from));
    if (bar == Text::npos) break;
    from = bar + 1;
  }
  if (parts.size() != 6 || parts[4] != std::to_string(stick->Sectors)) return false;
  stick->Name = parts[0];
  stick->Vendor = parts[1];
  stick->Model = parts[2];
  stick->Serial = parts[3];
  stick->Fingerprint = parts[5];
  fitStickIdentity(stick);
  return true;
}
