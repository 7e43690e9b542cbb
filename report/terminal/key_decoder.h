#pragma once

#include "report/console_codes.h"
#include "report/console_key.h"
#include "report/utf8.h"

// Turns the bytes a terminal sends for one key press into the code the
// console would report for it. Sequences relied on (xterm and its kin, the
// Linux console, rxvt):
//   CSI A B C D H F E, with "1;m" modifiers    arrows, Home, End, keypad 5
//   CSI n ~, with ";m" (rxvt: n $, n ^, n @)    Insert, Delete, paging, F1-F12
//   CSI P Q R S with "1;m", SS3 P Q R S         F1-F4
//   SS3 A B C D H F, SS3 a-d, CSI a-d          arrows in application mode, rxvt
//   CSI [ A-E                                  F1-F5 on the Linux console
//   CSI Z                                      Shift-Tab
// Reports, passed over (no key; the wait goes on):
//   CSI M b x y                                X10 mouse report
//   CSI < ... M, CSI < ... m                   SGR mouse press and release
//   CSI b ; x ; y M, CSI 1 : 2 M               urxvt mouse report, and any CSI ... M
//   CSI I, CSI O                               focus in and out
//   OSC ... ST or BEL, DCS ... ST              replies to another program's
//   APC ... ST, PM ... ST, SOS ... ST          queries, and other strings
// while CSI ? ... M (a private marker) and CSI 5 m are unknown keys.
// CSI and SS3 are ESC [ and ESC O, or the bytes 0x9B and 0x8F at the start of
// a key; OSC, DCS, APC, PM and SOS are ESC ], ESC P, ESC _, ESC ^ and ESC X,
// or the bytes 0x9D, 0x90, 0x9F, 0x9E and 0x98 there. ST is ESC \, or 0x9C in
// a string begun with one byte (in UTF-8, 0x9C is inside characters); an ESC
// in a string not followed by \ ends the string and begins what it begins.
// An introducer that nothing follows in time is a key: Alt-], Alt-P, ...
// ESC before a key is Alt; ESC alone is Escape once no byte follows in time.
// A sequence or string is consumed to its end, however long.
class KeyDecoder {
 public:
  enum class Step {
    kMore,       // the key is not complete yet
    kKey,        // this byte completed key()
    kKeyBefore,  // key() ended before this byte, which begins the next key
    kSkip,       // the bytes were a report, not a key; start afresh
  };

  Step Feed(unsigned char byte);
  // No further byte came in time: what was fed is the whole key press.
  Step Flush();
  KeyPress key() const { return key_; }
  // Inside a control string, whose bytes may come further apart than a
  // key's: a reply is written at once, but it may be long.
  bool InString() const { return state_ == State::kString; }

 private:
  enum class State {
    kStart,
    kEscape,
    kEscapeEscape,
    kCsi,
    kCsiBracket,
    kSs3,
    kUtf8,
    kMouse,
    kStringIntroducer,  // a string's introducer, and nothing after it yet
    kString,
    kStringEscape,  // ESC in a string: ST, or the end of the string
  };

  Step BeginSequence(unsigned char introducer);
  Step BeginString(unsigned char introducer);
  Step String(unsigned char byte);
  Step Start(unsigned char byte);
  Step Csi(unsigned char byte);
  Step Ss3(unsigned char byte);
  Step Utf8(unsigned char byte);
  Step FinishCsi(unsigned char final);
  Step Char(int code);
  Step Extended(Key key, unsigned modifiers);
  Step Unknown();
  Step Skip();
  void Count();
  unsigned ParamModifiers() const;

  State state_ = State::kStart;
  bool alt_ = false;
  KeyPress key_ = {0, -1};
  Utf8Decoder utf8_;
  // CSI and SS3
  int length_ = 0;  // bytes after the introducer, counted up to 2
  int params_[2] = {0, 0};
  int param_count_ = 0;
  char private_ = 0;
  bool eight_bit_ = false;  // introduced by the byte 0x9B or 0x8F
  int mouse_left_ = 0;
  // Control strings
  unsigned char introducer_ = 0;  // ']', 'P', ... or the byte 0x9D, 0x90, ...
};
