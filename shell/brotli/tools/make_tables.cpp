// Build step: writes a C++ source with the format's static dictionary and its word transforms, read
// from the build host's libbrotlicommon and checked before they are written.
//   make_tables OUT.cpp
// The dictionary is checked against the format's layout (its size, the word counts and offsets per
// length). The transforms' table is opaque in the library; each transform is recovered from what the
// library makes of probe words, and the recovered table must then reproduce the library's output for
// every dictionary word.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../dictionary.hpp"

// The library's exported functions (not in its installed headers), with the types they take.
struct LibraryDictionary {
    uint8_t size_bits_by_length[32];
    uint32_t offsets_by_length[32];
    size_t data_size;
    const uint8_t* data;
};
struct LibraryTransforms;
extern "C" {
const LibraryDictionary* BrotliGetDictionary(void);
const LibraryTransforms* BrotliGetTransforms(void);
int BrotliTransformDictionaryWord(uint8_t* dst, const uint8_t* word, int len, const LibraryTransforms* transforms,
                                  int transform_idx);
}

namespace {

namespace b = lv::shell::brotli;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "make_tables: %s\n", why.c_str());
    std::exit(1);
}

void check_dictionary(const LibraryDictionary& d) {
    if (d.data == nullptr || d.data_size != b::kDictionarySize)
        fail("the library's dictionary is not " + std::to_string(b::kDictionarySize) + " bytes");
    for (size_t length = 0; length < 32; ++length) {
        const unsigned bits = length < b::kWordCountBits.size() ? b::kWordCountBits[length] : 0;
        if (d.size_bits_by_length[length] != bits)
            fail("the library's dictionary has another word count for length " + std::to_string(length));
        if (length >= b::kMinWordLength && length <= b::kMaxWordLength &&
            d.offsets_by_length[length] != b::kWordOffsets[length])
            fail("the library's dictionary has another offset for length " + std::to_string(length));
    }
}

std::string library_transform(const std::vector<uint8_t>& word, int index) {
    uint8_t out[b::kMaxTransformedLength * 2];
    const int n = BrotliTransformDictionaryWord(out, word.data(), int(word.size()), BrotliGetTransforms(), index);
    if (n < 0 || size_t(n) > b::kMaxTransformedLength)
        fail("transform " + std::to_string(index) + " makes a word longer than expected");
    return {reinterpret_cast<const char*>(out), size_t(n)};
}

struct Recovered {
    std::string prefix, suffix;
    b::TransformKind kind;
    uint8_t count;
};

// Probe words whose bytes no prefix or suffix holds: 1..20 shows which bytes a transform drops; then
// letters show which it upper-cases.
Recovered recover(int index) {
    constexpr uint8_t kProbeLength = 20;
    std::vector<uint8_t> numbered(kProbeLength);
    for (uint8_t i = 0; i < kProbeLength; ++i) numbered[i] = i + 1;
    const std::string out = library_transform(numbered, index);
    size_t begin = 0;
    while (begin < out.size() && (uint8_t(out[begin]) < 1 || uint8_t(out[begin]) > kProbeLength)) ++begin;
    if (begin == out.size()) fail("transform " + std::to_string(index) + " keeps no byte of a 20-byte word");
    size_t end = begin + 1;
    while (end < out.size() && uint8_t(out[end]) == uint8_t(out[end - 1]) + 1) ++end;
    Recovered r{out.substr(0, begin), out.substr(end), b::TransformKind::identity, 0};
    const unsigned first_dropped = uint8_t(out[begin]) - 1, last_dropped = kProbeLength - uint8_t(out[end - 1]);
    if (first_dropped > 0 && last_dropped > 0) fail("transform " + std::to_string(index) + " drops from both ends");
    if (first_dropped > 9 || last_dropped > 9) fail("transform " + std::to_string(index) + " drops too much");
    if (first_dropped > 0) return r.kind = b::TransformKind::omit_first, r.count = uint8_t(first_dropped), r;
    if (last_dropped > 0) return r.kind = b::TransformKind::omit_last, r.count = uint8_t(last_dropped), r;

    const std::string letters = "abcdefghij";
    const std::string cased = library_transform({letters.begin(), letters.end()}, index);
    if (cased.size() != r.prefix.size() + letters.size() + r.suffix.size())
        fail("transform " + std::to_string(index) + " changes a word's length by its letters");
    const std::string middle = cased.substr(r.prefix.size(), letters.size());
    if (middle == "abcdefghij") r.kind = b::TransformKind::identity;
    else if (middle == "Abcdefghij") r.kind = b::TransformKind::uppercase_first;
    else if (middle == "ABCDEFGHIJ") r.kind = b::TransformKind::uppercase_all;
    else fail("transform " + std::to_string(index) + " changes letters in an unknown way");
    return r;
}

