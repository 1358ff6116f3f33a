/*
 * Tests verify_package_signature, the chunk-fed PackageSignatureCheck and decode_base64_text,
 * using keys made once per suite by MinisignKey::make in a temporary folder. Signature files are
 * passed as base64 of their text, as the updater receives them. edit_record decodes one line's
 * binary record, alters chosen bytes and re-encodes it, so each case plants one defect. Cases
 * cover both the legacy and prehashed forms, tampering, key and algorithm mismatches, malformed
 * files, the order of text decoding, and chunked feeding measured against the one-shot answer.
 */
#include <gtest/gtest.h>

#include "tests/support/bytes.hpp"
#include "tests/support/temp_dir.hpp"
#include "updater/minisign.hpp"
#include "tests/support/minisign_keys.hpp"

namespace lv::updater {
namespace {

using namespace lv::updater::test;

using lv::test::bytes;

// The signature file text is base64-encoded here, but the key text is passed unchanged, so callers
// pass pub_text() or base64 of a key file. The result is ok or the error text, ready for table
// comparison.
std::string verify(std::string_view package, std::string_view sig_file_text, std::string_view pub_text) {
    auto r = verify_package_signature(bytes(package), base64(sig_file_text), pub_text);
    return r ? "ok" : r.error().text;
}

// Rewrites the binary record of a minisign line (line index `line`) with `edit`.
template <typename F>
std::string edit_record(const std::string& file, std::size_t line, F edit) {
    auto ls = lines(file);
    // at throws on a bad line index instead of reading past the end.
    std::string rec = unbase64(ls.at(line));
    edit(rec);
    ls[line] = base64(rec);
    return join_lines(ls);
}

// Suite fixture: key_ signs, and other_ is a second key for mismatch cases. They are static
// pointers, so they are made once in SetUpTestSuite and freed in TearDownTestSuite.
class MinisignCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new lv::test::TempDir();
        // GoogleTest reports a throw here as skipped tests: keep it and fail each test with it.
        try {
            // Each key gets its own subfolder of the shared temporary folder.
            key_ = new MinisignKey(MinisignKey::make(dir_->path() / "a"));
            other_ = new MinisignKey(MinisignKey::make(dir_->path() / "b"));
        } catch (const std::exception& e) {
            setup_failure_ = e.what();
        }
    }
    // The assertion also stops a test body from using the null key pointers left by a failed
    // setup.
    void SetUp() override { ASSERT_TRUE(setup_failure_.empty()) << setup_failure_; }
    static void TearDownTestSuite() {
        // Keys are freed before the folder that holds their files.
        delete key_;
        delete other_;
        delete dir_;
    }
    static inline lv::test::TempDir* dir_ = nullptr;
    static inline MinisignKey* key_ = nullptr;
    static inline MinisignKey* other_ = nullptr;
    static inline std::string setup_failure_;
    // The explicit length keeps the embedded zero bytes, which a plain literal would stop at.
    const std::string package_ = std::string("MZ\x90\x00 installer bytes \xff\x00 end", 28);
};

// Both forms verify with a trusted comment, and again when the file's lines end in CR LF.
TEST_F(MinisignCheck, ToolSignaturesVerifyInBothForms) {
    for (bool legacy : {true, false}) {
        auto sig = key_->sign(package_, legacy, "timestamp:1 file:setup.exe");
        EXPECT_EQ(verify(package_, sig, key_->pub_text()), "ok") << (legacy ? "legacy" : "prehashed");
        // The same signature file, its lines ended by CR LF.
        EXPECT_EQ(verify(package_, join_lines(lines(sig), "\r\n"), key_->pub_text()), "ok");
    }
    // An empty package signed in the prehashed form still verifies.
    auto empty_sig = key_->sign("", false);
    EXPECT_EQ(verify("", empty_sig, key_->pub_text()), "ok");
}

