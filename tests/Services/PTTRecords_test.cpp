/*
 * Tests the JSON form in which calls and text messages are stored, a few small service value types
 * and the byte layout of archived audio. The storedCall() and storedText() helpers give one valid
 * element each, and with() and without() derive variants that differ in a single key, so a failing
 * case points at that key. The variants go through two paths: fromJson(), which throws
 * RecordDecodingError on an element that does not fit, and the decode functions for whole files,
 * which keep the good elements and list a failure for each bad one. Encoding is checked key by key
 * and by round trips through serialized text.
 */
#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "PTTInfra/Services/PTTRecords.h"

using namespace ptt;
using nlohmann::json;

namespace {

// The third group must start with 4 (the version) and the fourth with 8, 9, A or B (the variant).
// Lower-case hex digits fail, because the stored form uses capitals.
bool isUpperCaseUuidV4(const std::string& s) {
    static const std::regex re("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    return std::regex_match(s, re);
}

// Comparing whole key sets catches an unexpected extra key as well as a missing one, which lookups
// of single keys would not.
std::set<std::string> keysOf(const json& j) {
    std::set<std::string> keys;
    for (const auto& item : j.items()) keys.insert(item.key());
    return keys;
}

// One element of a call-history file as the app has always stored it.
json storedCall() {
    // The times have fractions that binary floating point holds exactly (.25 and .5), so the tests
    // may compare them with EXPECT_EQ. The audio text 1dXV is Base64 for the three bytes D5 D5 D5.
    return json::parse(R"({
        "id": "6F9619FF-8B86-4011-B42D-00C04FC964FF",
        "callSign": "BG7ABC", "ssid": 7,
        "startTime": 790000000.25, "endTime": 790000003.5,
        "isSelf": false, "groupId": 12,
        "audioData": "1dXV", "codec": "opus", "transcription": "你好"
    })");
}

json storedText() {
    return json::parse(R"({
        "id": "0E4B3F7A-1C2D-4E5F-8A9B-0C1D2E3F4A5B",
        "sender": "BH4XYZ", "ssid": 2, "content": "73!",
        "timestamp": 790000000.125, "isSelf": true, "groupId": 3
    })");
}

// Takes the element by value, so the caller's copy stays whole.
json without(json j, const char* key) {
    j.erase(key);
    return j;
}

// Replaces the key or adds it if absent. Passing nullptr stores a JSON null, which is a different
// case from the missing key that without() produces.
json with(json j, const char* key, json value) {
    j[key] = std::move(value);
    return j;
}

}  // namespace

// ---- CallRecord --------------------------------------------------------------

TEST(CallRecord, EncodesTheStoredForm) {
    // Four bytes make the Base64 padding visible: 01 02 03 fills one group, AQID, and the lone FF
    // becomes /w==.
    CallRecord r("BG7ABC", 7, 0.0, 1.0, true, {0x01, 0x02, 0x03, 0xFF}, 12, AudioCodec::g711);
    const json j = r.toJson();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(keysOf(j), (std::set<std::string>{"id", "callSign", "ssid", "startTime", "endTime", "isSelf", "groupId",
                                                "audioData", "codec"}));
    EXPECT_TRUE(isUpperCaseUuidV4(j["id"].get<std::string>())) << j["id"];
    EXPECT_EQ(j["callSign"], "BG7ABC");
    EXPECT_EQ(j["ssid"], 7);
    EXPECT_TRUE(j["startTime"].is_number());
    // nlohmann::json compares numbers by value across integer and floating types, so this holds
    // even when the time is stored as 0.0.
    EXPECT_EQ(j["startTime"], 0);  // 2001-01-01 00:00:00 UTC
    EXPECT_EQ(j["endTime"], 1);    // one second later
    EXPECT_EQ(j["isSelf"], true);
    EXPECT_EQ(j["groupId"], 12);
    EXPECT_EQ(j["audioData"], "AQID/w==");
    EXPECT_EQ(j["codec"], "g711");

    // Only a present transcription has a key.
    r.setTranscription("CQ CQ");
    EXPECT_EQ(r.toJson()["transcription"], "CQ CQ");
    r.setTranscription(std::nullopt);
    EXPECT_FALSE(r.toJson().contains("transcription"));

    EXPECT_EQ(CallRecord("A", 1, 0, 0, false, {}, 0).toJson()["audioData"], "");
}

