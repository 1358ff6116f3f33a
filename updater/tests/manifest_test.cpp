/*
 * Tests how a JSON update manifest becomes an offer, no offer or an error. read_update_manifest
 * parses the value into a manifest. finish_check then weighs it against an UpdateFacility's
 * running version and platform keys, and yields an error, an empty optional or an AvailableUpdate.
 * The outcome helper folds those three results into one string, so the table-driven cases can list
 * each manifest beside its expected text. Further tests check that the offer carries the
 * facility's options, how a platform entry is chosen, the exact wording of read failures, and how
 * endpoint placeholders are filled and percent-encoded.
 */
#include <gtest/gtest.h>

#include "engine/src/sys/json.hpp"
#include "tests/support/json.hpp"
#include "updater/check.hpp"
#include "updater/manifest.hpp"

namespace lv::updater {
namespace {

using lv::sys::Json;

// Shared baseline facility: running version 1.2.1 and the Nsis installer kind. The failure texts
// below show this gives the platform keys windows-x86_64-nsis then windows-x86_64, and only
// versions above 1.2.1 are offered.
UpdateFacility facility() {
    UpdateFacility f;
    f.settings.endpoints = {"https://update.example.test/updates/{{target}}-{{arch}}.json"};
    f.program.running_version = *sys::read_version_text("1.2.1");
    f.program.app_name = "Lumenvault VPN";
    f.program.installer_kind = InstallerKind::Nsis;
    return f;
}

using lv::test::json;

// The check's outcome as one text: "offered <version>", "nothing", or the failure.
std::string outcome(std::string_view manifest_text, const UpdateFacility& f = facility()) {
    // The same parsed Json is handed to both steps; finish_check keeps it on the offer as its
    // manifest field.
    const Json value = json(manifest_text);
    auto m = read_update_manifest(value);
    // A read failure returns at once, so finish_check never runs and the case's expected text is
    // the reader's message.
    if (!m) return m.error().text;
    auto r = finish_check(*m, value, f);
    if (!r) return r.error().text;
    // r holds an optional offer, and an empty one means the manifest's version is not newer than
    // the running one.
    return *r ? "offered " + (*r)->version : "nothing";
}

// Follows one full manifest through both steps and checks each field copied onto the offer,
// including notes with a JSON-escaped quote pair and line feed, and a URL that keeps its %20.
TEST(Manifest, OffersANewerReleaseForThisPlatform) {
    const auto text = R"({"version":"1.3.0","notes":"Новое: \"кнопка\"\n","pub_date":"2025-05-01T12:00:00Z",
        "platforms":{"windows-x86_64":{"url":"https://cdn.example.test/Setup%20Lumenvault.exe","signature":"c2ln"}}})";
    const Json value = json(text);
    auto m = read_update_manifest(value);
    ASSERT_TRUE(m) << m.error().text;
    auto r = finish_check(*m, value, facility());
    ASSERT_TRUE(r && *r);
    const AvailableUpdate& u = **r;
    EXPECT_EQ(u.version, "1.3.0");
    // current_version is the running version's text, not the manifest's.
    EXPECT_EQ(u.current_version, "1.2.1");
    EXPECT_EQ(u.notes, "Новое: \"кнопка\"\n");
    EXPECT_EQ(u.download_url, "https://cdn.example.test/Setup%20Lumenvault.exe");
    EXPECT_EQ(u.signature, "c2ln");
    EXPECT_EQ(u.facility.target, "windows");
    EXPECT_EQ(u.facility.program.app_name, "Lumenvault VPN");
    // The offer keeps the whole parsed manifest, which compares equal to the input value.
    EXPECT_EQ(u.manifest, value);
    // pub_date is optional on the offer and holds a parsed date here, not the raw text.
    ASSERT_TRUE(u.pub_date);
    EXPECT_EQ(u.pub_date->year, 2025);
}

