// Text that comes from outside the program (a listed path, a name in the tree, a journal's
// record, the interpreter's messages), made safe to show: a console or a log shows it, and never
// obeys it.
#pragma once

#include <string>
#include <string_view>

// The text with every unit that a console, a terminal or a log viewer would act on instead of
// showing made visible as "<XX>", its code in upper-case hexadecimal, two digits below 0x100 and
// four above: the C0 controls (line breaks, tabs and ESC, which starts a terminal's escape
// sequences, among them), DEL and the C1 controls; the Unicode line and paragraph separators
// (U+2028, U+2029); the bidirectional controls, which would show a name's characters in another
// order (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069). No Windows file name holds
// '<' or '>', so a path shown this way reads back without doubt. Everything else is left as it
// is (a surrogate that is not half of a pair becomes U+FFFD in the log, as any text does there).
std::u16string ShownText(std::u16string_view text);