TEST(CallRecord, DecodesStoredElements) {
    const CallRecord r = CallRecord::fromJson(storedCall());
    EXPECT_EQ(r.id(), "6F9619FF-8B86-4011-B42D-00C04FC964FF");  // kept, not renewed
    EXPECT_EQ(r.callSign(), "BG7ABC");
    EXPECT_EQ(r.ssid(), 7);
    EXPECT_EQ(r.startTime(), 790000000.25);
    EXPECT_EQ(r.endTime(), 790000003.5);
    // The duration is the end minus the start: 790000003.5 - 790000000.25 = 3.25.
    EXPECT_DOUBLE_EQ(r.duration(), 3.25);
    EXPECT_FALSE(r.isSelf());
    EXPECT_EQ(r.groupId(), 12);
    EXPECT_EQ(r.audioData(), (Bytes{0xD5, 0xD5, 0xD5}));
    EXPECT_EQ(r.codec(), AudioCodec::opus);
    // Comparing an optional with a string also checks presence, since an empty optional equals no
    // string.
    EXPECT_EQ(r.transcription(), "你好");

    struct Case {
        const char* name;
        json stored;
        AudioCodec codec;
        std::optional<std::string> transcription;
    };
    // Only codec and transcription may be absent or null. A codec that is absent or null reads as
    // g711, and such a transcription as no value.
    const Case cases[] = {
        {"no codec: from before Opus", without(storedCall(), "codec"), AudioCodec::g711, "你好"},
        {"null codec", with(storedCall(), "codec", nullptr), AudioCodec::g711, "你好"},
        {"no transcription", without(storedCall(), "transcription"), AudioCodec::opus, std::nullopt},
        {"null transcription", with(storedCall(), "transcription", nullptr), AudioCodec::opus, std::nullopt},
        {"other keys are ignored", with(storedCall(), "future", json{{"x", 1}}), AudioCodec::opus, "你好"},
    };
    for (const auto& c : cases) {
        const CallRecord d = CallRecord::fromJson(c.stored);
        EXPECT_EQ(d.codec(), c.codec) << c.name;
        EXPECT_EQ(d.transcription(), c.transcription) << c.name;
    }

    // Whole numbers written with a fraction still read; integer dates too.
    const CallRecord loose = CallRecord::fromJson(with(with(storedCall(), "ssid", 7.0), "startTime", 5));
    // A fraction of zero is what makes 7.0 acceptable here; the next test expects 7.5 to be
    // refused for the same key.
    EXPECT_EQ(loose.ssid(), 7);
    EXPECT_EQ(loose.startTime(), 5.0);
}

