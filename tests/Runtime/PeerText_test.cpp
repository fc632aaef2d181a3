// What a text from outside keeps: controls and explicit direction
// characters go where the text enters, line breaks stay (as LF), letters of
// every script and the direction marks stay.
#include <gtest/gtest.h>

#include <string>

#include "PTTInfra/Runtime/PeerText.h"

using namespace ptt;

namespace {

// UTF-8 of the explicit direction characters and the marks.
const std::string LRE = "\u202A", RLE = "\u202B", PDF = "\u202C", LRO = "\u202D", RLO = "\u202E";
const std::string LRI = "\u2066", RLI = "\u2067", FSI = "\u2068", PDI = "\u2069";
// These are single invisible characters that open no run needing a close, and the cases below
// expect them to survive.
const std::string LRM = "\u200E", RLM = "\u200F", ALM = "\u061C";

// Table-driven: each row goes through sanitizePeerText once, and both the resulting text and the
// changed flag are checked.
TEST(PeerText, ControlsAndExplicitDirectionCharactersGoAndEverythingElseStays) {
    struct Case {
        const char* name;
        std::string received;
        std::string kept;
    };
    const std::string arabic = "مرحبا بالعالم";
    const std::string hebrew = "שלום עולם";
    // Some literals are split because a \x escape takes every hex digit after it: "\x7Fb" would be
    // one escape. The row with NUL passes its length, 10, since the text would otherwise end at
    // the NUL. ESC goes but the "[31m" after it stays, as only the control itself is removed.
    // U+0085 is a C1 control too, yet it counts as a line break and becomes LF. In the last row
    // the raw byte 0x80 is not the encoded U+0080, so it passes.
    const Case cases[] = {
        {"a plain text", "73, see you on the air", "73, see you on the air"},
        {"the tester's override", "x" + RLO + "abc", "xabc"},
        {"a file name turned round", "file " + RLO + "gnp.exe" + PDF + " ok", "file gnp.exe ok"},
        {"every embedding, override and isolate",
         "a" + LRE + "b" + RLE + "c" + PDF + "d" + LRO + "e" + RLO + "f" + LRI + "g" + RLI + "h" + FSI + "i" + PDI + "j",
         "abcdefghij"},
        {"an override at the very end", "abc" + RLO, "abc"},
        {"NUL, ESC and BEL", std::string("a\0b\x1b[31mc\x07", 10), "ab[31mc"},
        {"DEL and C1 controls", "a\x7F" "b\u0080c\u009Bd\u009F", "abcd"},
        {"tab and LF stay", "a\tb\nc", "a\tb\nc"},
        {"every line break is one LF", "a\r\nb\rc\x0B" "d\x0C" "e\u0085f", "a\nb\nc\nd\ne\nf"},
        {"CR CR LF is two breaks", "a\r\r\nb", "a\n\nb"},
        {"line and paragraph separators are not controls", "a\u2028b\u2029c", "a\u2028b\u2029c"},
        {"direction marks stay", "a" + LRM + "b" + RLM + "c" + ALM + "d", "a" + LRM + "b" + RLM + "c" + ALM + "d"},
        {"Arabic", arabic, arabic},
        {"Hebrew", hebrew, hebrew},
        {"mixed, with an override inside", "CQ " + RLO + hebrew + PDF + " 73 " + arabic, "CQ " + hebrew + " 73 " + arabic},
        {"emoji sequences and joiners stay", "👨‍👩‍👧 🇨🇳 e\u0301", "👨‍👩‍👧 🇨🇳 e\u0301"},
        {"nothing but controls", "\x01\x02" + RLO, ""},
        {"bytes that are not UTF-8 pass", "a\xFF\x80" "b\x07", "a\xFF\x80" "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected answer, so the check below fails if
        // sanitizePeerText leaves the flag untouched, whether the text changed or not.
        bool changed = c.received == c.kept;
        EXPECT_EQ(sanitizePeerText(c.received, &changed), c.kept);
        EXPECT_EQ(changed, c.received != c.kept);
    }
}

}  // namespace
