// Arbitrary bytes as the conflict log, checked against a plain model of the
// text rules, the table's limits and the count; and the listing of what was
// read, raw and as shown at a terminal.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report/conflict_log.h"
#include "report/report_output.h"

namespace {

class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::string& bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    std::size_t n = bytes_.size() - pos_;
    if (n > capacity) n = capacity;
    if (n > piece_) n = piece_;
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::string& bytes_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

struct Model {
  std::vector<std::string> entries;
  std::int64_t names = 0;
};

Model ModelOf(const std::string& log) {
  std::string text;
  for (std::size_t i = 0; i < log.size() && log[i] != '\x1A'; ++i) {
    if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n') continue;
    text += log[i];
  }
  Model m;
  std::string piece;
  for (char c : text) {
    if (m.entries.size() == 999) break;
    piece += c;
    if (c == '\n' || piece.size() == 29) {
      m.entries.push_back(piece);
      piece.clear();
    }
  }
  if (!piece.empty() && m.entries.size() < 999) m.entries.push_back(piece);
  m.names = std::count(text.begin(), text.end(), '\n');
  if (!text.empty() && text.back() != '\n') ++m.names;
  return m;
}

std::string Capture(const ConflictTable& table, bool to_terminal) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  WriteListing(out, table, to_terminal);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

// Length of the complete, valid UTF-8 character at `s`, or 0.
std::size_t Utf8Length(const unsigned char* s, std::size_t left) {
  unsigned char b = s[0];
  std::size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < n || s[1] < low || s[1] > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  }
  return n;
}

std::string Caret(unsigned char c) {
  return std::string("^") + static_cast<char>(c == 0x7F ? '?' : c + 0x40);
}

// cat -v's view of a run of bytes, judged character by character.
std::string ShownModel(const std::string& raw) {
  const auto* s = reinterpret_cast<const unsigned char*>(raw.data());
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t n = Utf8Length(s + i, raw.size() - i);
    if (n == 2 && s[i] == 0xC2 && s[i + 1] <= 0x9F) {
      out += "M-" + Caret(static_cast<unsigned char>(s[i + 1] - 0x80));
    } else if (n > 0) {
      out.append(raw, i, n);
    } else if (s[i] >= 0x80 && s[i] <= 0x9F) {
      out += "M-" + Caret(static_cast<unsigned char>(s[i] - 0x80));
      n = 1;
    } else if ((s[i] < 0x20 && s[i] != '\n' && s[i] != '\t') || s[i] == 0x7F) {
      out += Caret(s[i]);
      n = 1;
    } else {
      out += raw[i];
      n = 1;
    }
    i += n;
  }
  return out;
}

ConflictTable table;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets how the bytes arrive, to split them everywhere.
  std::size_t piece = data[0] == 0 ? std::size_t{1} << 20 : data[0];
  std::string log(reinterpret_cast<const char*>(data) + 1, size - 1);
  MemorySource source(log, piece);
  ReadConflictLog(source, table);

  Model m = ModelOf(log);
  if (table.names != m.names) std::abort();
  if (table.count != static_cast<int>(m.entries.size())) std::abort();
  std::string raw;
  for (int i = 0; i < table.count; ++i) {
    const std::string& e = m.entries[static_cast<std::size_t>(i)];
    if (std::memcmp(table.entries[i], e.data(), e.size()) != 0 ||
        table.entries[i][e.size()] != '\0')
      std::abort();
    raw += e.substr(0, e.find('\0'));  // the listing stops an entry at a zero byte
  }
  if (Capture(table, false) != raw) std::abort();
  if (Capture(table, true) != ShownModel(raw)) std::abort();
  return 0;
}