TEST(CallRecord, RejectsElementsThatDoNotFit) {
    struct Case {
        const char* name;
        json stored;
        const char* key;  // named in the error
    };
    std::vector<Case> cases;
    // Codec and transcription are left out of this list because their absence or null is valid.
    for (const char* key : {"id", "callSign", "ssid", "startTime", "endTime", "isSelf", "groupId", "audioData"}) {
        cases.push_back({"missing", without(storedCall(), key), key});
        cases.push_back({"null", with(storedCall(), key, nullptr), key});
    }
    // A list of pairs rather than a map, since one key appears with several bad values. For ssid,
    // 9223372036854775808 is one more than the largest signed 64-bit integer, and 1e19 is a whole
    // number beyond that range held as a double.
    const std::pair<const char*, json> wrong[] = {
        {"id", 5},
        {"callSign", json::array()},
        {"ssid", "7"},
        {"ssid", 7.5},
        {"ssid", 9223372036854775808ull},
        {"ssid", 1e19},
        {"groupId", true},
        {"startTime", "790000000"},
        {"startTime", std::numeric_limits<double>::infinity()},
        {"endTime", json::object()},
        {"isSelf", 1},
        {"audioData", 5},
        {"audioData", "1dX"},     // not a multiple of four
        {"audioData", "1dXV\n"},  // no line breaks
        {"audioData", "1d=V"},    // misplaced padding
        {"codec", "mp3"},
        {"codec", "OPUS"},
        {"codec", 8},
        {"transcription", 3},
    };
    for (const auto& [key, value] : wrong) cases.push_back({"wrong value", with(storedCall(), key, value), key});

    for (const auto& c : cases) {
        // A try block instead of EXPECT_THROW, because the message is examined too. An exception
        // of another type, such as one from the JSON library, is not caught here and fails the
        // test.
        try {
            CallRecord::fromJson(c.stored);
            // The JSON library prints a non-finite number as null, so the infinity case would show
            // up as null in this output.
            ADD_FAILURE() << c.name << " " << c.key << " decoded: " << c.stored.dump();
        } catch (const RecordDecodingError& e) {
            // The key is searched together with its quotes; a bare id would also be found inside
            // ssid.
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.key + "\""), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
    for (const json& notAnObject : {json(nullptr), json(5), json::array(), json("x")}) {
        EXPECT_THROW(CallRecord::fromJson(notAnObject), RecordDecodingError) << notAnObject.dump();
    }
}

TEST(CallRecord, OneBadElementDoesNotTakeItsNeighbours) {
    // Elements 0, 2 and 4 are good, 1 and 3 are bad. Records close up, so records[1] is element 2
    // of the file, while failure texts keep the position in the file.
    const json file = json::array({storedCall(), with(storedCall(), "codec", "mp3"), without(storedCall(), "codec"), 42,
                                   with(storedCall(), "id", "SECOND")});

    const auto decoded = decodeCallRecords(file);
    ASSERT_EQ(decoded.records.size(), 3u);
    EXPECT_EQ(decoded.records[0].codec(), AudioCodec::opus);
    EXPECT_EQ(decoded.records[1].codec(), AudioCodec::g711);
    EXPECT_EQ(decoded.records[2].id(), "SECOND");
    ASSERT_EQ(decoded.failures.size(), 2u);
    // Calling rfind with position 0 can match only at the start, so this is a prefix test that
    // leaves the rest of the message free.
    EXPECT_EQ(decoded.failures[0].rfind("element 1: key \"codec\"", 0), 0u) << decoded.failures[0];
    EXPECT_EQ(decoded.failures[1].rfind("element 3: ", 0), 0u) << decoded.failures[1];

    // Read strictly as one array, the file fails as a whole.
    EXPECT_THROW(file.get<std::vector<CallRecord>>(), RecordDecodingError);
    // A file that is not an array is reported as one failure instead of an exception.
    EXPECT_EQ(decodeCallRecords(json::object()).failures.size(), 1u);
}

TEST(CallRecord, RoundTripsThroughTheFileText) {
    // Read as frames: 03 00 announces FC FF FE, then 01 00 announces 7F.
    Bytes opusForm{0x03, 0x00, 0xFC, 0xFF, 0xFE, 0x01, 0x00, 0x7F};  // two frames, lengths little-endian
    // The values sit at awkward edges: negative times and group, an end before its start (-6.25 -
    // -5.5 = -0.75), quotes and a line break in the text. The last group number is 2^53 + 1, which
    // a double cannot hold, so it survives only if integers are never routed through floating
    // point.
    std::vector<CallRecord> records{
        CallRecord("BG7ABC", 7, 790000000.123456, 790000001.987654, true, opusForm, 12, AudioCodec::opus),
        CallRecord("", 0, -5.5, -6.25, false, {}, -1, AudioCodec::g711, "带标点的文字，\"引号\"\n"),
        CallRecord("BH4XYZ", 200, 1e9, 1e9 + 0.001, false, Bytes(1000, 0xD5), 9007199254740993LL),
    };
    // Going through text, not just json objects, puts number formatting and string escaping under
    // test as well.
    const std::string text = json(records).dump();
    const auto back = json::parse(text).get<std::vector<CallRecord>>();
    EXPECT_EQ(back, records);
    EXPECT_LT(back[1].duration(), 0);
}

// Both records get the same arguments, so a difference can come only from the generated id.
TEST(CallRecord, NewRecordsGetDistinctIds) {
    const CallRecord a("A", 1, 0, 1, true, {}, 0);
    const CallRecord b("A", 1, 0, 1, true, {}, 0);
    EXPECT_NE(a.id(), b.id());
    EXPECT_TRUE(isUpperCaseUuidV4(a.id()));
    EXPECT_TRUE(isUpperCaseUuidV4(b.id()));
}

// ---- TextMessage -------------------------------------------------------------

TEST(TextMessage, StoredFormAndRoundTrip) {
    const TextMessage m("ABC", 7, "你好 73", 1.0, true, 3);
    EXPECT_EQ(m.displayName(), "ABC-7");
    EXPECT_TRUE(isUpperCaseUuidV4(m.id()));
    EXPECT_NE(m.id(), TextMessage("ABC", 7, "你好 73", 1.0, true, 3).id());

    const json j = m.toJson();
    EXPECT_EQ(keysOf(j), (std::set<std::string>{"id", "sender", "ssid", "content", "timestamp", "isSelf", "groupId"}));
    EXPECT_EQ(j["sender"], "ABC");
    EXPECT_EQ(j["ssid"], 7);
    EXPECT_EQ(j["content"], "你好 73");
    EXPECT_EQ(j["timestamp"], 1);
    EXPECT_EQ(j["isSelf"], true);
    EXPECT_EQ(j["groupId"], 3);
    EXPECT_EQ(TextMessage::fromJson(json::parse(j.dump())), m);

    const TextMessage stored = TextMessage::fromJson(with(storedText(), "extra", 1));
    EXPECT_EQ(stored.id(), "0E4B3F7A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(stored.displayName(), "BH4XYZ-2");
    EXPECT_EQ(stored.timestamp(), 790000000.125);
}

TEST(TextMessage, RejectsElementsThatDoNotFitWithoutLosingNeighbours) {
    // All seven keys are required here, with no optional ones as in CallRecord. Missing and null
    // give 14 bad elements, and the three wrong types below bring them to 17.
    std::vector<json> bad;
    for (const char* key : {"id", "sender", "ssid", "content", "timestamp", "isSelf", "groupId"}) {
        bad.push_back(without(storedText(), key));
        bad.push_back(with(storedText(), key, nullptr));
    }
    bad.push_back(with(storedText(), "content", 5));
    bad.push_back(with(storedText(), "isSelf", "true"));
    bad.push_back(with(storedText(), "timestamp", "now"));
    for (const auto& b : bad) EXPECT_THROW(TextMessage::fromJson(b), RecordDecodingError) << b.dump();

    // The good elements stand first and last with the 17 bad ones between, so decoding must carry
    // on past a long run of failures to find the second record.
    json file = json::array({storedText()});
    for (const auto& b : bad) file.push_back(b);
    file.push_back(storedText());
    const auto decoded = decodeTextMessages(file);
    EXPECT_EQ(decoded.records.size(), 2u);
    EXPECT_EQ(decoded.failures.size(), bad.size());
}

// ---- service values ----------------------------------------------------------

TEST(PTTServiceValues, StateEquality) {
    // Both the kind of state and the speaker count in a comparison.
    EXPECT_EQ(PTTServiceState::connected(), PTTServiceState::connected());
    EXPECT_EQ(PTTServiceState::receiving("A-1"), PTTServiceState::receiving("A-1"));
    EXPECT_NE(PTTServiceState::receiving("A-1"), PTTServiceState::receiving("B-1"));
    EXPECT_NE(PTTServiceState::receiving(""), PTTServiceState::connected());
    EXPECT_NE(PTTServiceState::talking(), PTTServiceState::connecting());
    EXPECT_EQ(PTTServiceState::receiving("DMR:1234567").speaker(), "DMR:1234567");
}

TEST(PTTServiceValues, ErrorDescriptions) {
    const std::pair<PTTServiceError, std::string> cases[] = {
        {PTTServiceError::networkError("timeout"), "网络错误: timeout"},
        {PTTServiceError::notConnected(), "未连接到服务器"},
        {PTTServiceError::channelBusy(), "频道繁忙，请稍后再试"},
        {PTTServiceError::audioSetupFailed(), "音频设置失败"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), text);
        // Converted to std::string so that the characters are compared, not the pointers.
        EXPECT_EQ(std::string(error.what()), text);
    }
}

TEST(PTTServiceValues, LossRate) {
    // The rate is the third value over the sum of the first and third: 10 / (90 + 10) = 0.1. The
    // second value takes no part, as 4 / (0 + 4) = 1.0 below shows.
    EXPECT_DOUBLE_EQ((PTTStats{90, 0, 10, 0, 0}.lossRate()), 0.1);
    // With nothing counted the result is 0, not the NaN of a division of zero by zero.
    EXPECT_EQ((PTTStats{}.lossRate()), 0.0);
    EXPECT_EQ((PTTStats{0, 5, 4, 0, 0}.lossRate()), 1.0);
    // Added as 64-bit integers the two maxima would wrap to 2^64 - 2 and give a rate of about 1
    // instead of one half.
    EXPECT_EQ((PTTStats{UINT64_MAX, 0, UINT64_MAX, 0, 0}.lossRate()), 0.5);  // no overflow of the sum
}

// Frames archived one by one read back as the same frames; a damaged tail
// (zero or overrunning length) ends the reading without touching what came
// before it.
TEST(ArchivedAudio, OpusFramesCarryTheirLengthAndReadBackWhole) {
    const Bytes small{1, 2, 3};
    const Bytes large(300, 0xAB);  // the length needs both bytes
    Bytes archive;
    appendArchivedFrame(archive, AudioCodec::opus, small);
    appendArchivedFrame(archive, AudioCodec::opus, large);
    ASSERT_EQ(archive.size(), 2 + 3 + 2 + 300u);
    EXPECT_EQ(archive[0], 3);
    EXPECT_EQ(archive[1], 0);
    // The second frame's length starts at index 5, after two length bytes and three of data. 300
    // is 0x012C, so the low byte 0x2C comes first and then 0x01.
    EXPECT_EQ(archive[5], 300 & 0xFF);
    EXPECT_EQ(archive[6], 300 >> 8);

    struct Case {
        const char* name;
        Bytes tail;
    };
    // Each tail stops the reader differently: a length of 0, a length of 10 with only two bytes
    // left, and a single byte where a length needs two.
    const Case cases[] = {{"clean", {}}, {"zero length", {0, 0, 9}}, {"overrun", {10, 0, 1, 2}}, {"one byte", {7}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = archive;
        damaged.insert(damaged.end(), c.tail.begin(), c.tail.end());
        const auto frames = archivedOpusFrames(damaged);
        // ASSERT rather than EXPECT, because the lines below index into the frames.
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(Bytes(frames[0].begin(), frames[0].end()), small);
        EXPECT_EQ(Bytes(frames[1].begin(), frames[1].end()), large);
    }

    // G.711 data is appended without lengths, giving 6 bytes where the Opus form would take 10, so
    // the boundaries between the appended pieces are not stored.
    Bytes g711;
    appendArchivedFrame(g711, AudioCodec::g711, small);
    appendArchivedFrame(g711, AudioCodec::g711, small);
    EXPECT_EQ(g711, (Bytes{1, 2, 3, 1, 2, 3}));
}
