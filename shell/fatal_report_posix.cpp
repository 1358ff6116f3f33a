/*
 * Writes the text and a newline to standard error, flushed before returning.
 */
#include "shell/fatal_report.hpp"

#include <cstdio>

namespace lv::shell {

void report_fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace lv::shell
