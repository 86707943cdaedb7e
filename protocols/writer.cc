// Choosing a writer by protocol.
#include "protocols/writer.h"

#include "protocols/escapes.h"
#include "protocols/iterm2.h"
#include "protocols/kitty.h"
#include "protocols/sixel.h"
#include "protocols/symbols.h"

namespace protocols {

// Turns a Protocol value into its printable name, into a yes or no on half-block symbols, or into
// a new writer that the caller owns. The functions keep no state and work from their arguments
// alone, so a new enumerator has to be considered in all three.
std::string_view protocol_name(Protocol p) {
  switch (p) {
    case Protocol::kitty:
      return "kitty";
    case Protocol::iterm2:
      return "iterm2";
    case Protocol::sixel:
      return "sixel";
    case Protocol::symbols_truecolor:
      return "symbols-truecolor";
    case Protocol::symbols_256:
      return "symbols-256";
    case Protocol::symbols_basic:
      return "symbols-basic";
  }
  return "?";
}

bool is_symbols(Protocol p) {
  return p == Protocol::symbols_truecolor || p == Protocol::symbols_256 ||
         p == Protocol::symbols_basic;
}

std::unique_ptr<PictureWriter> make_picture_writer(Protocol protocol,
                                                   picture::RowDeflater* deflater) {
  switch (protocol) {
    case Protocol::kitty:
      return make_kitty_writer(deflater);
    case Protocol::iterm2:
      return make_iterm2_writer();
    case Protocol::sixel:
      return make_sixel_writer();
    case Protocol::symbols_truecolor:
    case Protocol::symbols_256:
    case Protocol::symbols_basic:
      // The symbols protocols share one writer class, so they leave the switch together and pass
      // the protocol on, by which that writer picks its colour codes.
      break;
  }
  return make_symbols_writer(protocol);
}

}  // namespace protocols
