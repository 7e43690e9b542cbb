// The table of $TERM's key strings and the console key each gives.

#include "report/terminal/term_keys.h"

#include <cstring>

#include "report/console_codes.h"
#include "report/terminal/key_decoder.h"

namespace {

struct NamedKey {
  const char* name;
  Key key;
  unsigned modifiers;
  int character;  // where the console gives a character instead: -1 where not
};

// Capabilities that name a key of the console. Shift-Tab and keypad Enter
// give characters, as the decoder gives them. Of the shifted keys' names
// only kLFT is here: Shift leaves a grey key's pair as it is, and the others
// (kRIT, kHOM, ...), read as ECMA-48 reads them or as unknown keys, end a
// wait all the same and never list.
constexpr NamedKey kNamedKeys[] = {
    {"kcuu1", Key::kUp, 0, -1},        {"kcud1", Key::kDown, 0, -1},
    {"kcub1", Key::kLeft, 0, -1},      {"kcuf1", Key::kRight, 0, -1},
    {"khome", Key::kHome, 0, -1},      {"kend", Key::kEnd, 0, -1},
    {"kich1", Key::kInsert, 0, -1},    {"kdch1", Key::kDelete, 0, -1},
    {"kpp", Key::kPageUp, 0, -1},      {"knp", Key::kPageDown, 0, -1},
    {"kb2", Key::kCenter, 0, -1},      {"kLFT", Key::kLeft, kShift, -1},
    {"kcbt", Key::kTab, kShift, '\t'}, {"kent", Key::kUnknown, 0, '\r'},
    {"kf1", Key::kF1, 0, -1},          {"kf2", Key::kF2, 0, -1},
    {"kf3", Key::kF3, 0, -1},          {"kf4", Key::kF4, 0, -1},
    {"kf5", Key::kF5, 0, -1},          {"kf6", Key::kF6, 0, -1},
    {"kf7", Key::kF7, 0, -1},          {"kf8", Key::kF8, 0, -1},
    {"kf9", Key::kF9, 0, -1},          {"kf10", Key::kF10, 0, -1},
    {"kf11", Key::kF11, 0, -1},        {"kf12", Key::kF12, 0, -1},
};

bool NamedCode(const char* name, KeyPress* code) {
  for (const NamedKey& k : kNamedKeys) {
    if (std::strcmp(name, k.name) != 0) continue;
    *code = k.character >= 0 ? KeyPress{k.character, -1} : ExtendedKeyCode(k.key, k.modifiers);
    return true;
  }
  return false;
}

// The key the ECMA-48 reading of the whole string names; an unknown key
// where it names none (a character, a report, or fewer bytes than all).
KeyPress Ecma48Code(const unsigned char* bytes, int length) {
  const KeyPress unknown = ExtendedKeyCode(Key::kUnknown, 0);
  KeyDecoder decoder;
  for (int i = 0; i < length; ++i) {
    KeyDecoder::Step step = decoder.Feed(bytes[i]);
    if (step == KeyDecoder::Step::kMore) continue;
    KeyPress key = decoder.key();
    bool names_a_key = step == KeyDecoder::Step::kKey && i == length - 1 && key.second >= 0 &&
                       !(key.code == unknown.code && key.second == unknown.second);
    return names_a_key ? key : unknown;
  }
  return unknown;
}

}  // namespace

void AddTermKey(TermKeyTable& table, const char* name, const char* bytes) {
  std::size_t length = std::strlen(bytes);
  if (length < 2 || length > static_cast<std::size_t>(kMaxTermKeyLength)) return;
  TermKey key = {};
  std::memcpy(key.bytes, bytes, length);
  key.length = static_cast<int>(length);
  key.named = NamedCode(name, &key.press);
  if (!key.named) key.press = Ecma48Code(key.bytes, key.length);
  for (int i = 0; i < table.count; ++i) {
    TermKey& old = table.keys[i];
    if (old.length != key.length || std::memcmp(old.bytes, key.bytes, length) != 0) continue;
    if (!old.named && key.named) old = key;
    return;
  }
  if (table.count < kMaxTermKeys) table.keys[table.count++] = key;
}
