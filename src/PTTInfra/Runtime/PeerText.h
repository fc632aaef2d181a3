#pragma once

// Text from outside the app (a station's text, the bridge's words, the
// maker's version document) as the app keeps it. Such text reaches screens
// that set the app's own words beside it, and a store that outlives the
// run: what it may not carry is taken out where it enters.
//
// - Controls (C0, DEL and C1) draw as boxes or nothing and mean nothing in
//   a text for a person; they go. Tab stays, and every line break (LF,
//   CR LF, CR, VT, FF, NEL) stays as one LF, the break every screen lays
//   out.
// - The explicit direction embeddings, overrides and isolates (LRE, RLE,
//   PDF, LRO, RLO; LRI, RLI, FSI, PDI) go: applied, they reverse what
//   follows them, the app's words included ("exe.png" shown for
//   "gnp.exe"), and an isolate of the text's own could close the one the
//   screens set around it. They carry no letter, so nothing a reader needs
//   is lost; right-to-left letters keep their order by the characters
//   themselves. The direction marks (LRM, RLM, ALM) stay: the screens
//   isolate the text, so they act within it alone, and show them, like
//   every character that draws nothing, as a mark where it is
//   (visiblePeerText, PTTInfra/Network/ShownPeerText.h).
//
// Plain C++: the service thread, the app's stores and the update check
// share it.

#include <string>
#include <string_view>

namespace ptt {

// The length of the well-formed UTF-8 sequence (no overlong form, no
// surrogate, nothing above U+10FFFF) starting at `at`, and its code point
// in `cp`; 0 where none starts there.
size_t utf8SequenceAt(std::string_view s, size_t at, char32_t& cp);

// `utf8` as the app keeps it: without the characters above, every line
// break one LF. Bytes that are not well-formed UTF-8 pass unchanged.
// `changed` tells whether anything was taken out or rewritten.
std::string sanitizePeerText(std::string_view utf8, bool* changed = nullptr);

}  // namespace ptt
