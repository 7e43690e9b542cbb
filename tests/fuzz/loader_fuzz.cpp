// Arbitrary bytes as the conflict log, checked against a plain model of the
// text rules, the table's limits and the count, with runs of zero bytes
// reported as holes wherever the reader asks for them; every way of scanning
// a block against a plain count; and the listing of what was read, raw and
// as each kind of terminal shows it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../captured.h"
#include "../memory_source.h"
#include "report/conflict_log.h"
#include "report/hidden_code_points.h"
#include "report/line_scan.h"
#include "report/report_output.h"

namespace {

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

std::string Capture(const ConflictTable& table, ListingStyle kind) {
  return Captured([&](std::FILE* out) { WriteListing(out, table, kind); });
}

// The code point of the complete, valid UTF-8 character at `s` and its
// length, or length 0.
std::size_t Utf8Length(const unsigned char* s, std::size_t left, unsigned long& point) {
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
  point = b & (0xFFu >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) point = (point << 6) | (s[i] & 0x3Fu);
  return n;
}

// A lookup of its own over the same generated ranges; the table's data is
// guarded by the test that regenerates it.
bool Hidden(unsigned long p) {
  for (const CodePointRange& r : kHiddenCodePoints)
    if (p >= r.first && p <= r.last) return true;
  return false;
}

bool Control(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F; }

std::string Caret(unsigned char c) {
  return std::string("^") + static_cast<char>(c == 0x7F ? '?' : c + 0x40);
}

// cat -v's view of one byte.
std::string Visible(unsigned char c) {
  if (c >= 0x80) {
    unsigned char low = static_cast<unsigned char>(c - 0x80);
    return "M-" + (low < 0x20 || low == 0x7F ? Caret(low) : std::string(1, static_cast<char>(low)));
  }
  return Control(c) ? Caret(c) : std::string(1, static_cast<char>(c));
}

std::string ConsoleModel(const std::string& raw) {
  std::string out;
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    out += Control(b) ? Caret(b) : std::string(1, c);
  }
  return out;
}

std::string TerminalModel(const std::string& raw) {
  const auto* s = reinterpret_cast<const unsigned char*>(raw.data());
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    unsigned long point = 0;
    std::size_t n = Utf8Length(s + i, raw.size() - i, point);
    if (n == 0) {
      out += Visible(s[i]);
      n = 1;
    } else if (point <= 0x9F) {
      out += Visible(static_cast<unsigned char>(point));
    } else if (Hidden(point)) {
      char notation[16];
      std::snprintf(notation, sizeof notation, "<U+%04lX>", point);
      out += notation;
    } else {
      out.append(raw, i, n);
    }
    i += n;
  }
  return out;
}

void CheckScans(const std::string& log) {
  std::size_t stop = std::min(log.find('\x1A'), log.size());
  auto breaks = static_cast<std::int64_t>(std::count(log.data(), log.data() + stop, '\n'));
  for (ScanPath path : kScanPaths) {
    if (!Supports(path)) continue;
    Scan scan = ScanWith(path, log.data(), log.data() + log.size());
    if (scan.breaks != breaks || scan.stop != log.data() + stop) std::abort();
  }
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
  CheckScans(log);

  Model m = ModelOf(log);
  if (table.names != m.names) std::abort();
  if (table.count != static_cast<int>(m.entries.size())) std::abort();
  std::string raw;
  for (int i = 0; i < table.count; ++i) {
    const std::string& e = m.entries[static_cast<std::size_t>(i)];
    if (table.lengths[i] != e.size() || std::memcmp(table.entries[i], e.data(), e.size()) != 0 ||
        table.entries[i][e.size()] != '\0')
      std::abort();
    raw += e;
  }
  if (Capture(table, ListingStyle::kRaw) != raw) std::abort();
  if (Capture(table, ListingStyle::kCodePageConsole) != ConsoleModel(raw)) std::abort();
  if (Capture(table, ListingStyle::kUtf8Terminal) != TerminalModel(raw)) std::abort();
  return 0;
}
