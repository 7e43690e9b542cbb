// KeyDecoder: a terminal's bytes for one key press, and the forms it reads.
#pragma once

#include "report/console_codes.h"
#include "report/utf8.h"

// Turns the bytes a terminal sends for one key press into the code the
// console would report for it. Sequences relied on (xterm and its kin, the
// Linux console, rxvt, the keyboard protocol of kitty, foot and WezTerm):
//   CSI A B C D H F E, with "1;m" modifiers    arrows, Home, End, keypad 5
//   CSI n ~, with ";m" (rxvt: n $, n ^, n @)    Insert, Delete, paging, F1-F12
//   CSI P Q R S with "1;m", SS3 P Q R S         F1-F4
//   SS3 A B C D H F, SS3 a-d, CSI a-d          arrows in application mode, rxvt
//   CSI [ A-E                                  F1-F5 on the Linux console
//   CSI Z                                      Shift-Tab
//   CSI c u, CSI c;m u, CSI c:s:b;m:e;t u      the keyboard protocol: the
//                                              character c (s shifted, b base
//                                              layout, e event, t text)
//   CSI 27;m;c ~                               xterm's modifyOtherKeys: c with m
//   CSI 1;m p ... CSI 1;m y                    mintty's Ctrl (m 5 to 8) with the
//                                              digits 0 to 9, where its keyboard
//                                              layout gives no control character:
//                                              unknown keys
// The modifiers m are 1 plus a sum of Shift 1, Alt 2, Ctrl 4 and Meta 8
// (Alt); the protocol's Caps Lock 64 and Num Lock 128 are states and count
// for nothing. Its event e is 1 press, 2 repeat (a press), 3 release (passed
// over, in every form that carries it). Of its keys in the Private Use Area
// the keypad gives the console's characters and keys, the modifier and lock
// keys alone (57441-57454, 57358-57360) are passed over as at the console,
// and the others (F13-F35, media keys, Pause, Menu) are unknown keys. Ctrl
// with a character gives its control code as the protocol's table has it
// (Ctrl-d is 0x04), else Shift the shifted character; Alt changes nothing.
// Passed over (no key; the wait goes on):
//   CSI M b x y                                X10 mouse report; in xterm's mode
//                                              1005 a column or row past 95 is two
//                                              UTF-8 bytes, read as X10's single
//                                              ones: the report ends a byte early,
//                                              and that byte is a key
//   CSI < ... M, CSI < ... m                   SGR mouse press and release
//   CSI b ; x ; y M, CSI 1 : 2 M               urxvt mouse report, and any CSI ... M
//   CSI I, CSI O                               focus in and out
//   CSI ? ... F, CSI > ... F, CSI = ... F      any final F after a private marker:
//                                              DA1 CSI ? 62;22 c, DA2 CSI > 0;276;0 c,
//                                              DECXCPR CSI ? r;c R, the protocol's
//                                              flags CSI ? f u, DECRPM CSI ? m;s $ y,
//                                              theme and status CSI ? 997;1 n
//   CSI p n, CSI p t, CSI p x (p: at least     DSR replies (CSI 0 n), window reports
//   one parameter; not CSI 1;m t nor           (CSI 8;24;80 t, the in-band resize
//   CSI 1;m x, mintty's Ctrl-4 and Ctrl-8)     CSI 48;24;80;480;800 t), DECREQTPARM's
//                                              CSI 2;1;1;112;112;1;0 x
//   CSI m ; s $ y                              ANSI mode report (DECRPM)
//   CSI r ; c R                                cursor position report, except
//                                              CSI 1;m R with m from 2 up: xterm's
//                                              modified F3, which a report of row 1
//                                              and column m cannot be told from
//   OSC ... ST or BEL, DCS ... ST              replies to another program's
//   APC ... ST, PM ... ST, SOS ... ST          queries, and other strings
//   CSI 200 ~ ... CSI 201 ~                    a bracketed paste: one unknown key,
//                                              its text dropped
// while bare CSI n, CSI t, CSI x and CSI R (SCO's function keys) and CSI 5 m
// are keys. `$` is rxvt's Shift final only after exactly one parameter and no
// marker (CSI 2 $ is Shift-Insert); elsewhere it is an intermediate byte and
// the sequence runs on to its final.
// CSI and SS3 are ESC [ and ESC O, or the bytes 0x9B and 0x8F at the start of
// a key; OSC, DCS, APC, PM and SOS are ESC ], ESC P, ESC _, ESC ^ and ESC X,
// or the bytes 0x9D, 0x90, 0x9F, 0x9E and 0x98 there. ST is ESC \, or 0x9C in
// a string begun with one byte (in UTF-8, 0x9C is inside characters); an ESC
// in a string not followed by \ ends the string and begins what it begins.
// An introducer that nothing follows in time is a key: Alt-], Alt-P, ...
// An ESC in a string that nothing follows in time ends it (urxvt ends some
// replies with ESC alone), and so does a string's time running out.
// ESC before a key is Alt; ESC alone is Escape once no byte follows in time.
// A sequence, string or paste is consumed to its end, however long. A paste
// begun with the byte 0x9B may end with it.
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
  // Inside a control string or a paste, whose bytes may come further apart
  // than a key's: a reply is written at once, but it may be long.
  bool InString() const {
    return state_ == State::kString || state_ == State::kStringEscape || state_ == State::kPaste;
  }
  // Inside a CSI that holds a parameter, a private marker or an intermediate
  // byte: nobody types ESC [ 2 and stops, so a pause there is a slow link's,
  // cutting a reply or a paste's marker.
  bool InParameters() const { return state_ == State::kCsi && length_ > 0; }
  // Inside a CSI or SS3 sequence, which the next bytes may still finish as
  // a key; in a string's introducer or body they could only be passed over.
  bool InSequence() const {
    return state_ == State::kCsi || state_ == State::kCsiBracket || state_ == State::kSs3 ||
           state_ == State::kMouse;
  }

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
    kPaste,         // a bracketed paste's text, up to CSI 201 ~
  };

  Step BeginSequence(unsigned char introducer);
  Step BeginString(unsigned char introducer);
  Step String(unsigned char byte);
  Step Start(unsigned char byte);
  Step Csi(unsigned char byte);
  Step Ss3(unsigned char byte);
  Step Utf8(unsigned char byte);
  void Param(unsigned char byte);
  Step FinishCsi(unsigned char final);
  Step Paste(unsigned char byte);
  bool MinttyCtrlDigit(unsigned char final) const;
  Step ProtocolKey(int code, int shifted, unsigned modifiers);
  Step CharKey(int code, int shifted, unsigned modifiers);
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
  static constexpr int kParams = 3;  // kept: a key's code and modifiers, modifyOtherKeys' code
  int length_ = 0;                   // bytes after the introducer, counted up to 2
  int params_[kParams] = {};         // each parameter's first sub-parameter
  int param_count_ = 0;              // counted up to kParams + 1
  int sub_ = 0;                      // the sub-parameter being read, counted up to 2
  int shifted_ = 0;                  // the first parameter's second sub-parameter
  int event_ = 0;                    // the second parameter's second sub-parameter
  char private_ = 0;
  unsigned char intermediate_ = 0;
  bool eight_bit_ = false;  // introduced by the byte 0x9B or 0x8F
  int mouse_left_ = 0;
  // Control strings
  unsigned char introducer_ = 0;  // ']', 'P', ... or the byte 0x9D, 0x90, ...
  int paste_end_ = 0;             // bytes of ESC [ 201 ~ matched so far
  bool paste_eight_bit_ = false;  // begun with the byte 0x9B
};
