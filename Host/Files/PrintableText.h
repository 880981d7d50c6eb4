// How the tools show text that came from outside (a path, a name) in a message or a report:
// valid UTF-8 as it is, anything that could not be shown or would change the line escaped.
#pragma once

#include <string>
#include <string_view>

namespace reservemem {

// Text as EscapedText (Text/MessageText.h) shows it: each byte that is not part of valid
// UTF-8 as \xNN ("caf\xe9.json"), each control, bidirectional control or line separator as
// \xNN or \uNNNN: always valid UTF-8, always one line, and the same for valid text without
// them.
std::string PrintableText(std::string_view Text);

}  // namespace reservemem
