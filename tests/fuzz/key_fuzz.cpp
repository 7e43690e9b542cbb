// Arbitrary bytes from the terminal: every byte belongs to exactly one key or
// report, no code leaves 0..255, a key decodes the same on its own as in the
// stream, and a key that is complete is never kept waiting. Then the same
// bytes through the key reader with a table of terminal strings taken from
// the input: every byte is read, each key's codes stay in 0..255, and the
// reader asks for no more than a bounded number of bytes and delays.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "report/terminal/key_decoder.h"
#include "report/terminal/key_reader.h"
#include "tests/key_bytes.h"

namespace {

void CheckCodes(const KeyPress& key) {
  if (key.code < 0 || key.code > 255 || key.second < -1 || key.second > 255) std::abort();
}

// The bytes of one key on their own, with the delay passing at the end.
KeyPress Alone(const std::uint8_t* bytes, std::size_t n) {
  KeyDecoder d;
  for (std::size_t i = 0; i < n; ++i) {
    KeyDecoder::Step step = d.Feed(bytes[i]);
    if (step == KeyDecoder::Step::kKey) {
      if (i + 1 != n) std::abort();
      return d.key();
    }
    if (step != KeyDecoder::Step::kMore) std::abort();
  }
  if (d.Flush() != KeyDecoder::Step::kKey) std::abort();
  return d.key();
}

void Same(const KeyPress& a, const KeyPress& b) {
  if (a.code != b.code || a.second != b.second) std::abort();
}

// Complete sequences built from the input: each must end on its last byte.
void CheckNoWait(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    KeyDecoder d;
    if (data[i] < 0x80 && data[i] != 0x1B && d.Feed(data[i]) != KeyDecoder::Step::kKey)
      std::abort();
  }
  KeyDecoder d;
  d.Feed(0x1B);
  d.Feed('[');
  // Longer than any fixed buffer a decoder might keep.
  std::size_t n = size < 80 ? size : 80;
  bool paste = n == 3;  // CSI 200 ~ begins a paste, which is no whole key
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char param = static_cast<unsigned char>(0x30 + data[i] % 0x10);
    if (param == '<') param = ';';
    paste = paste && param == static_cast<unsigned char>("200"[i]);
    if (d.Feed(param) != KeyDecoder::Step::kMore) std::abort();
  }
  unsigned char final = static_cast<unsigned char>(0x40 + (size ? data[0] : 0) % 0x3F);
  if (final == 'M' || final == '[' || (paste && final == '~')) final = 'A';
  if (d.Feed(final) == KeyDecoder::Step::kMore) std::abort();
}

// The first byte says how many strings the table holds; each string is a
// length byte (2 to 8) and its bytes, with an ESC first where the length
// byte is odd, as most terminals' strings begin.
void CheckReader(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  static const char* const kNames[] = {"kcuu1", "kf1", "kf13", "kLFT", "kent", "kx", "kcbt", "kb2"};
  TermKeyTable table;
  std::size_t at = 1;
  for (int k = 0; k < data[0] % 9 && at < size; ++k) {
    std::size_t length = 2 + data[at] % 7;
    bool esc = (data[at] & 1) != 0;
    ++at;
    char bytes[kMaxTermKeyLength + 1] = {};
    std::size_t n = 0;
    if (esc) bytes[n++] = 0x1B;
    for (; n < length && at < size; ++at) {
      if (data[at] != 0) bytes[n++] = static_cast<char>(data[at]);
    }
    AddTermKey(table, kNames[k % 8], bytes);
  }
  // The bytes, then the delay passing for a timed read and failure for an
  // untimed one; a reader that keeps asking past a bound is a fault.
  std::size_t left = size - at;
  KeyBytes source({std::string(reinterpret_cast<const char*>(data + at), left)}, 4 * left + 64);
  KeyReader reader(source, &table);
  for (KeyPress key = reader.Read(); key.code >= 0; key = reader.Read()) CheckCodes(key);
  if (source.overrun() || !source.AllRead()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KeyDecoder d;
  std::size_t start = 0;  // first byte of the key being read
  bool refed = false;
  for (std::size_t i = 0; i < size;) {
    switch (d.Feed(data[i])) {
      case KeyDecoder::Step::kMore:
        ++i;
        break;
      case KeyDecoder::Step::kKey:
        CheckCodes(d.key());
        Same(d.key(), Alone(data + start, i + 1 - start));
        start = ++i;
        break;
      case KeyDecoder::Step::kSkip:
        start = ++i;
        break;
      case KeyDecoder::Step::kKeyBefore:
        // The byte is fed again as the start of the next key; a fresh
        // decoder must take it, or the reader would loop for ever.
        if (refed || i == start) std::abort();
        CheckCodes(d.key());
        Same(d.key(), Alone(data + start, i - start));
        start = i;
        refed = true;
        continue;
    }
    refed = false;
  }
  if (start < size) {
    KeyDecoder::Step step = d.Flush();
    if (step == KeyDecoder::Step::kKey) {
      CheckCodes(d.key());
      Same(d.key(), Alone(data + start, size - start));
    } else if (step != KeyDecoder::Step::kSkip) {
      std::abort();
    }
  }
  CheckNoWait(data, size);
  CheckReader(data, size);
  return 0;
}
