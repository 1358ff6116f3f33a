// The one table of built-in calls against what reads it: the grant, the page script, the dispatch.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "shell/builtin_calls.hpp"
#include "shell/grant.hpp"
#include "shell/page_script.hpp"

namespace lv::shell {
namespace {

// The list written in the page script file, between its markers.
nlohmann::json list_in_file(std::string_view script) {
    auto start = script.find("/*calls*/"), end = script.find("/*end calls*/");
    if (start == std::string_view::npos || end == std::string_view::npos) return nullptr;
    start += std::string_view("/*calls*/").size();
    return nlohmann::json::parse(script.substr(start, end - start), nullptr, false);
}

// A grant that holds every permission there is, for every window, from anywhere.
config::Grant widest_grant() {
    config::Grant g;
    g.window_patterns = {"*"};
    g.local_page_only = false;
    for (const auto& c : builtin_calls()) g.permissions.emplace_back(c.permission);
    for (auto p : {"updater:check", "updater:download", "updater:install", "updater:default", "window:create"})
        g.permissions.emplace_back(p);
    return g;
}

TEST(BuiltinCalls, ACallAGrantCanOpenHasItsHandlerAndNoGrantOpensTheRest) {
    const auto grant = widest_grant();
    std::set<std::string_view> names;
    for (const auto& c : builtin_calls()) {
        EXPECT_TRUE(names.insert(c.name).second) << "twice in the table: " << c.name;
        EXPECT_EQ(builtin_allowed(grant, "main", true, c.name), c.handler != nullptr) << c.name;
        EXPECT_EQ(c.permission.empty(), c.handler == nullptr) << c.name;
        if (!c.handler) {
            EXPECT_NE(not_allowed_text(c.name).find("not allowed"), std::string::npos) << c.name;
        }
    }
    // The update facility's calls stay in the table, refused by every grant; the page updates
    // through the back end's commands.
    for (auto name : {"updater.check", "updater.download", "updater.install"}) {
        ASSERT_TRUE(find_builtin(name)) << name;
        EXPECT_FALSE(find_builtin(name)->handler) << name;
    }
    // A name outside the table is unknown to the shell, whatever the grant.
    for (auto name : {"window.create", "Window.minimize", "window.minimize ", ""}) {
        EXPECT_FALSE(find_builtin(name)) << name;
        EXPECT_FALSE(builtin_allowed(grant, "main", true, name)) << name;
        EXPECT_EQ(not_allowed_text(name), "command " + std::string(name) + " not found");
    }
}

TEST(BuiltinCalls, EveryNameThePageScriptPostsIsACallOfTheTable) {
    const std::string_view script = kPageScript;
    // The file's own list is the table's, so the browser tests that load the file alone see what
    // the program installs.
    EXPECT_EQ(list_in_file(script), page_calls());
    std::set<std::string> posted;
    for (const auto& row : page_calls()) {
        ASSERT_GE(row.size(), 2u);
        posted.insert(row[1].get<std::string>());
    }
    // And the calls the script's own code makes outside the list (events, the drag region).
    std::string rest(script.substr(0, script.find("/*calls*/")));
    rest += script.substr(script.find("/*end calls*/"));
    const std::regex quoted("'([a-z]+\\.[a-z_]+)'");
    for (std::sregex_iterator it(rest.begin(), rest.end(), quoted), end; it != end; ++it) posted.insert((*it)[1]);
    for (auto name : {"event.listen", "event.emit", "window.start_dragging", "window.internal_toggle_maximize"})
        EXPECT_TRUE(posted.count(name)) << "the scan missed " << name;
    for (const auto& name : posted) {
        const BuiltinCall* call = find_builtin(name);
        ASSERT_TRUE(call) << name << " is posted by the page script but is no call of the shell";
        EXPECT_TRUE(call->handler || call->permission.empty()) << name;
    }
}

TEST(BuiltinCalls, TheShellWritesTheTablesListIntoThePageScript) {
    struct Case {
        const char* script;
        const char* written;  // nullptr: refused
    } cases[] = {
        {"a /*calls*/[[\"x\",\"y\"]]/*end calls*/ b", "a /*calls*/[[\"m\",\"n\",\"p\"]]/*end calls*/ b"},
        {"/*calls*//*end calls*/", "/*calls*/[[\"m\",\"n\",\"p\"]]/*end calls*/"},
        {"a [] b", nullptr},
        {"/*end calls*/ /*calls*/[]", nullptr},
        {"/*calls*/[]", nullptr},
    };
    const auto list = nlohmann::json::array({nlohmann::json::array({"m", "n", "p"})});
    for (const auto& c : cases) {
        auto got = page_script_with_calls(c.script, list);
        if (!c.written) {
            EXPECT_FALSE(got) << c.script;
            continue;
        }
        ASSERT_TRUE(got) << c.script;
        EXPECT_EQ(*got, c.written);
    }
    // The shipped script, written from the table, holds the table's list and is otherwise itself.
    auto shipped = page_script_with_calls(kPageScript, page_calls());
    ASSERT_TRUE(shipped) << shipped.error();
    EXPECT_EQ(list_in_file(*shipped), page_calls());
    EXPECT_EQ(shipped->substr(0, 200), std::string_view(kPageScript).substr(0, 200));
}

}  // namespace
}  // namespace lv::shell