TEST_F(MinisignCheck, TamperedInputsFail) {
    const std::string failed = "The signature verification failed";
    for (bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto sig = key_->sign(package_, legacy);
        std::string changed = package_;
        // One flipped bit in the package body.
        changed[5] ^= 1;
        EXPECT_EQ(verify(changed, sig, key_->pub_text()), failed);
        // An appended byte must fail too, so the signature covers the length as well as the
        // content.
        EXPECT_EQ(verify(package_ + "x", sig, key_->pub_text()), failed);

        // The signature file claims the other form.
        auto other_form = edit_record(sig, 1, [&](std::string& rec) { rec[1] = legacy ? 'D' : 'd'; });
        // Byte 1 of the record is d for legacy and D for prehashed, so swapping it makes the check
        // hash the package the other way.
        EXPECT_EQ(verify(package_, other_form, key_->pub_text()), failed);

        // A trusted comment edited after signing.
        auto ls = lines(sig);
        // The global signature covers the trusted comment, so editing it fails even though the
        // package signature is intact.
        ls[2] += "!";
        EXPECT_EQ(verify(package_, join_lines(ls), key_->pub_text()), failed);

        // A scalar half that is not below the group order is refused, not reduced.
        auto big_s = edit_record(sig, 1, [](std::string& rec) {
            // The record is 2 algorithm bytes, 8 key id bytes and a 64-byte signature, so bytes 42
            // up to 74 are the signature's second 32-byte half, here set to all 0xff.
            for (std::size_t i = 10 + 32; i < 74; ++i) rec[i] = '\xff';
        });
        EXPECT_EQ(verify(package_, big_s, key_->pub_text()), failed);

        // A global signature flipped.
        auto bad_global = edit_record(sig, 3, [](std::string& rec) { rec[0] ^= 1; });
        // Flips a bit in the fourth line's record, the global signature.
        EXPECT_EQ(verify(package_, bad_global, key_->pub_text()), failed);
    }
}

TEST_F(MinisignCheck, KeysAndAlgorithms) {
    auto sig = key_->sign(package_, false);
    // other_'s signature carries other_'s key id, so it is refused by id with its own message.
    EXPECT_EQ(verify(package_, other_->sign(package_, false), key_->pub_text()),
              "The signature was created with a different key than the one provided");
    // The key ids decide before any verification: same key id, other key bytes.
    auto forged_key = edit_record(key_->pub(), 1, [](std::string& rec) { rec[20] ^= 1; });
    // A key record is 2 algorithm bytes, 8 key id bytes and 32 key bytes, so byte 20 lies in the
    // key while the id still matches.
    EXPECT_EQ(verify(package_, sig, base64(forged_key)), "The signature verification failed");

    // Byte 0 of the record must be E, so a lowercase e is an unknown algorithm.
    auto ed = edit_record(sig, 1, [](std::string& rec) { rec[0] = 'e'; });
    EXPECT_EQ(verify(package_, ed, key_->pub_text()), "This signature algorithm is not supported by this implementation");
    // Byte 1 must be d or D, so X is refused with the same message.
    auto eX = edit_record(sig, 1, [](std::string& rec) { rec[1] = 'X'; });
    EXPECT_EQ(verify(package_, eX, key_->pub_text()), "This signature algorithm is not supported by this implementation");

    // A key file may say either form.
    for (char second : {'D', 'd'}) {
        // A key file's form letter is not matched against the signature's: both d and D verify a
        // prehashed signature.
        auto key = edit_record(key_->pub(), 1, [&](std::string& rec) { rec[1] = second; });
        EXPECT_EQ(verify(package_, sig, base64(key)), "ok") << second;
    }
    // A key record whose first byte is not E is refused the same way as such a signature.
    auto bad_key_alg = edit_record(key_->pub(), 1, [](std::string& rec) { rec[0] = 'X'; });
    EXPECT_EQ(verify(package_, sig, base64(bad_key_alg)), "This signature algorithm is not supported by this implementation");
}

TEST_F(MinisignCheck, FileFormRefusals) {
    const std::string invalid = "Invalid encoding in minisign data";
    auto sig = key_->sign(package_, false);
    auto ls = lines(sig);
    struct Case {
        const char* name;
        std::string sig_file;
        std::string pub_file;
    };
    // Returns the signature file with one line replaced.
    auto with = [&](std::size_t i, const std::string& text) {
        auto copy = ls;
        copy[i] = text;
        return join_lines(copy);
    };
    auto pub_ls = lines(key_->pub());
    // Each case breaks one part of the file layout and must yield the encoding error, not a
    // verification failure. substr(17) drops the 17-character prefix ending in the blank. Records
    // are cut to one byte short: 73 of 74, 63 of 64 and 41 of 42.
    const Case cases[] = {
        {"no blank after the colon", with(2, "trusted comment:" + ls[2].substr(17)), key_->pub()},
        {"no fourth line", join_lines({ls[0], ls[1], ls[2]}), key_->pub()},
        {"empty signature file", "", key_->pub()},
        {"short signature record", with(1, base64(unbase64(ls[1]).substr(0, 73))), key_->pub()},
        {"short global signature", with(3, base64(unbase64(ls[3]).substr(0, 63))), key_->pub()},
        {"blank inside the record", with(1, ls[1].substr(0, 10) + " " + ls[1].substr(10)), key_->pub()},
        {"padding missing", with(3, ls[3].substr(0, ls[3].size() - 2)), key_->pub()},
        {"key file of one line", sig, pub_ls[0] + "\n"},
        {"short key record", sig, pub_ls[0] + "\n" + base64(unbase64(pub_ls[1]).substr(0, 41)) + "\n"},
    };
    // Key files here are plain text, so they are base64-encoded before the call.
    for (const auto& c : cases) EXPECT_EQ(verify(package_, c.sig_file, base64(c.pub_file)), invalid) << c.name;

    // A trusted comment may be empty, and a key file's third line is ignored.
    EXPECT_EQ(verify(package_, key_->sign(package_, true), base64(key_->pub() + "extra line\n")), "ok");
}

