/*
 * Checks the runtime helpers one at a time: UUID text, base64, a clock counted from 2001, an
 * atomic float, printf-style formatting and logging. The tests share no fixture, and most feed
 * fixed inputs and compare exact output. Logging differs: one test installs a capture in the
 * process-wide router for a scope and expects the earlier sink back afterwards, while the other
 * writes to a stderr sink directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <set>
#include <thread>

#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/Base64.h"
#include "PTTInfra/Runtime/DateTime.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Runtime/Uuid.h"

using namespace ptt;

TEST(Uuid, RandomIsVersion4CanonicalUpperCaseAndUnique) {
    // The fixed 4 is the version digit, and [89AB] are the hex digits whose top two bits are 10,
    // the standard variant. Lower-case output would fail here.
    const std::regex canonical("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto text = Uuid::random().toString();
        ASSERT_TRUE(std::regex_match(text, canonical)) << text;
        seen.insert(text);
    }
    // The set drops duplicates, so a size of 1000 means that no two of the generated texts were
    // equal.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ParsesEitherCaseAndRejectsMalformedText) {
    const auto u = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Besides the empty text, each one breaks a single rule: no hyphens, one digit short, G is not
    // a hex digit, and a plus where the last hyphen belongs.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC+0C247A3E6E5F"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}

TEST(Base64, MatchesTheStandardVectorsBothWays) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        const Bytes data(plain, plain + std::strlen(plain));
        EXPECT_EQ(base64Encode(data), encoded);
        EXPECT_EQ(base64Decode(encoded), data) << encoded;
    }
    const Bytes all = [] {
        Bytes b;
        for (int i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(i));
        return b;
    }();
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
    // The bits 11111011 11111111 split into 62, 63 and, filled up with two zero bits, 60, which
    // are '+', '/' and '8'. Two input bytes leave one '=' of padding.
    EXPECT_EQ(base64Encode(Bytes{0xFB, 0xFF}), "+/8=");
}

TEST(Base64, RejectsMalformedText) {
    // Decoding is strict: missing, short or misplaced padding, data after the padding, the
    // URL-safe '-' and a trailing line break each fail the whole text.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "=Zg=", "Zm-v", "Zm9v\n"}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
}

TEST(ReferenceDate, ConvertsAgainst2001Epoch) {
    // 978307200 is the Unix time of 2001-01-01T00:00:00Z, so converting subtracts or adds just
    // that; below, 1704067200 - 978307200 = 725760000.
    EXPECT_DOUBLE_EQ(ReferenceDate::fromUnixSeconds(978307200.0), 0.0);
    EXPECT_DOUBLE_EQ(ReferenceDate::toUnixSeconds(1.5), 978307201.5);
    // 2024-01-01T00:00:00Z
    EXPECT_DOUBLE_EQ(ReferenceDate::fromUnixSeconds(1704067200.0), 725760000.0);
    EXPECT_TRUE(std::regex_match(ReferenceDate::clockText(725846400.25), std::regex("^\\d\\d:\\d\\d:\\d\\d\\.250$")));
    // 0.9996 s rounds to 1000 ms, which has to wrap to .000: neither a cut-off .999 nor a
    // four-digit .1000 matches. The pattern leaves the hour, minute and second digits open.
    EXPECT_TRUE(std::regex_match(ReferenceDate::clockText(725846400.9996), std::regex("^\\d\\d:\\d\\d:\\d\\d\\.000$")));
}

TEST(AtomicFloat, HoldsExactBitPatterns) {
    AtomicFloat f;
    EXPECT_EQ(f.load(), 0.0f);
    for (float v : {1.0f, -0.5f, 3.4028235e38f, 1.0e-45f, -0.0f}) {
        f.store(v);
        // Bits are compared because == treats -0.0f and 0.0f as equal and would miss a lost sign.
        EXPECT_EQ(std::bit_cast<uint32_t>(f.load()), std::bit_cast<uint32_t>(v));
    }
    f.store(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(std::isnan(f.load()));
    // exchange has to hand back the old value, here the NaN, while storing 2. NaN is unequal even
    // to itself, hence isnan.
    EXPECT_TRUE(std::isnan(f.exchange(2.0f)));
    EXPECT_EQ(f.load(), 2.0f);
}

TEST(StringFormat, FormatsLikePrintf) {
    EXPECT_EQ(strf("[loc]%.6f,%.6f", 31.2304, 121.4737), "[loc]31.230400,121.473700");
    EXPECT_EQ(strf("%s-%d", "BG5ABC", 106), "BG5ABC-106");
    EXPECT_EQ(strf("%s", ""), "");
    // Long enough to show a result cut at a small fixed buffer: 5000 characters and the '!' make
    // 5001.
    const std::string longText(5000, 'x');
    EXPECT_EQ(strf("%s!", longText.c_str()).size(), 5001u);
}

TEST(Log, CapturesExactTextsFromManyThreadsAndRestoresTheSink) {
    auto before = LogRouter::sink();
    {
        ScopedLogCapture logs;
        const Logger log("com.morvane.veltrano.native", "KeepAlive");
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // t is copied because the loop changes it while earlier threads still run; log may be
            // a reference since the threads are joined before it goes out of scope.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 100; ++i) log.info("🔋 line " + std::to_string(t));
            });
        }
        // Counting has to wait for the joins; then 4 threads of 100 lines give 400 entries, 100
        // for each text.
        for (auto& th : threads) th.join();
        EXPECT_EQ(logs->entries().size(), 400u);
        EXPECT_EQ(logs->count("🔋 line 2"), 100u);
        const auto e = logs->entries().front();
        EXPECT_EQ(e.subsystem, "com.morvane.veltrano.native");
        EXPECT_EQ(e.category, "KeepAlive");
        EXPECT_EQ(e.level, LogLevel::info);
        EXPECT_EQ(logs->messages("PTTService").size(), 0u);
    }
    EXPECT_EQ(LogRouter::sink(), before);
}

TEST(Log, StderrLineStartsWithClockTime) {
    testing::internal::CaptureStderr();
    StderrLogSink sink;
    sink.write(LogEntry{"sub", "cat", LogLevel::error, "✅ 已连接", 725846400.5, {}});
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(out, std::regex("^\\d\\d:\\d\\d:\\d\\d\\.500 \\[sub:cat\\] error ✅ 已连接\n$"))) << out;
}
