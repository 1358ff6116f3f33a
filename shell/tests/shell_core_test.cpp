/*
 * Tests the shell's parts that run on a POSIX system: page files looked up, typed, given the
 * policy and brotli-decoded within a size bound, and a request's address turned into a page path.
 * Also which built-in calls the shipped grant opens and how events become page script. The
 * single-instance guard passes a later launch's arguments and folder to the first one over a local
 * socket, and uses a folder for that socket only when no other user can reach it.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/assets.hpp"
#include "shell/events.hpp"
#include "shell/grant.hpp"
#include "shell/instance_guard.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace lv::shell {
namespace {

// Compresses at quality 5 into a buffer sized by the encoder's own worst-case bound plus a margin;
// the encoder writes the size it used back into size, and the buffer is cut to that.
std::vector<unsigned char> brotli(std::string_view text) {
    size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<unsigned char> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A stored table built from plain text: blobs owns the compressed bytes and table pairs each key
// with its blob in the order given; reserve keeps blobs from growing while the entries are made.
struct Files {
    std::vector<std::vector<unsigned char>> blobs;
    std::vector<config::EmbeddedFile> table;
    Files(std::initializer_list<std::pair<const char*, const char*>> entries) {
        blobs.reserve(entries.size());
        for (auto& [key, text] : entries) {
            blobs.push_back(brotli(text));
            table.push_back({key, blobs.back()});
        }
    }
};

// A path is looked up as given (a leading slash is added when it has none), then with .html, then
// with /index.html, and any other path gets /index.html. So "/docs" finds "/docs.html" when both
// exist, and "/docs/index.html" in the second table, which has no "/docs.html".
TEST(ServePageFile, LookUpOrderAndFallbacks) {
    Files f{{"/index.html", "INDEX"},      {"/app.js", "APP"},          {"/about.html", "ABOUT"},
            {"/docs/index.html", "DOCS"},  {"/docs.html", "DOCS-PAGE"}, {"/logo.png", "PNG"}};
    struct Case {
        const char* path;
        const char* key;
        const char* body;
    } cases[] = {
        {"", "/index.html", "INDEX"},          {"/", "/index.html", "INDEX"},
        {"/app.js", "/app.js", "APP"},         {"app.js", "/app.js", "APP"},
        {"/about", "/about.html", "ABOUT"},    {"/docs", "/docs.html", "DOCS-PAGE"},  // ".html" before "/index.html"
        {"/nothing", "/index.html", "INDEX"},  {"/APP.JS", "/index.html", "INDEX"},  // keys are exact
        {"/logo.png", "/logo.png", "PNG"},
    };
    for (const auto& c : cases) {
        auto got = serve_page_file(f.table, c.path, "CSP");
        ASSERT_TRUE(got) << c.path;
        EXPECT_EQ(got->key, c.key) << c.path;
        EXPECT_EQ(got->bytes, c.body) << c.path;
    }
    Files nested{{"/index.html", "I"}, {"/docs/index.html", "D"}};
    EXPECT_EQ(serve_page_file(nested.table, "/docs", "")->key, "/docs/index.html");
}

// A path that matches nothing falls back to the index page, so it carries text/html and the
// policy; scripts, styles, images and text files carry an empty policy and a type taken from their
// extension.
TEST(ServePageFile, PolicyOnlyOnHtmlAndContentTypes) {
    Files f{{"/index.html", "<p>"}, {"/app.js", "1"}, {"/app.css", "a{}"}, {"/logo.png", "x"}, {"/LICENSE.txt", "t"}};
    struct Case {
        const char* path;
        const char* type;
        bool csp;
    } cases[] = {{"/index.html", "text/html", true}, {"/app.js", "text/javascript", false},
                 {"/app.css", "text/css", false},    {"/logo.png", "image/png", false},
                 {"/LICENSE.txt", "text/plain", false}, {"/missing", "text/html", true}};
    for (const auto& c : cases) {
        auto got = serve_page_file(f.table, c.path, "default-src 'self'");
        ASSERT_TRUE(got);
        EXPECT_EQ(got->content_type, c.type) << c.path;
        EXPECT_EQ(got->csp, c.csp ? "default-src 'self'" : "") << c.path;
    }
}

// With no /index.html to fall back on, an unknown path is an error, not an empty answer; bytes
// that are no brotli stream, and a stream cut to half its length, fail instead of giving part of
// the text.
TEST(ServePageFile, NoPageAtAllAndBrokenDataAreErrors) {
    Files only_js{{"/app.js", "1"}};
    EXPECT_FALSE(serve_page_file(only_js.table, "/other", ""));
    std::vector<unsigned char> junk = {0xff, 0x00, 0x13, 0x37};
    config::EmbeddedFile broken[] = {{"/index.html", junk}};
    auto got = serve_page_file(broken, "/", "");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("brotli"), std::string::npos);
    auto whole = brotli(std::string(5000, 'x'));
    whole.resize(whole.size() / 2);
    EXPECT_FALSE(brotli_decompress(whole));
}

TEST(BrotliDecompress, OnlyOneWholeStreamWithinTheBoundIsDecoded) {
    // More than one of the decoder's output buffers, so the bound is checked across them.
    std::string text;
    // Line numbers i times 7919 modulo 100003 vary from line to line; lines are added until the
    // text is at least 200000 bytes.
    for (int i = 0; text.size() < 200'000; ++i) text += "line " + std::to_string(i * 7919 % 100'003) + "\n";
    const auto whole = brotli(text);
    auto cut = whole;
    cut.resize(whole.size() - 1);
    auto trailing = whole;
    trailing.push_back(0);
    struct Case {
        const char* name;
        std::vector<unsigned char> data;
        size_t bound;
        std::optional<std::string_view> error;  // none: decodes to the text
    } cases[] = {
        {"whole, bound exactly its size", whole, text.size(), std::nullopt},
        {"whole, bound one short", whole, text.size() - 1, kBrotliTooLarge},
        {"whole, bound a buffer short", whole, text.size() - 65536, kBrotliTooLarge},
        {"last byte cut", cut, kMaxPageFileSize, "brotli: truncated data"},
        {"empty", {}, kMaxPageFileSize, "brotli: truncated data"},
        {"a byte after its end", trailing, kMaxPageFileSize, "brotli: data after the end of the stream"},
    };
    // A bound equal to the text's size still decodes, and one byte less is already too large; a
    // stream missing its last byte and an empty input are both truncated, and a byte after a whole
    // stream is refused, not ignored.
    for (const auto& c : cases) {
        auto got = brotli_decompress(c.data, c.bound);
        if (!c.error) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(*got, text) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), *c.error) << c.name;
        }
    }
}

// Only an address that begins with the origin exactly gives a path. The rest loses its query and
// fragment and is percent-decoded (%D0%B4 becomes д), while a lone or malformed escape such as 50%
// or %zz%4 stays as written. A longer host, a port, https, or the origin without its final slash
// give no path.
TEST(ServePageFile, ARequestsAddressGivesItsPathOnlyOnTheOrigin) {
    constexpr std::string_view origin = "http://lvapp.localhost/";
    struct Case {
        std::string_view uri;
        std::optional<std::string> path;
    } cases[] = {
        {"http://lvapp.localhost/", ""},
        {"http://lvapp.localhost/index.html?from=tray#top", "index.html"},
        {"http://lvapp.localhost/a%20b/%D0%B4.js", "a b/д.js"},
        {"http://lvapp.localhost/50%", "50%"},
        {"http://lvapp.localhost/%zz%4", "%zz%4"},
        {"http://lvapp.localhost.example.com/app.js", std::nullopt},
        {"http://lvapp.localhost:80/app.js", std::nullopt},
        {"https://lvapp.localhost/app.js", std::nullopt},
        {"http://lvapp.localhost", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(page_path_of(c.uri, origin), c.path) << c.uri;
}

// Names are matched exactly, so Window.minimize fails while window.minimize passes.
TEST(Grant, ShippedGrantOpensTheDefaultSetAndFiveWindowCalls) {
    auto c = config::build_config();
    ASSERT_TRUE(c);
    const auto& g = c->grant;
    const char* allowed[] = {"window.minimize", "window.close",    "window.hide",    "window.show",
                             "window.start_dragging", "window.internal_toggle_maximize", "event.listen",
                             "event.emit",      "window.is_maximized", "app.version", "secrets.get",
                             "secrets.set",     "secrets.delete"};
    const char* refused[] = {"window.maximize",  "window.unmaximize", "window.toggle_maximize", "window.unminimize",
                             "window.set_size",  "window.set_position", "window.create",        "updater.check",
                             "updater.download", "updater.install",   "no.such.call",          "Window.minimize"};
    for (auto name : allowed) EXPECT_TRUE(builtin_allowed(g, "main", true, name)) << name;
    for (auto name : refused) EXPECT_FALSE(builtin_allowed(g, "main", true, name)) << name;
    // Only the window "main" and only its local page.
    EXPECT_FALSE(builtin_allowed(g, "other", true, "window.minimize"));
    EXPECT_FALSE(builtin_allowed(g, "main", false, "window.minimize"));
    EXPECT_NE(not_allowed_text("window.maximize").find("not allowed"), std::string::npos);
}

// The name is quoted and the payload put in as given. The refused names here are empty or hold a
// space, a quote, parentheses or Cyrillic letters, and the refused payloads are not whole JSON
// values.
TEST(Events, NamesAndPayloadsThatReachThePage) {
    EXPECT_EQ(*event_script("tray", "\"connect\""), "window.__lvShellEmit && window.__lvShellEmit(\"tray\", \"connect\");");
    EXPECT_EQ(*event_script("close-requested", "null"), "window.__lvShellEmit && window.__lvShellEmit(\"close-requested\", null);");
    EXPECT_EQ(*event_script("update-progress", "{\"downloaded\":5,\"total\":9}"),
              "window.__lvShellEmit && window.__lvShellEmit(\"update-progress\", {\"downloaded\":5,\"total\":9});");
    // A payload that is not JSON could carry code: it is refused, as is a name outside the set.
    for (auto bad : {"1); alert(1", "", "{", "undefined"}) EXPECT_FALSE(event_script("tray", bad)) << bad;
    for (auto bad : {"", "tr ay", "tray\"", "tray);x(", "трей"}) EXPECT_FALSE(event_script(bad, "null")) << bad;
    // Line separators would end the line in older script parsers.
    EXPECT_EQ(event_script("e", "\"a\u2028b\"")->find("\u2028"), std::string::npos);
}

// Cyrillic text and an empty argument survive the round trip; empty text, an array, a non-string
// argument, and a missing args or cwd are all refused.
TEST(InstanceGuard, HandoverEncodingRoundTripsAndRefusesJunk) {
    Handover h{{"/bin/prog", "--x", "аргумент", ""}, "/home/пользователь"};
    auto back = decode_handover(encode_handover(h));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, h.args);
    EXPECT_EQ(back->cwd, h.cwd);
    for (auto bad : {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}", "{\"cwd\":\"/\"}"})
        EXPECT_FALSE(decode_handover(bad)) << bad;
}

TEST(InstanceGuard, AHandoverNestedTooDeeplyIsRefusedAndAShallowOneRead) {
    // Another process writes the text: nesting beyond the reader's bound is refused wherever it sits,
    // while a member the hand-over does not use, nested within the bound, is passed over as before.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // nested(n) is n opening brackets followed by n closing ones. 64 levels in an unused member
    // are read; 100000 levels are refused both there and inside args, and so are 500000 brackets
    // that are never closed.
    struct Case {
        std::string text;
        bool read;
    } cases[] = {
        {"{\"args\":[\"prog\"],\"cwd\":\"/\",\"extra\":" + nested(64) + "}", true},
        {"{\"args\":[\"prog\"],\"cwd\":\"/\",\"extra\":" + nested(100000) + "}", false},
        {"{\"args\":[\"prog\"," + nested(100000) + "],\"cwd\":\"/\"}", false},
        {"{\"args\":[\"prog\"],\"cwd\":\"/\",\"extra\":" + std::string(500000, '[') + "}", false},
    };
    for (const auto& c : cases) {
        auto h = decode_handover(c.text);
        EXPECT_EQ(h.has_value(), c.read) << c.text.substr(0, 60);
        if (h) {
            EXPECT_EQ(h->args, std::vector<std::string>{"prog"});
            EXPECT_EQ(h->cwd, "/");
        }
    }
}

TEST(InstanceGuard, SecondLaunchHandsOverAndTheFirstReceives) {
    lv::test::TempDir dir;
    // The first instance's guard is handed it on a thread of the guard's own.
    std::mutex mutex;
    // The callback runs on the guard's thread, so got is written under mutex and the waiting
    // thread is woken through changed; after 20 s the wait gives up and the asserts below fail.
    std::condition_variable changed;
    std::optional<Handover> got;
    auto first = InstanceGuard::acquire(dir.path(), "app-sic", {{"first"}, "/"}, [&](Handover h) {
        std::lock_guard hold(mutex);
        got = std::move(h);
        changed.notify_all();
    });
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    // The second launch runs in a child process, as it would for real.
    pid_t child = ::fork();
    // The child uses the same folder and name; a result holding an empty guard means it handed
    // over, which gives exit status 0. _exit ends the child without running the exit handlers it
    // inherited.
    if (child == 0) {
        auto second = InstanceGuard::acquire(dir.path(), "app-sic", {{"prog", "--flag"}, "/work/dir"}, {});
        ::_exit(second && !*second ? 0 : 1);
    }
    {
        std::unique_lock hold(mutex);
        changed.wait_for(hold, std::chrono::seconds(20), [&] { return got.has_value(); });
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->args, (std::vector<std::string>{"prog", "--flag"}));
    EXPECT_EQ(got->cwd, "/work/dir");
}

TEST(InstanceGuard, AHandoverTooSlowOrTooLongIsDropped) {
    // A peer on one end of a socket pair; the guard reads the other end.
    struct Case {
        const char* name;
        std::function<void(int)> peer;
        bool kept;
    } cases[] = {
        {"whole and quick",
         [](int fd) {
             std::string t = encode_handover({{"prog"}, "/"});
             (void)::send(fd, t.data(), t.size(), MSG_NOSIGNAL);
             ::shutdown(fd, SHUT_WR);
         },
         true},
        // One byte now and then, each well within a single read's patience: the whole read is bounded.
        {"trickling",
         [](int fd) {
             for (int i = 0; i < 40; ++i) {
                 if (::send(fd, "{", 1, MSG_NOSIGNAL) != 1) return;
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
             }
         },
         false},
        {"over-long",
         [](int fd) {
             std::string t = "{\"args\":[\"" + std::string((1 << 20) + 16, 'a') + "\"],\"cwd\":\"/\"}";
             (void)::send(fd, t.data(), t.size(), MSG_NOSIGNAL);
             ::shutdown(fd, SHUT_WR);
         },
         false},
    };
    for (const auto& c : cases) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::thread peer([&] { c.peer(pair[1]); });
        // 500 ms bound the whole hand-over: the trickling peer sends 40 bytes 50 ms apart, about 2
        // s in all, so it is dropped although no single gap is long.
        auto got = InstanceGuard::receive(pair[0], std::chrono::milliseconds(500));
        ::shutdown(pair[1], SHUT_RDWR);
        // Shutting down the peer's end first makes its next send fail, so the trickling peer stops
        // early and join need not wait out all 40 sends; MSG_NOSIGNAL keeps that failure from
        // raising SIGPIPE.
        peer.join();
        ::close(pair[1]);
        EXPECT_EQ(got.has_value(), c.kept) << c.name;
    }
}

TEST(InstanceGuard, LeftoverSocketOfADeadInstanceIsTakenOver) {
    lv::test::TempDir dir;
    // A crash leaves the socket file behind with nobody listening.
    std::filesystem::path sock = dir.path() / "app-sic.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(sock));
    // acquire must give this process a guard of its own rather than hand over to the dead socket;
    // reset ends the guard, and with it the file goes.
    auto next = InstanceGuard::acquire(dir.path(), "app-sic", {}, {});
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(*next) << "a dead instance's socket must not stop the start";
    // After a clean end the socket is gone too.
    next->reset();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "app-sic.sock"));
}

// A runtime folder that others may enter would let them listen in the guard's place or block its
// lock; such a folder is passed over for the fallback (the tests run as root: nobody is 65534).
TEST(InstanceGuard, TheRuntimeFolderServesOnlyWhenItIsThisUsersAlone) {
    lv::test::TempDir tmp, runtime;
    lv::test::ScopedEnv env;
    env.set("TMPDIR", tmp.path().string());
    const auto fallback = tmp.path() / ("lumenvault-" + std::to_string(::getuid()));
    enum Kind { kFolder, kFile, kMissing };
    struct Case {
        const char* name;
        Kind kind;
        mode_t mode;
        uid_t owner;
        bool used;
    } cases[] = {
        {"this user's, 0700", kFolder, 0700, ::getuid(), true},
        {"open to all, sticky (1777)", kFolder, 01777, ::getuid(), false},
        {"readable by others (0755)", kFolder, 0755, ::getuid(), false},
        {"another user's, 0700", kFolder, 0700, 65534, false},
        {"a file", kFile, 0600, ::getuid(), false},
        {"missing", kMissing, 0, ::getuid(), false},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each case gets its own numbered entry. The folder is made 0700 and then given the case's
        // mode by chmod, which the umask does not narrow; giving it to another owner needs root.
        const auto dir = runtime.path() / std::to_string(i++);
        if (c.kind == kFolder) {
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        }
        if (c.kind == kFile) std::ofstream(dir).put('x');
        if (c.kind != kMissing) {
            ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
            ASSERT_EQ(::chown(dir.c_str(), c.owner, c.owner), 0) << c.name;
        }
        // Only the 0700 folder owned by this user is used; every other case, including a path that
        // does not exist, gives the fallback in TMPDIR, not an error.
        env.set("XDG_RUNTIME_DIR", dir.string());
        auto got = InstanceGuard::socket_dir();
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(*got, c.used ? dir : fallback) << c.name;
    }
}

TEST(InstanceGuard, TempFolderFallbackRefusesAForeignOrOpenFolder) {
    lv::test::TempDir tmp;
    lv::test::ScopedEnv env;
    env.unset("XDG_RUNTIME_DIR");
    env.set("TMPDIR", tmp.path().string());
    // With no XDG_RUNTIME_DIR the folder lies directly inside TMPDIR; once it is opened to
    // everyone, or swapped for a symlink, socket_dir fails instead of falling back further.
    auto dir = InstanceGuard::socket_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->parent_path(), tmp.path());
    // Opened to others (or replaced by someone), it is no longer ours to trust.
    std::filesystem::permissions(*dir, std::filesystem::perms::all);
    EXPECT_FALSE(InstanceGuard::socket_dir());
    std::filesystem::remove(*dir);
    std::filesystem::create_directory_symlink(tmp.path(), *dir);
    EXPECT_FALSE(InstanceGuard::socket_dir());
}

}  // namespace
}  // namespace lv::shell