// verify_package_signature decodes the key text before the signature text, and a decoding error
// names the first bad byte's code and its offset.
TEST_F(MinisignCheck, TextDecodingComesFirstAndInOrder) {
    auto sig_text = base64(key_->sign(package_, false));
    // A broken key text is reported before the signature text is looked at.
    auto r = verify_package_signature(bytes(package_), "%%%%", "!bad");
    ASSERT_FALSE(r);
    // 33 is the code of '!' at offset 0 of the key text, so the broken signature text is never
    // reached.
    EXPECT_EQ(r.error().text, "Invalid symbol 33, offset 0.");
    // A trailing line feed on the signature text.
    r = verify_package_signature(bytes(package_), sig_text + "\n", key_->pub_text());
    ASSERT_FALSE(r);
    // A trailing line feed, code 10, is refused, and its offset equals the encoded text's length.
    EXPECT_EQ(r.error().text, "Invalid symbol 10, offset " + std::to_string(sig_text.size()) + ".");
    // An empty key text decodes to nothing, which is no key file.
    r = verify_package_signature(bytes(package_), sig_text, "");
    ASSERT_FALSE(r);
    // The empty key text decodes without error, so the failure is the file-layout one.
    EXPECT_EQ(r.error().text, "Invalid encoding in minisign data");
}

// The check fed chunk by chunk, as a download feeds it, answers what the whole-package check answers,
// wherever the chunks break and wherever a byte was changed.
TEST_F(MinisignCheck, StreamedCheckAnswersAsTheWholeCheck) {
    const std::string ok = "ok", failed = "The signature verification failed";
    // 10007 bytes is not a multiple of any listed chunk length except its own, so nearly every
    // chunking ends on a partial chunk.
    std::string package(10007, '\0');
    // The byte pattern is fixed, so runs are repeatable.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 131 + 7) % 251);
    // Returns a copy with bit 0x20 flipped at one position.
    auto flipped = [&](std::size_t at) {
        std::string p = package;
        p[at] ^= 0x20;
        return p;
    };
    // Chunk lengths, repeated until the package is used up.
    const std::vector<std::vector<std::size_t>> chunkings = {
        {1}, {7}, {4096}, {package.size()}, {1, 4095, 3, 1000, 2}, {5003, 5004}};

    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string sig = key_->sign(package, legacy, "file:setup.exe");
        auto edited_comment = lines(sig);
        edited_comment[2] += "!";
        struct Case {
            const char* name;
            std::string received;
            std::string sig_file;
            std::string pub_text;
            std::string result;
        };
        const Case cases[] = {
            {"good", package, sig, key_->pub_text(), ok},
            {"first byte changed", flipped(0), sig, key_->pub_text(), failed},
            {"middle byte changed", flipped(package.size() / 2), sig, key_->pub_text(), failed},
            {"last byte changed", flipped(package.size() - 1), sig, key_->pub_text(), failed},
            {"truncated by a byte", package.substr(0, package.size() - 1), sig, key_->pub_text(), failed},
            {"truncated to a chunk", package.substr(0, 4096), sig, key_->pub_text(), failed},
            {"nothing received", "", sig, key_->pub_text(), failed},
            {"a byte too many", package + "x", sig, key_->pub_text(), failed},
            {"trusted comment edited", package, join_lines(edited_comment), key_->pub_text(), failed},
            {"signed with another key", package, other_->sign(package, legacy), key_->pub_text(),
             "The signature was created with a different key than the one provided"},
            {"key text broken", package, sig, "!bad", "Invalid symbol 33, offset 0."},
            {"signature file empty", package, "", key_->pub_text(), "Invalid encoding in minisign data"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string sig_text = base64(c.sig_file);
            // The one-shot answer is checked first, as the reference the streamed answers must
            // match.
            EXPECT_EQ(verify(c.received, c.sig_file, c.pub_text), c.result);
            for (const auto& lengths : chunkings) {
                // A fresh check for each chunking, since add builds up state across calls.
                PackageSignatureCheck check(sig_text, c.pub_text);
                std::size_t at = 0;
                // Cycles through the chunk lengths and clamps the last chunk to what remains. For
                // example {1, 4095, 3, 1000, 2} yields 1, 4095, 3, 1000, 2, 1, 4095, 3 and 807,
                // which sum to 10007.
                for (std::size_t i = 0; at < c.received.size(); ++i) {
                    const std::size_t n = std::min(lengths[i % lengths.size()], c.received.size() - at);
                    check.add(bytes(std::string_view(c.received).substr(at, n)));
                    at += n;
                }
                // finish also receives the whole received package, and the next test shows it
                // judges those bytes rather than only what add saw.
                auto r = check.finish(bytes(c.received));
                EXPECT_EQ(r ? "ok" : r.error().text, c.result) << "first chunk of " << lengths.front();
            }
        }
    }
}

