// Paths and names from outside are escaped as every message escapes outside text.
#include "Files/PrintableText.h"

#include "Text/MessageText.h"

namespace reservemem {

std::string PrintableText(std::string_view Text) { return EscapedText(Text); }

}  // namespace reservemem
