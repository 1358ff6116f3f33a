#pragma once
// Percent-decoding, one rule for every caller: a URL's user information and host, a page file's
// path from the web view's address.
#include <string>
#include <string_view>

namespace lv::sys {

// Every "%" followed by two hex digits (either case) becomes that byte; any other "%" stays as it
// is, with what follows it. The result need not be UTF-8, nor free of NUL.
std::string percent_decode(std::string_view text);

}  // namespace lv::sys
