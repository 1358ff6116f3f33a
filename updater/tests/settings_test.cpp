/*
 * Tests reading the updater entry into UpdateSettings and turning settings plus program facts into
 * an update facility. The built-in entry is parsed, its key decoded and read, and its facility
 * checked field by field. Accepted and refused JSON shapes are then run through
 * read_update_settings, and setup_update_facility through a missing endpoint list, an unreadable
 * executable path and a path with no folder. facts() and kExecutable supply the fixed program side
 * that each facility test needs.
 */
#include <gtest/gtest.h>

#include "config/updater_entry.hpp"
#include "engine/src/sys/json.hpp"
#include "tests/support/json.hpp"
#include "updater/minisign.hpp"
#include "updater/settings.hpp"

namespace lv::updater {
namespace {

using lv::sys::Json;

using lv::test::json;

// The running version 1.2.1 and the two arguments below reappear unchanged in the facility, as the
// first test checks.
ProgramFacts facts() {
    ProgramFacts f;
    f.running_version = *sys::read_version_text("1.2.1");
    f.app_name = "Lumenvault VPN";
    f.current_args = {"/opt/lv/lumenvault-vpn", "--minimized"};
    return f;
}

// Passed where the current executable's path would be; its parent /opt/lv becomes
// executable_folder.
const std::expected<std::filesystem::path, std::string> kExecutable = std::filesystem::path("/opt/lv/lumenvault-vpn");

TEST(UpdaterEntry, TheProgramsOwnEntryGivesAPassiveWindowsFacility) {
    auto entry = lv::sys::parse_json(lv::config::kUpdaterEntryJson);
    ASSERT_TRUE(entry);
    // The endpoint and key in the parsed entry must equal the separate constants, so a change to
    // one without the other fails here.
    EXPECT_EQ((*entry)["endpoints"][0], lv::config::kUpdaterEndpoint);
    EXPECT_EQ((*entry)["pubkey"], lv::config::kUpdaterPubkey);
    EXPECT_EQ(lv::config::kUpdaterPubkey.size(), 152u);
    // The key decodes as the minisign public-key file the signature check will read.
    auto key_file = decode_base64_text(lv::config::kUpdaterPubkey);
    ASSERT_TRUE(key_file) << key_file.error().text;
    EXPECT_TRUE(key_file->starts_with("untrusted comment: minisign public key "));
    EXPECT_TRUE(read_minisign_public_key(*key_file));
    auto settings = read_update_settings(*entry);
    ASSERT_TRUE(settings) << settings.error();
    auto f = setup_update_facility(*settings, facts(), kExecutable);
    ASSERT_TRUE(f) << f.error().text;
    EXPECT_EQ(f->settings.windows.install_mode, InstallMode::Passive);
    EXPECT_TRUE(f->settings.windows.installer_args.empty());
    EXPECT_FALSE(f->settings.dangerous_insecure_transport_protocol || f->settings.dangerous_accept_invalid_certs ||
                 f->settings.dangerous_accept_invalid_hostnames);
    // The version in the facility is the one from facts(), written back as text.
    EXPECT_EQ(sys::write_version_text(f->program.running_version), "1.2.1");
    EXPECT_EQ(f->target, "windows");
    EXPECT_EQ(f->arch, "x86_64");
    EXPECT_EQ(installer_kind_text(f->program.installer_kind), "nsis");
    EXPECT_EQ(f->executable_folder, "/opt/lv");
    EXPECT_EQ(f->program.current_args, (std::vector<std::string>{"/opt/lv/lumenvault-vpn", "--minimized"}));
    // The endpoint keeps its placeholders, in the serialised (percent-encoded) form.
    EXPECT_EQ(f->settings.endpoints, std::vector<std::string>{"https://update.lumenvault.net/updates/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D.json"});
}

// Keys are accepted in camelCase or kebab-case, unknown keys are ignored, a null windows value
// gives defaults, an upper-case HTTPS scheme passes, and an http endpoint passes only with
// dangerous-insecure-transport-protocol set, as the refused cases show.
TEST(UpdaterEntry, AcceptedForms) {
    struct Case {
        std::string entry;
        InstallMode mode;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {R"({"endpoints":["HTTPS://u.test/x"],"pubkey":""})", InstallMode::Passive, {}},
        {R"({"pubkey":"k","windows":null})", InstallMode::Passive, {}},
        {R"({"pubkey":"k","windows":{"installMode":"quiet","installerArgs":["/D=x"],"other":1}})", InstallMode::Quiet, {"/D=x"}},
        {R"({"pubkey":"k","windows":{"install-mode":"basicUi","installer-args":[]}})", InstallMode::BasicUi, {}},
        {R"({"pubkey":"k","unknown":[1,2],"endpoints":[]})", InstallMode::Passive, {}},
        {R"({"pubkey":"k","dangerous-insecure-transport-protocol":true,"endpoints":["http://u.test/x"]})",
         InstallMode::Passive, {}},
    };
    for (const auto& c : cases) {
        auto s = read_update_settings(json(c.entry));
        ASSERT_TRUE(s) << c.entry << ": " << s.error();
        EXPECT_EQ(s->windows.install_mode, c.mode) << c.entry;
        EXPECT_EQ(s->windows.installer_args, c.args) << c.entry;
    }
}

// Every message starts with the configuration prefix and ends with the reason; a field given once
// in each spelling is refused as a duplicate under its camelCase name, and one http endpoint among
// https ones still refuses the entry.
TEST(UpdaterEntry, RefusedEntriesStopTheStart) {
    struct Case {
        std::string entry;
        std::string reason;  // the end of the text
    };
    const Case cases[] = {
        {"null", "invalid type: null, expected a map"},
        {R"("text")", "invalid type: string, expected a map"},
        {"5", "invalid type: number, expected a map"},
        {R"({"endpoints":[]})", "missing field `pubkey`"},
        {R"({"pubkey":"k","endpoints":["http://u.test/x"]})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"pubkey":"k","endpoints":["https://a.test/x","http://u.test/x"]})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"pubkey":"k","endpoints":["/updates/x.json"]})", "relative URL without a base"},
        {R"({"pubkey":"k","endpoints":"https://a.test/x"})", "invalid type: string, expected a sequence"},
        {R"({"pubkey":5})", "invalid type: number, expected a string"},
        {R"({"pubkey":"k","windows":{"installMode":"Quiet"}})", "unknown variant `Quiet`, expected one of `basicUi`, `quiet`, `passive`"},
        {R"({"pubkey":"k","windows":{"installerArgs":[1]}})", "invalid type: number, expected a string"},
        {R"({"pubkey":"k","windows":"passive"})", "invalid type: string, expected a map"},
        {R"({"pubkey":"k","dangerousAcceptInvalidCerts":"yes"})", "invalid type: string, expected a boolean"},
        {R"({"pubkey":"k","dangerousAcceptInvalidCerts":false,"dangerous-accept-invalid-certs":false})",
         "duplicate field `dangerousAcceptInvalidCerts`"},
        {R"({"pubkey":"k","windows":{"installMode":"quiet","install-mode":"quiet"}})", "duplicate field `installMode`"},
    };
    for (const auto& c : cases) {
        auto s = read_update_settings(json(c.entry));
        ASSERT_FALSE(s) << c.entry;
        EXPECT_TRUE(s.error().starts_with("invalid `updater` configuration: ")) << s.error();
        EXPECT_TRUE(s.error().ends_with(c.reason)) << s.error();
    }
}

// Checks which failure is reported first: no endpoints wins even when the executable path also
// failed, then the path's own error text is passed through, then a path with no parent folder
// fails.
TEST(FacilitySetUp, FailuresInTheirOrder) {
    UpdateSettings with_endpoint;
    with_endpoint.endpoints = {"https://u.test/x"};
    with_endpoint.pubkey = "k";
    UpdateSettings without;
    without.pubkey = "k";
    const std::expected<std::filesystem::path, std::string> no_path =
        std::unexpected(std::string("No such file or directory (os error 2)"));
    const std::expected<std::filesystem::path, std::string> rootless = std::filesystem::path("lumenvault-vpn");
    struct Case {
        const UpdateSettings* settings;
        std::expected<std::filesystem::path, std::string> executable_path;
        std::string text;
    };
    const Case cases[] = {
        {&without, no_path, "Updater does not have any endpoints set."},
        {&with_endpoint, no_path, "No such file or directory (os error 2)"},
        {&with_endpoint, rootless, "Failed to determine updater package extract path."},
    };
    for (const auto& c : cases) {
        auto f = setup_update_facility(*c.settings, facts(), c.executable_path);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().text, c.text);
    }
    // An empty argument list still sets up, and it stays empty in the facility.
    auto bare = facts();
    bare.current_args = {};
    auto f = setup_update_facility(with_endpoint, bare, kExecutable);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->program.current_args.empty());
}

}  // namespace
}  // namespace lv::updater