// The recovered table against the library, for every word of the dictionary and some words that are
// not (UTF-8 sequences cut at the word's end, words shorter than what a transform drops).
void check_transforms(const std::vector<Recovered>& table, const LibraryDictionary& d) {
    std::vector<std::vector<uint8_t>> words;
    for (size_t length = b::kMinWordLength; length <= b::kMaxWordLength; ++length)
        for (size_t i = 0; i < (size_t(1) << b::kWordCountBits[length]); ++i) {
            const uint8_t* at = d.data + b::kWordOffsets[length] + i * length;
            words.emplace_back(at, at + length);
        }
    for (auto extra : {"\xc3", "a\xc3", "\xe2\x82", "ab\xe2", "\xd0\xb6\xd0\xb6\xe2\x82\xac\xc3\xa9z", "abc", "", "x"})
        words.emplace_back(extra, extra + std::char_traits<char>::length(extra));
    for (size_t index = 0; index < table.size(); ++index) {
        const auto& r = table[index];
        const b::Transform t{r.prefix, r.kind, r.count, r.suffix};
        for (const auto& word : words) {
            uint8_t out[b::kMaxTransformedLength];
            const size_t n = b::apply_transform(t, word, out);
            if (std::string(reinterpret_cast<const char*>(out), n) != library_transform(word, int(index)))
                fail("the recovered transform " + std::to_string(index) + " differs from the library's");
        }
    }
}

std::string literal(const std::string& bytes) {
    std::string s = "std::string_view(\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            s += char(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            s += esc;
        }
    }
    return s + "\", " + std::to_string(bytes.size()) + ")";
}

const char* kind_name(b::TransformKind k) {
    switch (k) {
    case b::TransformKind::identity: return "identity";
    case b::TransformKind::omit_first: return "omit_first";
    case b::TransformKind::omit_last: return "omit_last";
    case b::TransformKind::uppercase_first: return "uppercase_first";
    case b::TransformKind::uppercase_all: return "uppercase_all";
    }
    return "identity";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: make_tables OUT.cpp");
    const LibraryDictionary* d = BrotliGetDictionary();
    if (d == nullptr) fail("the library has no dictionary");
    check_dictionary(*d);
    std::vector<Recovered> table;
    for (size_t i = 0; i < b::kTransformCount; ++i) {
        table.push_back(recover(int(i)));
        if (table.back().prefix.size() + table.back().suffix.size() + b::kMaxWordLength > b::kMaxTransformedLength)
            fail("transform " + std::to_string(i) + " has a longer prefix and suffix than expected");
    }
    check_transforms(table, *d);

    std::string src = "// Generated by make_tables from the build host's libbrotlicommon.\n"
                      "#include \"shell/brotli/dictionary.hpp\"\n\nnamespace lv::shell::brotli {\n\n"
                      "const std::array<uint8_t, kDictionarySize> kDictionary = {";
    for (size_t i = 0; i < d->data_size; ++i) {
        src += (i % 24 == 0) ? "\n" : "";
        src += std::to_string(d->data[i]) + ",";
    }
    src += "\n};\n\nconst std::array<Transform, kTransformCount> kTransforms = {{\n";
    for (const auto& r : table)
        src += "    {" + literal(r.prefix) + ", TransformKind::" + kind_name(r.kind) + ", " + std::to_string(r.count) +
               ", " + literal(r.suffix) + "},\n";
    src += "}};\n\n}  // namespace lv::shell::brotli\n";

    const std::string tmp = std::string(argv[1]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << src;
        if (!out.flush()) fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) fail(std::string("cannot write ") + argv[1]);
    return 0;
}
