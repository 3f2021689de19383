// Canonical JSON against Python's json module, strict Base64 and Ed25519 envelope verification
// with keys made by the openssl program and signatures made by Python's cryptography.
#include "core/update/base64.h"
#include "core/update/outside_json.h"
#include "core/update/security_config.h"
#include "core/update/signed_state.h"
#include "support/temp_dir.h"
#include "support/update_test_server.h"

#include <gtest/gtest.h>

using namespace sorvana;
using core::canonical_json;
using nlohmann::json;

namespace {
// Reads one JSON document per line and writes its canonical form: sorted keys, no spaces,
// non-ASCII characters left as they are. Writing bytes to the buffer avoids the console encoding
// and newline translation, either of which would spoil a byte comparison.
const char* const PY_CANONICAL = R"PY(
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    value = json.loads(line)
    sys.stdout.buffer.write(json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8") + b"\n")
)PY";

// Signs the canonical bytes of the parsed payload, not the text of the file. The dumps arguments
// must stay equal to those of the script above, or signatures would cover a form that the other
// test does not check.
const char* const PY_SIGN = R"PY(
import base64, json, sys
from cryptography.hazmat.primitives.serialization import load_pem_private_key
key = load_pem_private_key(open(sys.argv[1], "rb").read(), password=None)
payload = json.loads(open(sys.argv[2], encoding="utf-8").read())
message = json.dumps(payload, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
print(base64.b64encode(key.sign(message)).decode("ascii"))
)PY";

// A fresh Ed25519 key pair for each object, so two signers never share a key. The private key
// stays in a file for the Python script, and only the public half is kept in memory.
struct Signer {
    test::TempDir dir;
    // Depends on dir, which must stay declared before it because members are initialised in
    // declaration order.
    std::filesystem::path key = dir / "signing.key";
    std::string public_b64;
    Signer() {
        // EXPECT is used because GoogleTest's ASSERT macros return from the function and do not
        // compile in a constructor.
        EXPECT_EQ(test::run_program("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key.string()}), 0);
        EXPECT_EQ(test::run_program("openssl", {"pkey", "-in", key.string(), "-pubout", "-outform", "DER", "-out",
                                                (dir / "pub.der").string()}),
                  0);
        const std::string der = test::read_file(dir / "pub.der");
        // The DER form of an Ed25519 public key is a fixed header followed by the 32 raw key
        // bytes, so the tail is the key that the verifier takes.
        public_b64 = core::encode_base64(der.substr(der.size() - 32));
    }
    // Python signs the payload as it reads it from `text` (any key order, any spacing).
    std::string sign(const std::string& text) {
        test::write_file(dir / "payload.json", text);
        // Python's print ends with a newline. It is stripped below because strict Base64 decoding
        // would refuse it.
        std::string sig = test::run_python(PY_SIGN, {key.string(), (dir / "payload.json").string()});
        while (!sig.empty() && (sig.back() == '\n' || sig.back() == '\r')) sig.pop_back();
        return sig;
    }
};
}  // namespace

TEST(CanonicalJson, MatchesPythonByteForByte) {
    // Each case aims at a place where serialisers differ. Python sorts keys by code point, so the
    // fullwidth letter comes before the emoji; sorting by UTF-16 units would swap them. It writes
    // 1e16 as 1e+16 and 1e-7 as 1e-07, and keeps the sign of -0.0. The integers reach both ends of
    // the signed 64-bit range and the unsigned maximum.
    const std::vector<std::string> cases = {
        R"({"b":1,"a":{"d":[3,2,1],"c":null},"A":true,"_":false})",
        R"({"z":"x","é":"café","ｚ":"fullwidth","😀":"astral","Z":"upper","":"empty key"})",
        R"({"text":"quote \" backslash \\ slash / tab \t newline \n cr \r bs \b ff \f bell \u0007 esc \u001b del \u007f nul \u0000"})",
        R"({"unicode":"Tiếng Việt — 𝄞 \u2028 \u2029 \ufeff"})",
        R"({"floats":[1.0,0.1,1e16,1e-7,-0.0,1.5e300,123456789.123,2.5,1e22,5e-324,0.30000000000000004]})",
        R"({"ints":[0,-1,9223372036854775807,-9223372036854775808,18446744073709551615,42]})",
        R"({"nested":{"y":{"b":[],"a":{}},"x":[{"k2":1,"k1":2}]}})",
        R"({"latest_version":"2.6.0","sha256":"AB","size":123,"mandatory":true,"release_notes":["Sửa lỗi"]})",
    };
    test::TempDir dir;
    std::string lines;
    for (const auto& c : cases) lines += c + "\n";
    test::write_file(dir / "cases.jsonl", lines);
    const std::string python = test::run_python(PY_CANONICAL, {(dir / "cases.jsonl").string()});
    std::string ours;
    // The newline matches the one the script adds after each document, so both outputs can be
    // compared whole.
    for (const auto& c : cases) ours += canonical_json(json::parse(c)) + "\n";
    EXPECT_EQ(ours, python);
}

