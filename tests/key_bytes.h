// KeyBytes: the key reader's bytes from a test or a fuzz input.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "report/terminal/key_reader.h"

// Gives the bytes as the terminal delivers them, in pieces with a pause
// between them. A pause lasts for ever unless `pauses_ms` gives its length
// (the pause after piece i is pauses_ms[i]): a timed read that the pause
// outlasts times out, having spent its time of it; any other read goes on
// to the next piece. At the end, the delay passes for a timed read and an
// untimed one fails. A reader that asks more than `max_reads` times in all,
// or more than 64 times past the end, is failed from then on, so that it
// cannot loop for ever, and overrun() says so. Every timeout asked for is
// recorded.
class KeyBytes final : public KeySource {
 public:
  static constexpr int kForever = -1;

  explicit KeyBytes(std::vector<std::string> pieces, std::size_t max_reads = ~std::size_t{0})
      : pieces_(std::move(pieces)), max_reads_(max_reads) {}
  KeyBytes(std::vector<std::string> pieces, std::vector<int> pauses_ms)
      : pieces_(std::move(pieces)), pauses_(std::move(pauses_ms)), max_reads_(~std::size_t{0}) {}

  int Next(int timeout_ms) override {
    timeouts.push_back(timeout_ms);
    if (++reads_ > max_reads_) return Overrun();
    while (piece_ < pieces_.size() && at_ == pieces_[piece_].size()) {
      if (piece_ + 1 == pieces_.size()) break;
      if (timeout_ms >= 0) {
        int& left = PauseLeft();
        if (left == kForever || timeout_ms < left) {
          if (left != kForever) left -= timeout_ms;
          break;
        }
      }
      ++piece_;
      at_ = 0;
    }
    if (piece_ < pieces_.size() && at_ < pieces_[piece_].size())
      return static_cast<unsigned char>(pieces_[piece_][at_++]);
    if (timeout_ms < 0) return kFailed;
    if (++past_end_ > 64) return Overrun();
    timed_out = true;
    return kTimedOut;
  }

  bool AllRead() const {
    return piece_ + 1 >= pieces_.size() && (pieces_.empty() || at_ == pieces_.back().size());
  }
  bool overrun() const { return overrun_; }

  bool timed_out = false;
  std::vector<int> timeouts;

 private:
  int& PauseLeft() {
    if (pauses_.size() <= piece_) pauses_.resize(piece_ + 1, kForever);
    return pauses_[piece_];
  }

  int Overrun() {
    overrun_ = true;
    return kFailed;
  }

  std::vector<std::string> pieces_;
  std::vector<int> pauses_;
  std::size_t max_reads_;
  std::size_t piece_ = 0, at_ = 0;
  std::size_t reads_ = 0;
  int past_end_ = 0;
  bool overrun_ = false;
};
