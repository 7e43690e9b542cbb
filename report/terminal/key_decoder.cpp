// ECMA-48 bytes to the console's codes, one byte at a time.

#include "report/terminal/key_decoder.h"

#include <cstddef>

#include "report/console_codes.h"
#include "report/utf8.h"

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCsi8 = 0x9B;  // CSI as one byte
constexpr unsigned char kSs38 = 0x8F;  // SS3 as one byte
constexpr int kMaxParam = 9999999;     // above every code point
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kSt8 = 0x9C;  // ST as one byte
constexpr char kPasteEnd[] = "\x1B[201~";
constexpr int kPasteBegin = 200;
constexpr int kRelease = 3;  // the keyboard protocol's event type
constexpr int kModifyOtherKeys = 27;

// OSC, DCS, APC, PM and SOS: 7-bit after ESC, or as one byte.
bool IsStringIntroducer(unsigned char b) {
  switch (b) {
    case ']':
    case 'P':
    case '_':
    case '^':
    case 'X':
    case 0x9D:
    case 0x90:
    case 0x9F:
    case 0x9E:
    case 0x98:
      return true;
    default:
      return false;
  }
}

bool IsFinal(unsigned char b) { return b >= 0x40 && b <= 0x7E; }
bool IsParam(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediate(unsigned char b) { return b >= 0x20 && b <= 0x2F; }

// A table indexed by a byte or a number from kFirst, made at compile time
// from rows of (index, value), as libtermkey indexes csi_ss3s by the final
// byte; every other index, in range or not, gives `none`.
template <typename Value, int kFirst, int kSize>
struct Indexed {
  Value values[kSize];
  Value none;
  constexpr Value operator[](int at) const {
    return at >= kFirst && at < kFirst + kSize ? values[at - kFirst] : none;
  }
};

template <typename Value, int kFirst, int kSize, typename Row, std::size_t kRows>
constexpr Indexed<Value, kFirst, kSize> Index(const Row (&rows)[kRows], Value none) {
  Indexed<Value, kFirst, kSize> table = {};
  for (Value& v : table.values) v = none;
  table.none = none;
  for (const Row& row : rows) table.values[row.at - kFirst] = row.value;
  return table;
}

template <typename Value>
struct Row {
  int at;
  Value value;
};

// CSI n ~ numbers (1 to 24; 7, 8 and 11 to 14 are rxvt's and the Linux
// console's).
constexpr Row<Key> kTildeRows[] = {
    {1, Key::kHome},     {2, Key::kInsert}, {3, Key::kDelete}, {4, Key::kEnd},  {5, Key::kPageUp},
    {6, Key::kPageDown}, {7, Key::kHome},   {8, Key::kEnd},    {11, Key::kF1},  {12, Key::kF2},
    {13, Key::kF3},      {14, Key::kF4},    {15, Key::kF5},    {17, Key::kF6},  {18, Key::kF7},
    {19, Key::kF8},      {20, Key::kF9},    {21, Key::kF10},   {23, Key::kF11}, {24, Key::kF12},
};
constexpr auto kTildeKeys = Index<Key, 1, 24>(kTildeRows, Key::kUnknown);

Key TildeKey(int n) { return kTildeKeys[n]; }

// Final bytes shared by CSI and SS3; the lower-case arrows are rxvt's.
constexpr Row<Key> kFinalRows[] = {
    {'A', Key::kUp},     {'B', Key::kDown},  {'C', Key::kRight}, {'D', Key::kLeft},
    {'E', Key::kCenter}, {'F', Key::kEnd},   {'H', Key::kHome},  {'P', Key::kF1},
    {'Q', Key::kF2},     {'R', Key::kF3},    {'S', Key::kF4},    {'a', Key::kUp},
    {'b', Key::kDown},   {'c', Key::kRight}, {'d', Key::kLeft},
};
constexpr auto kFinalKeys = Index<Key, 'A', 'd' - 'A' + 1>(kFinalRows, Key::kUnknown);

Key LetterKey(unsigned char b) { return kFinalKeys[b]; }

// The keypad in application mode sends SS3 and a letter for its characters.
constexpr Row<char> kKeypadRows[] = {
    {'M', '\r'}, {'X', '='}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'},
    {'n', '.'},  {'o', '/'}, {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'},
    {'t', '4'},  {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
};
constexpr auto kKeypadChars = Index<char, 'M', 'y' - 'M' + 1>(kKeypadRows, '\0');

int KeypadChar(unsigned char b) {
  char c = kKeypadChars[b];
  return c == '\0' ? -1 : c;
}

// The keyboard protocol's keys in the Private Use Area, as its own
// documentation numbers them.
constexpr int kProtocolFirst = 57344, kProtocolLast = 63743;
constexpr int kLocksFirst = 57358, kLocksLast = 57360;          // Caps, Scroll, Num Lock
constexpr int kModifiersFirst = 57441, kModifiersLast = 57454;  // Shift ... ISO Level 5 Shift
constexpr int kKeypadDigit0 = 57399;                            // KP_0 to KP_9
constexpr int kKeypadCharsFirst = 57409;                        // KP_DECIMAL ... KP_SEPARATOR
constexpr char kProtocolKeypadChars[] = "./*-+\r=,";
constexpr int kKeypadKeysFirst = 57417;  // KP_LEFT ... KP_BEGIN
constexpr Key kKeypadKeys[] = {Key::kLeft,   Key::kRight,    Key::kUp,    Key::kDown,
                               Key::kPageUp, Key::kPageDown, Key::kHome,  Key::kEnd,
                               Key::kInsert, Key::kDelete,   Key::kCenter};

// Ctrl with a character, as the keyboard protocol's table of the legacy
// mapping gives it: letters and @ to _ by their low five bits, these by
// rows, and the rest left as they are.
constexpr Row<int> kCtrlRows[] = {
    {' ', 0x00}, {'2', 0x00}, {'3', 0x1B}, {'4', 0x1C}, {'5', 0x1D}, {'6', 0x1E},
    {'~', 0x1E}, {'7', 0x1F}, {'/', 0x1F}, {'8', 0x7F}, {'?', 0x7F},
};
constexpr auto kCtrlCodes = Index<int, ' ', '~' - ' ' + 1>(kCtrlRows, -1);

// -1 where Ctrl leaves the character as it is.
int CtrlCode(int c) {
  if ((c >= 'a' && c <= 'z') || (c >= '@' && c <= '_')) return c & 0x1F;
  return kCtrlCodes[c];
}

}  // namespace

KeyDecoder::Step KeyDecoder::Feed(unsigned char byte) {
  switch (state_) {
    case State::kStart:
      alt_ = false;
      if (byte == kEsc) {
        state_ = State::kEscape;
        return Step::kMore;
      }
      return Start(byte);
    case State::kEscape:
      if (byte == '[' || byte == 'O') return BeginSequence(byte);
      if (byte < 0x80 && IsStringIntroducer(byte)) return BeginString(byte);
      if (byte == kEsc) {
        state_ = State::kEscapeEscape;
        return Step::kMore;
      }
      alt_ = true;
      return Start(byte);
    case State::kEscapeEscape:
      // rxvt sends Alt with a cursor key as ESC and the key's own sequence.
      alt_ = true;
      if (byte == '[' || byte == 'O') return BeginSequence(byte);
      Char(kEsc);
      return Step::kKeyBefore;
    case State::kCsi:
      return Csi(byte);
    case State::kCsiBracket:
      if (byte >= 'A' && byte <= 'E') return Extended(FunctionKey(byte - 'A' + 1), 0);
      if (IsFinal(byte)) return Unknown();
      Unknown();
      return Step::kKeyBefore;
    case State::kSs3:
      return Ss3(byte);
    case State::kUtf8:
      return Utf8(byte);
    case State::kMouse:
      return --mouse_left_ > 0 ? Step::kMore : Skip();
    case State::kStringIntroducer:
      state_ = State::kString;
      return String(byte);
    case State::kString:
      return String(byte);
    case State::kStringEscape:
      if (byte == '\\') return Skip();
      state_ = State::kEscape;
      return Feed(byte);
    case State::kPaste:
      return Paste(byte);
  }
  return Skip();
}

KeyDecoder::Step KeyDecoder::Flush() {
  switch (state_) {
    case State::kStart:
    case State::kMouse:
      return Skip();
    case State::kEscape:
      alt_ = false;
      return Char(kEsc);
    case State::kEscapeEscape:
      alt_ = true;
      return Char(kEsc);
    case State::kCsi:
      return length_ == 0 ? Char(eight_bit_ ? kCsi8 : '[') : Unknown();
    case State::kSs3:
      return length_ == 0 ? Char(eight_bit_ ? kSs38 : 'O') : Unknown();
    case State::kCsiBracket:
      return Unknown();
    case State::kUtf8:
      return Char(utf8_.bytes()[0]);
    case State::kStringIntroducer:
      alt_ = introducer_ < 0x80;
      return Char(introducer_);
    case State::kString:
    case State::kStringEscape:
      // Cut short, or at its ST's ESC (urxvt ends some replies with ESC
      // alone): passed over as a whole one would be.
      return Skip();
    case State::kPaste:
      return Unknown();  // cut short: it ends as a whole one would
  }
  return Skip();
}

KeyDecoder::Step KeyDecoder::BeginSequence(unsigned char introducer) {
  state_ = introducer == '[' || introducer == kCsi8 ? State::kCsi : State::kSs3;
  eight_bit_ = introducer == kCsi8 || introducer == kSs38;
  length_ = param_count_ = sub_ = shifted_ = event_ = 0;
  for (int& p : params_) p = 0;
  private_ = 0;
  intermediate_ = 0;
  return Step::kMore;
}

KeyDecoder::Step KeyDecoder::BeginString(unsigned char introducer) {
  state_ = State::kStringIntroducer;
  introducer_ = introducer;
  return Step::kMore;
}

KeyDecoder::Step KeyDecoder::String(unsigned char byte) {
  if (byte == kEsc) {
    state_ = State::kStringEscape;
    return Step::kMore;
  }
  bool osc = introducer_ == ']' || introducer_ == 0x9D;  // BEL ends it too
  if ((osc && byte == kBel) || (introducer_ >= 0x80 && byte == kSt8)) return Skip();
  return Step::kMore;
}

KeyDecoder::Step KeyDecoder::Start(unsigned char byte) {
  if (byte == 0x00) return Extended(Key::kNul, 0);
  if (byte == 0x7F) return Char(0x08);  // Backspace, as the console gives it
  if (byte < 0x80) return Char(byte);
  // VT220-class terminals in 8-bit mode; neither byte begins a UTF-8 character.
  if (byte == kCsi8 || byte == kSs38) return BeginSequence(byte);
  if (IsStringIntroducer(byte)) return BeginString(byte);
  if (!utf8_.Begin(byte)) return Char(byte);
  state_ = State::kUtf8;
  return Step::kMore;
}

KeyDecoder::Step KeyDecoder::Utf8(unsigned char byte) {
  switch (utf8_.Add(byte)) {
    case Utf8Decoder::Step::kMore:
      return Step::kMore;
    case Utf8Decoder::Step::kBroken:
      Char(utf8_.bytes()[0]);
      return Step::kKeyBefore;
    case Utf8Decoder::Step::kDone:
      break;
  }
  // Latin-1 where the character has a code there, '?' as the console
  // gives for characters outside its code page.
  unsigned long point = utf8_.point();
  return Char(point <= 0xFF ? static_cast<int>(point) : '?');
}

KeyDecoder::Step KeyDecoder::Csi(unsigned char byte) {
  if (length_ == 0 && byte == '[') {
    state_ = State::kCsiBracket;
    return Step::kMore;
  }
  if (length_ == 0 && byte == 'M') {
    state_ = State::kMouse;  // X10 mouse report: three bytes follow
    mouse_left_ = 3;
    return Step::kMore;
  }
  Count();
  if (IsParam(byte)) {
    Param(byte);
    return Step::kMore;
  }
  // rxvt ends modified editing keys with $ (Shift) instead of an intermediate.
  if (byte == '$' && param_count_ == 1 && private_ == 0 && intermediate_ == 0)
    return FinishCsi(byte);
  if (IsIntermediate(byte)) {
    intermediate_ = byte;
    return Step::kMore;
  }
  if (IsFinal(byte)) return FinishCsi(byte);
  // Not part of any sequence: ESC [ alone was Alt with '['.
  if (length_ == 1) {
    Char(eight_bit_ ? kCsi8 : '[');
  } else {
    Unknown();
  }
  return Step::kKeyBefore;
}

// Digits go to the first sub-parameter of the first kParams parameters, and
// to the two second sub-parameters that the keyboard protocol gives a
// meaning; the counts stop past what is kept.
void KeyDecoder::Param(unsigned char byte) {
  auto add = [byte](int& p) { p = p >= kMaxParam / 10 ? kMaxParam : p * 10 + (byte - '0'); };
  if (byte >= '0' && byte <= '9') {
    if (param_count_ == 0) param_count_ = 1;
    int index = param_count_ - 1;
    if (sub_ == 0 && index < kParams) {
      add(params_[index]);
    } else if (sub_ == 1 && index == 0) {
      add(shifted_);
    } else if (sub_ == 1 && index == 1) {
      add(event_);
    }
  } else if (byte == ';') {
    param_count_ = param_count_ == 0         ? 2
                   : param_count_ <= kParams ? param_count_ + 1
                                             : param_count_;
    sub_ = 0;
  } else if (byte == ':') {
    if (sub_ < 2) ++sub_;
  } else {
    private_ = static_cast<char>(byte);
  }
}

KeyDecoder::Step KeyDecoder::FinishCsi(unsigned char final) {
  // Replies and reports: a private marker is never a key's.
  if (private_ != 0) return Skip();
  if (event_ == kRelease) return Skip();
  if (final == 'M') return Skip();                                         // urxvt mouse report
  if (param_count_ == 0 && (final == 'I' || final == 'O')) return Skip();  // focus
  if (param_count_ > 0 && (final == 'n' || final == 't' || final == 'x') && !MinttyCtrlDigit(final))
    return Skip();
  if (intermediate_ == '$' && final == 'y') return Skip();  // mode report
  if (intermediate_ == 0 && final == 'R' && param_count_ >= 2 &&
      !(params_[0] == 1 && params_[1] >= 2))
    return Skip();                      // cursor position report
  if (final == 'Z') return Char('\t');  // Shift-Tab gives the Tab character
  unsigned mods = ParamModifiers();
  if (final == 'u') return ProtocolKey(params_[0], shifted_, mods);
  if (final == '~' && params_[0] == kModifyOtherKeys && param_count_ >= 3)
    return CharKey(params_[2], 0, mods);
  if (final == '~' && params_[0] == kPasteBegin && param_count_ == 1) {
    state_ = State::kPaste;
    paste_end_ = 0;
    paste_eight_bit_ = eight_bit_;
    return Step::kMore;
  }
  switch (final) {
    case '~':
      return Extended(TildeKey(params_[0]), mods);
    case '$':
      return Extended(TildeKey(params_[0]), mods | kShift);
    case '^':
      return Extended(TildeKey(params_[0]), mods | kCtrl);
    case '@':
      return Extended(TildeKey(params_[0]), mods | kCtrl | kShift);
    default:
      break;
  }
  if (final >= 'a' && final <= 'd') mods |= kShift;
  return Extended(LetterKey(final), mods);
}

// Everything up to CSI 201 ~ is the paste; it ends as one key. A paste
// begun with the one-byte CSI may end with it too; in one begun with ESC [
// the byte 0x9B is inside a UTF-8 character (U+00DB is C3 9B).
KeyDecoder::Step KeyDecoder::Paste(unsigned char byte) {
  if (paste_eight_bit_ && byte == kCsi8) {
    paste_end_ = 2;  // as far as ESC [
  } else if (byte == static_cast<unsigned char>(kPasteEnd[paste_end_])) {
    if (++paste_end_ == static_cast<int>(sizeof kPasteEnd) - 1) return Unknown();
  } else {
    paste_end_ = byte == kEsc ? 1 : 0;
  }
  return Step::kMore;
}

// mintty's Ctrl with a digit (and Shift, Alt or both) is CSI 1 ; m and p
// to y, for 0 to 9: its 4 and 8 take the finals of a window report and of
// DECREQTPARM's, which never come with exactly these two parameters.
bool KeyDecoder::MinttyCtrlDigit(unsigned char final) const {
  return (final == 't' || final == 'x') && param_count_ == 2 && params_[0] == 1 && private_ == 0 &&
         intermediate_ == 0;
}

KeyDecoder::Step KeyDecoder::ProtocolKey(int code, int shifted, unsigned modifiers) {
  if ((code >= kLocksFirst && code <= kLocksLast) ||
      (code >= kModifiersFirst && code <= kModifiersLast))
    return Skip();  // as the console passes over Shift, Caps Lock and the like alone
  if (code >= kKeypadDigit0 && code < kKeypadDigit0 + 10) return Char('0' + code - kKeypadDigit0);
  int chars = static_cast<int>(sizeof kProtocolKeypadChars) - 1;
  if (code >= kKeypadCharsFirst && code < kKeypadCharsFirst + chars)
    return Char(kProtocolKeypadChars[code - kKeypadCharsFirst]);
  int keys = static_cast<int>(sizeof kKeypadKeys / sizeof kKeypadKeys[0]);
  if (code >= kKeypadKeysFirst && code < kKeypadKeysFirst + keys)
    return Extended(kKeypadKeys[code - kKeypadKeysFirst], modifiers);
  if (code >= kProtocolFirst && code <= kProtocolLast) return Unknown();
  return CharKey(code, shifted, modifiers);
}

// A character with its modifiers, as the terminal would send it typed plain.
KeyDecoder::Step KeyDecoder::CharKey(int code, int shifted, unsigned modifiers) {
  if ((modifiers & kCtrl) != 0 && CtrlCode(code) >= 0) {
    code = CtrlCode(code);
  } else if ((modifiers & kShift) != 0) {
    if (shifted > 0) {
      code = shifted;
    } else if (code >= 'a' && code <= 'z') {
      code -= 'a' - 'A';
    }
  }
  if (code == 0) return Extended(Key::kNul, 0);
  if (code == 0x7F) return Char(0x08);  // Backspace, as the console gives it
  return Char(code <= 0xFF ? code : '?');
}

KeyDecoder::Step KeyDecoder::Ss3(unsigned char byte) {
  Count();
  if (byte >= '0' && byte <= '9') {
    // Some terminals put the modifier straight after SS3.
    params_[1] = byte - '0';
    param_count_ = 2;
    return Step::kMore;
  }
  if (byte == ';') return Step::kMore;
  if (!IsFinal(byte)) {
    if (length_ == 1) {
      Char(eight_bit_ ? kSs38 : 'O');
    } else {
      Unknown();
    }
    return Step::kKeyBefore;
  }
  int c = KeypadChar(byte);
  if (c >= 0) return Char(c);
  unsigned mods = ParamModifiers();
  if (byte >= 'a' && byte <= 'd') mods |= kCtrl;
  return Extended(LetterKey(byte), mods);
}

// A sequence is taken whole however long it is; only its first two bytes
// are told apart, so the count stops there.
void KeyDecoder::Count() {
  if (length_ < 2) ++length_;
}

unsigned KeyDecoder::ParamModifiers() const {
  unsigned mods = alt_ ? unsigned{kAlt} : 0u;
  // The keyboard protocol's Caps Lock (64) and Num Lock (128) are states,
  // and no bit of theirs is read.
  if (param_count_ >= 2 && params_[1] >= 2) {
    unsigned bits = static_cast<unsigned>(params_[1] - 1);
    if (bits & 1) mods |= kShift;
    if (bits & (2 | 8)) mods |= kAlt;  // Meta counts as Alt
    if (bits & 4) mods |= kCtrl;
  }
  return mods;
}

KeyDecoder::Step KeyDecoder::Char(int code) {
  state_ = State::kStart;
  key_ = {code, -1};
  return Step::kKey;
}

KeyDecoder::Step KeyDecoder::Extended(Key key, unsigned modifiers) {
  state_ = State::kStart;
  key_ = ExtendedKeyCode(key, modifiers);
  return Step::kKey;
}

KeyDecoder::Step KeyDecoder::Unknown() { return Extended(Key::kUnknown, 0); }

KeyDecoder::Step KeyDecoder::Skip() {
  state_ = State::kStart;
  return Step::kSkip;
}
