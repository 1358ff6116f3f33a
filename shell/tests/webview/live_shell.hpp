#pragma once
// The real shell with a real web view on a virtual display, in a child process of the test: a page
// of the test's own (index.html and test.js), the test's invoke handler, and the child's exit code
// as the verdict.
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "shell/desktop.hpp"
#include "tests/support/temp_dir.hpp"

namespace lv::shell::test {

inline std::vector<unsigned char> brotli(const std::string& text) {
    size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<unsigned char> out(size);
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

// A virtual display of its own for as long as the object lives; DISPLAY points at it.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ok_ = !number.empty();
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_; }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

// The bound of a case's wait, multiplied by LV_TEST_TIME_SCALE (at least 1), as the page tests'
// bounds are: a loaded or small machine raises it (scripts/test does on few cores).
inline unsigned scaled_bound(unsigned seconds) {
    const char* text = std::getenv("LV_TEST_TIME_SCALE");
    const long scale = text ? std::strtol(text, nullptr, 10) : 1;
    return seconds * unsigned(std::clamp(scale, 1L, 100L));
}

// Runs the shell in a child with the page's script `test_js`; answers the child's exit code, or -1
// when it did not end by itself within `bound_s` seconds, scaled (it is then killed), or died of a
// signal: which of the two is told on stderr. `adjust` may change the shipped configuration first
// (the grant, say).
template <class Prepare, class Adjust = void (*)(config::AppConfig&)>
int run_live_shell(const std::string& test_js, Prepare prepare, unsigned bound_s = 120,
                   Adjust adjust = [](config::AppConfig&) {}) {
    lv::test::TempDir home;
    const unsigned bound = scaled_bound(bound_s);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(bound);  // a hung shell ends the child, and the test sees a failure
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        std::filesystem::create_directories(home.path() / "run");
        // As a session's runtime folder is: one that others may enter is passed over by the guard.
        std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (home.path() / "run").c_str(), 1);
        static const std::string index =
            "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script src=\"test.js\"></script></body></html>";
        static const std::vector<unsigned char> index_br = brotli(index);
        static const std::vector<unsigned char> js_br = brotli(test_js);
        static const config::EmbeddedFile files[] = {{"/index.html", index_br}, {"/test.js", js_br}};
        auto config = config::build_config();
        if (!config) ::_exit(90);
        config->files = files;
        adjust(*config);
        Builder b;
        prepare(b);
        char arg0[] = "lv-shell-test";
        char* argv[] = {arg0, nullptr};
        auto r = b.run(std::move(*config), 1, argv);
        std::fprintf(stderr, "shell did not start: %s\n", r ? "" : r.error().c_str());
        ::_exit(91);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        std::fprintf(stderr, "the shell did not end within %u s\n", bound);
    else if (WIFSIGNALED(status))
        std::fprintf(stderr, "the shell died of signal %d (%s)%s\n", WTERMSIG(status), strsignal(WTERMSIG(status)),
                     WCOREDUMP(status) ? ", core dumped" : "");
    return -1;
}

}  // namespace lv::shell::test
