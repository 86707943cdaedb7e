// Every escape sequence zirn sends a terminal, by its standard name, in one place.
// ESC is 0x1B; CSI is ESC '['; DCS is ESC 'P'; APC is ESC '_'; OSC is ESC ']'; ST, the
// string terminator, is ESC '\'.
#pragma once

#include <string>
#include <string_view>

namespace protocols::escapes {

inline constexpr std::string_view kStringTerminator = "\x1b\\";  // ST
inline constexpr std::string_view kBell = "\a";                  // BEL, ends an OSC too

// Screen and cursor.
inline constexpr std::string_view kAlternateScreenOn = "\x1b[?1049h";   // DECSET 1049
inline constexpr std::string_view kAlternateScreenOff = "\x1b[?1049l";  // DECRST 1049
inline constexpr std::string_view kCursorHide = "\x1b[?25l";            // DECRST 25 (DECTCEM)
inline constexpr std::string_view kCursorShow = "\x1b[?25h";            // DECSET 25
inline constexpr std::string_view kEraseDisplay = "\x1b[2J";            // ED 2: the whole screen
inline constexpr std::string_view kCursorHome = "\x1b[H";               // CUP: row 1, column 1
inline constexpr std::string_view kSgrReset = "\x1b[0m";                // SGR 0
inline constexpr std::string_view kSgrStart = "\x1b[";                  // CSI ... m follows

// The window title: XTWINOPS 22;0 pushes icon and window title on the terminal's stack,
// 23;0 pops them back; OSC 2 sets the window title.
inline constexpr std::string_view kTitlePush = "\x1b[22;0t";
inline constexpr std::string_view kTitlePop = "\x1b[23;0t";
inline std::string set_window_title(std::string_view shown) {
  return "\x1b]2;" + std::string(shown) + "\x1b\\";
}

// CUP: the cursor to a cell, given 0-based (the sequence counts from 1).
inline std::string cursor_position(int row, int column) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// Queries. The device attributes (DA1) go last: every terminal answers them, in order.
inline constexpr std::string_view kDeviceAttributesQuery = "\x1b[c";  // DA1
inline constexpr std::string_view kXtversionQuery = "\x1b[>0q";       // XTVERSION
inline constexpr std::string_view kWindowPixelsQuery = "\x1b[14t";    // XTWINOPS 14: text area
inline constexpr std::string_view kCellPixelsQuery = "\x1b[16t";      // XTWINOPS 16: one cell
// XTSMGRAPHICS: item 2 (sixel geometry), action 1 (read), value 0: the largest sixel
// picture the terminal shows now, answered CSI ? 2 ; 0 ; width ; height S. xterm answers
// only this three-parameter form (mlterm, Konsole and xterm.js answer it too), and like
// foot it answers the window's size within its limit: asked again after a resize. Sent
// only to a terminal that said it has sixel, since others may read CSI ... S as a scroll.
inline constexpr std::string_view kSixelGeometryQuery = "\x1b[?2;1;0S";
// The colour probe: SGR 38;2;1;2;3 (a 24-bit foreground), then DECRQSS for SGR, which a
// terminal with exact 24-bit colour answers with that colour; SGR 0 follows.
inline constexpr std::string_view kColourProbeSet = "\x1b[38;2;1;2;3m";
inline constexpr std::string_view kSgrQuery = "\x1bP$qm\x1b\\";  // DECRQSS "m"
// kitty graphics: a 1 x 1 RGB image, query only (a=q), id 31, answered with "OK" or an error.
inline constexpr std::string_view kKittyQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";

// kitty graphics (APC G keys ; payload ST).
inline constexpr std::string_view kKittyIntroducer = "\x1b_G";
// First chunk: transmit and show (a=T) a PNG (f=100), no replies (q=2), cursor stays (C=1).
inline constexpr std::string_view kKittyFirstChunkKeys = "a=T,f=100,q=2,C=1,";
inline constexpr std::string_view kKittyMoreChunks = "m=1;";
inline constexpr std::string_view kKittyLastChunk = "m=0;";
// An empty last chunk, quiet: ends a transmission cut short.
inline constexpr std::string_view kKittyCutShortEnd = "\x1b_Gm=0,q=2;\x1b\\";
inline constexpr std::string_view kKittyDeleteAll = "\x1b_Ga=d,d=A,q=2\x1b\\";

// iTerm2 inline images: OSC 1337 ; File= keys : base64 BEL.
inline constexpr std::string_view kIterm2FileIntroducer = "\x1b]1337;File=";

// Sixel: DCS P1 left out (0: aspect 2:1, overridden by the raster attributes), P2=1
// (pixels not painted stay as they are), P3 left out (0) q. Ends with ST.
inline constexpr std::string_view kSixelIntroducer = "\x1bP;1q";
// The same with P2 left out (0: pixels not painted take the background colour): for an
// image that paints every pixel, where P2 changes nothing.
inline constexpr std::string_view kSixelIntroducerPaintingAll = "\x1bPq";

// tmux passthrough: DCS tmux; <sequence with every ESC doubled> ST.
inline constexpr std::string_view kTmuxPassthroughIntroducer = "\x1bPtmux;";

}  // namespace protocols::escapes