// Only 100 bytes are added, yet finish answers for the full package passed to it. The intact
// package verifies, and one changed at byte 3000, beyond the added part, fails.
TEST_F(MinisignCheck, StreamedCheckFedShortChecksThePackageItself) {
    // 5000 extra bytes place byte 3000 well past the 100 that are added.
    const std::string package = package_ + std::string(5000, 'p');
    std::string changed = package;
    changed[3000] ^= 1;
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string sig_text = base64(key_->sign(package, legacy));
        // Fed only its first bytes, the check does not answer from a digest of those.
        PackageSignatureCheck part(sig_text, key_->pub_text());
        part.add(bytes(std::string_view(package).substr(0, 100)));
        EXPECT_TRUE(part.finish(bytes(package)));

        PackageSignatureCheck part_of_changed(sig_text, key_->pub_text());
        part_of_changed.add(bytes(std::string_view(changed).substr(0, 100)));
        auto r = part_of_changed.finish(bytes(changed));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "The signature verification failed");
    }
}

// decode_base64_text accepts only padded text with no blanks or line feeds. It names the bad
// byte's code and offset. An = anywhere but the final pad positions is an invalid symbol. A
// missing pad is Invalid padding, and lengths 5 and 1 are refused outright.
TEST(Base64Text, Messages) {
    struct Case {
        std::string text;
        std::string result;  // the decoded text, or the failure
    };
    const Case cases[] = {
        {"", ""},
        {"aGVsbG8=", "hello"},
        {"aGVsbG8h", "hello!"},
        {"aGVsbA==", "hell"},
        {"aGVs bG8=", "Invalid symbol 32, offset 4."},
        {"aGVsbG8=\n", "Invalid symbol 10, offset 8."},
        {"aGV\nbG8=\n", "Invalid symbol 10, offset 8."},
        {"aGV\nbG8=", "Invalid symbol 10, offset 3."},
        {"aG=sbG8=", "Invalid symbol 61, offset 2."},
        {"aGVsb===", "Invalid symbol 61, offset 5."},
        {"aGVs=G8=", "Invalid symbol 61, offset 4."},
        {"aGVsbG=8", "Invalid symbol 61, offset 6."},
        {"aGVsbG8", "Invalid padding"},
        {"aGVsbG", "Invalid padding"},
        {"aGVsbG8==", "Invalid symbol 61, offset 7."},
        {"aGVsb", "Invalid input length: 5"},
        {"a", "Invalid input length: 1"},
        {"aGVsbG9=", "Invalid last symbol 57, offset 6."},
        {"aGVsbB==", "Invalid last symbol 66, offset 5."},
        {"0J/RgNC40LLQtdGC", "Привет"},
        {"/w==", "The signature /w== could not be decoded, please check if it is a valid base64 string. The "
                 "signature must be the contents of the signature file that the packaging tool generated, as a string."},
    };
    // "aGV\nbG8=\n" reports offset 8, not 3, so a trailing line feed is reported before an inner
    // one.
    for (const auto& c : cases) {
        auto r = decode_base64_text(c.text);
        EXPECT_EQ(r ? *r : r.error().text, c.result) << c.text;
    }
}

}  // namespace
}  // namespace lv::updater
