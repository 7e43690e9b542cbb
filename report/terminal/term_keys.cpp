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
};

// Capabilities that name a key of the console. Shift-Tab and keypad Enter
// give characters, as the decoder gives them.
constexpr NamedKey kNamedKeys[] = {
    {"kcuu1", Key::kUp, 0},     {"kcud1", Key::kDown, 0},   {"kcub1", Key::kLeft, 0},
    {"kcuf1", Key::kRight, 0},  {"khome", Key::kHome, 0},   {"kend", Key::kEnd, 0},
    {"kich1", Key::kInsert, 0}, {"kdch1", Key::kDelete, 0}, {"kpp", Key::kPageUp, 0},
    {"knp", Key::kPageDown, 0}, {"kb2", Key::kCenter, 0},   {"kLFT", Key::kLeft, kShift},
    {"kf1", Key::kF1, 0},       {"kf2", Key::kF2, 0},       {"kf3", Key::kF3, 0},
    {"kf4", Key::kF4, 0},       {"kf5", Key::kF5, 0},       {"kf6", Key::kF6, 0},
    {"kf7", Key::kF7, 0},       {"kf8", Key::kF8, 0},       {"kf9", Key::kF9, 0},
    {"kf10", Key::kF10, 0},     {"kf11", Key::kF11, 0},     {"kf12", Key::kF12, 0},
};

bool NamedCode(const char* name, KeyPress* code) {
  if (std::strcmp(name, "kcbt") == 0) {
    *code = {'\t', -1};
    return true;
  }
  if (std::strcmp(name, "kent") == 0) {
    *code = {'\r', -1};
    return true;
  }
  for (const NamedKey& k : kNamedKeys) {
    if (std::strcmp(name, k.name) != 0) continue;
    *code = ExtendedKeyCode(k.key, k.modifiers);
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