TEST(CanonicalJson, NestingIsBoundedWhenReadAndWhenSerialised) {
    // Built without recursion: 100,000 levels of arrays under "a".
    json deep = json::object();
    // Points at the innermost value. Each round replaces it with an array holding one null and
    // then moves to that null, so depth grows with no recursive call.
    json* cursor = &deep["a"];
    for (int i = 0; i < 100000; ++i) {
        *cursor = json::array({nullptr});
        cursor = &(*cursor)[0];
    }
    EXPECT_THROW(core::canonical_json(deep), core::InvalidValueError);
    // 86 characters and two padding signs decode to 64 bytes, the length of an Ed25519 signature,
    // so the envelope is not refused for a malformed one.
    json envelope = {{"signature", std::string(86, 'A') + "=="}};
    envelope["payload"] = std::move(deep);  // moved: a copy would recurse
    // The depth error must reach the caller as a SignatureError, so code that handles failed
    // verification needs no second handler.
    EXPECT_THROW(core::SignatureVerifier(core::SERVER_PUBLIC_KEY_B64).verify(envelope), core::SignatureError);

    const std::string at_limit = std::string(core::MAX_OUTSIDE_JSON_DEPTH, '[') + std::string(core::MAX_OUTSIDE_JSON_DEPTH, ']');
    EXPECT_EQ(core::parse_outside_json(at_limit).dump(), at_limit);
    // One level more gives a discarded value, not an exception, so callers must test
    // is_discarded() before using the result.
    EXPECT_TRUE(core::parse_outside_json("[" + at_limit + "]").is_discarded());
    // Brackets inside strings are text, not nesting.
    EXPECT_EQ(core::json_text_depth(R"({"a":"[[[[\"[[[{{{","b":[1]})"), 2);
    EXPECT_TRUE(core::parse_outside_json(std::string(1000000, '[')).is_discarded());
}

TEST(Base64, StrictDecodingTable) {
    struct Case {
        std::string text;
        bool ok;
    };
    // One text for each value keeps the encoding unambiguous. Two characters carry 12 bits for one
    // byte, so four are left over and must be zero: Q is 16 and leaves 0000, while R is 17 and
    // leaves 0001, so "QR==" is refused. Padding must be exact and last, and whitespace is not
    // skipped.
    const std::vector<Case> cases = {
        {"", true},        {"QQ==", true},     {"QUI=", true},      {"QUJD", true},     {"QQ", false},
        {"QQ=", false},    {"QQ===", false},   {"Q===", false},     {"QR==", false},  // non-zero unused bits
        {"QU I=", false},  {"QUI=\n", false},  {"QUJD\nQUJD", false}, {"QU-_", false}, {"=QUI", false},
        {"QQ==QUJD", false},
    };
    for (const auto& c : cases) EXPECT_EQ(core::decode_base64_strict(c.text).has_value(), c.ok) << c.text;
    // The alphabets exclude each other: "-" and "_" pass only here, and "+" and "/" only in the
    // standard one.
    EXPECT_TRUE(core::decode_base64_strict("QU-_", core::Base64Alphabet::UrlSafe).has_value());
    EXPECT_FALSE(core::decode_base64_strict("QU+/", core::Base64Alphabet::UrlSafe).has_value());
    // The length is given because the first byte is zero, which would otherwise end the string at
    // once. Eleven bytes also leave an incomplete last group, so padding is covered.
    const std::string bytes = std::string("\x00\xff\x10 binary\x80", 11);
    EXPECT_EQ(core::decode_base64_strict(core::encode_base64(bytes)), bytes);
    EXPECT_EQ(core::encode_base64("ABC"), "QUJD");
}

TEST(SignatureVerifier, VerifiesCanonicalFormWhateverTheKeyOrderAndSpacing) {
    Signer signer;
    // Python signs what it parses from this spaced, unsorted text; we verify what we parse.
    const std::string text = "{ \"sha256\" : \"" + std::string(64, 'a') +
                             "\",\n \"latest_version\": \"2.6.0\", \"release_notes\": [\"Sửa lỗi 𝄞\"], \"a\": {\"z\": 1, \"b\": 2.5}}";
    const std::string sig = signer.sign(text);
    core::SignatureVerifier verifier(signer.public_b64);
    // The extra field sits beside the payload, outside the signed bytes, so it does not affect the
    // result.
    json envelope = {{"payload", json::parse(text)}, {"signature", sig}, {"issued_by", "ignored"}};
    EXPECT_EQ(verifier.verify(envelope), json::parse(text));

    // Every change of a value breaks it, the letter case of sha256 included.
    auto expect_bad = [&](json changed) {
        try {
            verifier.verify(changed);
            ADD_FAILURE() << changed.dump();
        } catch (const core::SignatureError& e) {
            EXPECT_STREQ(e.what(), "Chữ ký server không hợp lệ.");
        }
    };
    json upper = envelope;
    upper["payload"]["sha256"] = std::string(64, 'A');
    expect_bad(upper);
    json changed = envelope;
    changed["payload"]["a"]["b"] = 2.6;
    expect_bad(changed);
    json extra = envelope;
    // Adding the field breaks the signature even with the value an absent one would get, because
    // the signed bytes differ.
    extra["payload"]["mandatory"] = false;
    expect_bad(extra);
    json unpadded = envelope;
    std::string s = sig;
    while (!s.empty() && s.back() == '=') s.pop_back();
    // This and the spaced signature below still hold the right signature characters, so it is the
    // strict decoding that refuses them.
    unpadded["signature"] = s;
    expect_bad(unpadded);
    json spaced = envelope;
    spaced["signature"] = sig.substr(0, 20) + "\n" + sig.substr(20);
    expect_bad(spaced);
    json other_key = envelope;
    // A genuine signature over the same text, but made with another key, so only the key can be
    // the reason for refusal.
    other_key["signature"] = Signer().sign(text);
    expect_bad(other_key);
}

TEST(SignatureVerifier, MissingPartsAndBadKeys) {
    Signer signer;
    core::SignatureVerifier verifier(signer.public_b64);
    // Covers an absent part, a part of the wrong type and an envelope that is not an object. The
    // message differs from that of a wrong signature, so an incomplete reply can be told from a
    // forged or altered one.
    for (const json& envelope : {json::object(), json{{"payload", {{"a", 1}}}}, json{{"signature", "QQ=="}},
                                 json{{"payload", "text"}, {"signature", "QQ=="}},
                                 json{{"payload", json::object()}, {"signature", 5}}, json::array()}) {
        try {
            verifier.verify(envelope);
            ADD_FAILURE() << envelope.dump();
        } catch (const core::SignatureError& e) {
            EXPECT_STREQ(e.what(), "Phản hồi server thiếu payload hoặc chữ ký.");
        }
    }
    // A valid key is 32 bytes, 44 characters with one padding sign. "QUJD" decodes to just 3
    // bytes, appending it to a key puts data after the padding, and cutting to 43 characters
    // removes the padding.
    for (const std::string& key : std::vector<std::string>{"", "not base64", "QUJD", signer.public_b64 + "QUJD",
                                  signer.public_b64.substr(0, 43)}) {
        // The constructor itself must throw, before any envelope is seen. The braces matter: with
        // parentheses the statement would declare a variable named key.
        EXPECT_THROW(core::SignatureVerifier{key}, core::ConfigurationError) << key;
    }
}