// The download and the hand-over read the section's options and the program's facts from the offered
// update alone, after the facility is gone.
TEST(Manifest, TheOfferedUpdateCarriesTheConfiguredOptions) {
    // The section uses the keys installMode and installerArgs, which read into install_mode and
    // installer_args.
    auto settings = read_update_settings(json(R"({"endpoints":["https://u.test/m"],"pubkey":"a2V5",
        "windows":{"installMode":"quiet","installerArgs":["/D=C:\\LV"]}})"));
    ASSERT_TRUE(settings) << settings.error();
    ProgramFacts facts;
    facts.running_version = *sys::read_version_text("1.2.1");
    facts.app_name = "Lumenvault VPN";
    facts.current_args = {"/opt/lv/lumenvault-vpn", "--minimized"};
    int hook_runs = 0;
    facts.before_exit = [&] { ++hook_runs; };
    // The executable path is passed on its own, and the test expects its parent folder, /opt/lv,
    // as executable_folder.
    auto f = setup_update_facility(*settings, std::move(facts), std::filesystem::path("/opt/lv/lumenvault-vpn"));
    ASSERT_TRUE(f) << f.error().text;
    // Headers and limits are changed after setup, so the offer must carry the facility as
    // finish_check receives it.
    f->headers = {{"x-channel", "beta"}};
    f->limits.max_package_bytes = 1234;

    // Only a top-level url and signature, so platform keys play no part in this offer.
    const Json value = json(R"({"version":"1.3.0","url":"https://a.test/s.exe","signature":"s"})");
    auto r = finish_check(*read_update_manifest(value), value, *f);
    ASSERT_TRUE(r && *r);
    const UpdateFacility& carried = (*r)->facility;
    EXPECT_EQ(carried.settings.pubkey, "a2V5");
    EXPECT_EQ(carried.settings.windows.install_mode, InstallMode::Quiet);
    EXPECT_EQ(carried.settings.windows.installer_args, std::vector<std::string>{"/D=C:\\LV"});
    EXPECT_EQ(carried.program.app_name, "Lumenvault VPN");
    EXPECT_EQ(carried.program.current_args, (std::vector<std::string>{"/opt/lv/lumenvault-vpn", "--minimized"}));
    EXPECT_EQ(carried.executable_folder, "/opt/lv");
    EXPECT_EQ(carried.headers, (std::vector<Header>{{"x-channel", "beta"}}));
    EXPECT_EQ(carried.limits.max_package_bytes, 1234u);
    // The carried hook still raises hook_runs, because the lambda captured the counter by
    // reference.
    ASSERT_TRUE(carried.program.before_exit);
    carried.program.before_exit();
    EXPECT_EQ(hook_runs, 1);
}

// Versions are judged against 1.2.1. One or two leading lowercase v are stripped, but an uppercase
// V fails. name can stand in for version, and a repeated version key takes its later value. A
// 1.2.1 prerelease is older and not offered, while 1.2.1+build.7 is offered. Parts compare as
// numbers, so 1.2.10 and 1.10.0 both beat 1.2.1.
TEST(Manifest, VersionsAndPlatformChoice) {
    // Platforms fragment spliced after the version field of most cases.
    const std::string win = R"("platforms":{"windows-x86_64":{"url":"https://a.test/w.exe","signature":"s"}})";
    struct Case {
        std::string manifest;
        std::string outcome;
    };
    const Case cases[] = {
        {R"({"version":"v1.3.0",)" + win + "}", "offered 1.3.0"},
        {R"({"version":"vv1.3.0",)" + win + "}", "offered 1.3.0"},
        {R"({"name":"1.3.0",)" + win + "}", "offered 1.3.0"},
        {R"({"version":"V1.3.0",)" + win + "}", "unexpected character 'V' while parsing major version number"},
        {R"({"version":"v",)" + win + "}", "empty text, expected a Semantic Versioning version"},
        {R"({"version":"1.2.1",)" + win + "}", "nothing"},
        {R"({"version":"1.2.0",)" + win + "}", "nothing"},
        {R"({"version":"1.2.1-rc.1",)" + win + "}", "nothing"},
        {R"({"version":"1.2.2-beta.1",)" + win + "}", "offered 1.2.2-beta.1"},
        {R"({"version":"1.2.10",)" + win + "}", "offered 1.2.10"},
        {R"({"version":"1.10.0",)" + win + "}", "offered 1.10.0"},
        {R"({"version":"1.2.1+build.7",)" + win + "}", "offered 1.2.1+build.7"},
        // The kind-specific key wins over the plain one.
        {R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://a.test/plain","signature":"p"},
            "windows-x86_64-nsis":{"url":"https://a.test/nsis","signature":"n"}}})",
         "offered 2.0.0"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a.test/l","signature":"s"}}})",
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object"},
        {R"({"version":"2.0.0","platforms":{}})",
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object"},
        // The top-level pair serves every platform, unless platforms is there.
        {R"({"version":"2.0.0","url":"https://a.test/any.exe","signature":"s"})", "offered 2.0.0"},
        {R"({"version":"2.0.0","platforms":null,"url":"https://a.test/any.exe","signature":"s"})", "offered 2.0.0"},
        {R"({"version":"2.0.0","platforms":{},"url":"https://a.test/any.exe","signature":"s"})",
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object"},
        {R"({"version":"1.0.0","version":"1.3.0",)" + win + "}", "offered 1.3.0"},
    };
    // A failing case prints the manifest that produced it.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.manifest), c.outcome) << c.manifest;

    // The table shows only that this manifest is offered; these lines check which entry's URL is
    // taken.
    const Json both = json(R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://a.test/plain","signature":"p"},
            "windows-x86_64-nsis":{"url":"https://a.test/nsis","signature":"n"}}})");
    auto f = facility();
    EXPECT_EQ((*finish_check(*read_update_manifest(both), both, f))->download_url, "https://a.test/nsis");
    // With no installer kind, the kind-specific key drops out of platform_keys, so the plain
    // windows-x86_64 entry is chosen from the same manifest.
    f.program.installer_kind.reset();
    EXPECT_EQ(platform_keys(f), std::vector<std::string>{"windows-x86_64"});
    EXPECT_EQ((*finish_check(*read_update_manifest(both), both, f))->download_url, "https://a.test/plain");
}

// Pins the exact text for each malformed manifest. A non-object root is refused by its JSON type,
// with integers and floats told apart. Field names are case-sensitive, and name beside version is
// a duplicate. A top-level url that is relative or malformed fails while reading. Every platform
// entry needs both url and signature, even one for another platform.
TEST(Manifest, ReadingMessages) {
    struct Case {
        std::string manifest;
        std::string message;
    };
    // An array root is a positional manifest with version first and url fifth. Five elements are
    // too few and seven too many, yet a bad first element is reported before a length that is too
    // large.
    const Case cases[] = {
        {R"("1.3.0")", "invalid type: string \"1.3.0\", expected an update manifest"},
        {"null", "invalid type: null, expected an update manifest"},
        {"true", "invalid type: boolean `true`, expected an update manifest"},
        {"5", "invalid type: integer `5`, expected an update manifest"},
        {"-5", "invalid type: integer `-5`, expected an update manifest"},
        {"1.5", "invalid type: floating point `1.5`, expected an update manifest"},
        {"{}", "missing field `version`"},
        {R"({"Version":"1.3.0","url":"https://a.test/x","signature":"s"})", "missing field `version`"},
        {R"({"name":"1.3.0","version":"1.3.0"})", "duplicate field `version`"},
        {R"({"version":5})", "invalid type: integer `5`, expected a string"},
        {R"({"version":null})", "invalid type: null, expected a string"},
        {R"({"version":"1.3.0","notes":[1]})", "invalid type: sequence, expected a string"},
        {R"({"version":"1.3.0","notes":{}})", "invalid type: map, expected a string"},
        {R"({"version":"1.3.0","platforms":"windows"})", "invalid type: string \"windows\", expected a map"},
        {R"({"version":"1.3.0","signature":false})", "invalid type: boolean `false`, expected a string"},
        {R"({"version":"1.3.0","url":7})", "invalid type: integer `7`, expected a string representing an URL"},
        {R"({"version":"1.3.0"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.3.0","url":"https://a.test/x"})", "the `signature` field was not set on the updater response"},
        {R"({"version":"1.3.0","url":"https://a.test/x","signature":null})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.3.0","url":"/files/setup.exe","platforms":{}})",
         "relative URL without a base: \"/files/setup.exe\""},
        {R"({"version":"1.3.0","url":"https://a b.test/\"q"})", "invalid domain character: \"https://a b.test/\\\"q\""},
        // url sorts before version, so its message comes first.
        {R"({"version":"x","url":"nope"})", "relative URL without a base: \"nope\""},
        {R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"https://a.test/l"},
            "windows-x86_64":{"url":"https://a.test/w","signature":"s"}}})",
         "missing field `signature`"},
        {R"({"version":"1.3.0","platforms":{"windows-x86_64":{"signature":"s"}}})", "missing field `url`"},
        {R"({"version":"1.3.0","platforms":{"windows-x86_64":{"url":null,"signature":"s"}}})",
         "invalid type: null, expected a string representing an URL"},
        {R"({"version":"1.3.0","platforms":{"windows-x86_64":"https://a.test/w"}})",
         "invalid type: string \"https://a.test/w\", expected a platform entry"},
        {R"({"version":"1.3.0","platforms":{"windows-x86_64":["https://a.test/w"]}})",
         "invalid length 1, expected a platform entry with 2 elements"},
        {R"({"version":"1.3.0","platforms":{"windows-x86_64":["https://a.test/w","s","x"]}})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"version":"1.3.0","pub_date":"","url":"https://a.test/x","signature":"s"})",
         "invalid value for `pub_date`: the 'year' component could not be parsed"},
        {R"({"version":"1.3.0","pub_date":"2025-05-01T12:00:00","url":"https://a.test/x","signature":"s"})",
         "invalid value for `pub_date`: the 'offset hour' component could not be parsed"},
        {R"(["1.3.0",null,null,null,"https://a.test/x"])", "invalid length 5, expected an update manifest with 6 elements"},
        {R"(["1.3.0",null,null,null,"https://a.test/x","s",1])", "invalid length 7, expected fewer elements in array"},
        {R"([5,null,null,null,"https://a.test/x"])", "invalid type: integer `5`, expected a string"},
        // The elements are read before their number is judged too large.
        {R"([5,null,null,null,"https://a.test/x","s",1])", "invalid type: integer `5`, expected a string"},
        {R"({"version":"1.3.0","platforms":{"windows-x86_64":[7,"s","x"]}})",
         "invalid type: integer `7`, expected a string representing an URL"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.manifest), c.message) << c.manifest;
}

// Accepted shapes: a six-element array with notes and a date, an array whose fourth element is the
// platforms map with two-element url and signature entries, unknown keys at both levels (Version
// is not version), and explicit nulls for optional fields.
TEST(Manifest, OtherFormsAndSkippedKeys) {
    struct Case {
        std::string manifest;
        std::string outcome;
    };
    const Case cases[] = {
        {R"(["v1.3.0","notes","2025-05-01T12:00:00Z",null,"https://a.test/x","s"])", "offered 1.3.0"},
        {R"(["1.3.0",null,null,{"windows-x86_64":["https://a.test/w","s"]},null,null])", "offered 1.3.0"},
        {R"({"version":"1.3.0","sha256":"ab","Version":7,"platforms":{"windows-x86_64":{"url":"https://a.test/w",
            "signature":"s","size":1}}})",
         "offered 1.3.0"},
        {R"({"version":"1.3.0","pub_date":null,"notes":null,"url":"https://a.test/x","signature":"s"})", "offered 1.3.0"},
        // Any scheme reads as a URL here; the download decides later.
        {R"({"version":"1.3.0","url":"ftp://a.test/x","signature":"s"})", "offered 1.3.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.manifest), c.outcome) << c.manifest;
}

// fill_endpoint_placeholders fills target, arch, current_version and bundle_type, written either
// with literal braces or with uppercase %7B and %7D escapes. Lowercase escapes are left untouched.
// A placeholder after # is still filled.
TEST(EndpointTemplate, PlaceholdersInBothSpellings) {
    auto f = facility();
    // A version with both prerelease and build parts, so its + must come out as %2B.
    f.program.running_version = *sys::read_version_text("1.3.0-beta.2+5");
    struct Case {
        std::string endpoint, url;
    };
    const Case cases[] = {
        {"https://u.test/updates/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D.json", "https://u.test/updates/windows-x86_64.json"},
        {"https://u.test/u?v={{current_version}}&k={{bundle_type}}", "https://u.test/u?v=1.3.0-beta.2%2B5&k=nsis"},
        {"https://u.test/%7B%7Bcurrent_version%7D%7D/%7B%7Bbundle_type%7D%7D", "https://u.test/1.3.0-beta.2%2B5/nsis"},
        {"https://u.test/%7b%7btarget%7d%7d", "https://u.test/%7b%7btarget%7d%7d"},
        {"https://u.test/#{{target}}", "https://u.test/#windows"},
    };
    // The endpoint is printed with any failure.
    for (const auto& c : cases) EXPECT_EQ(fill_endpoint_placeholders(c.endpoint, f), c.url) << c.endpoint;
    // Without an installer kind, bundle_type falls back to the text unknown.
    f.program.installer_kind.reset();
    EXPECT_EQ(fill_endpoint_placeholders("https://u.test/{{bundle_type}}", f), "https://u.test/unknown");
    EXPECT_EQ(encode_version_for_url("1.3.0+5"), "1.3.0%2B5");
    // Control bytes and each byte of a two-byte UTF-8 letter become uppercase %XX escapes, while
    // plain letters stay as they are.
    EXPECT_EQ(encode_version_for_url(std::string("a\x01\x7f\xc3\xa9", 5)), "a%01%7F%C3%A9");
}

}  // namespace
}  // namespace lv::updater
