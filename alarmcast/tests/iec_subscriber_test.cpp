// The IEC subscriber's handling of received messages and frames. The
// messages are handed to a recorder in place of the rule matching, so each
// case shows exactly which information objects reach the matching.
#include "captured_output.h"
#include "iec/iec_subscriber.h"
#include "test_support.h"
#include "zmq_tsan_suppressions.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <cstdlib>
#include <string>
#include <vector>

// One call the subscriber made to the sink, flattened so that a case can be compared with ==. The
// last four fields default to exactly what Recorder writes when the publisher sent nothing for
// them, so a case can list only type, address and value. The defaulted operator== compares all
// seven fields.
struct MatchCall {
    std::string type_id;
    int address;
    int value;
    // What the publisher told beyond the three above (defaults: nothing).
    std::string station = "(none)";
    int common_address = -1;
    std::string quality = "ok"; // "invalid", "not topical", "invalid, not topical"
    std::string time = "(none)";
    bool operator==(const MatchCall &) const = default;
};

// Printing every field lets gtest show a mismatching call in full rather than as raw bytes.
std::ostream &operator<<(std::ostream &out, const MatchCall &call)
{
    return out << "{" << call.type_id << ", " << call.address << ", " << call.value << ", "
               << call.station << ", " << call.common_address << ", " << call.quality << ", "
               << call.time << "}";
}

namespace
{

// Takes the place of the rule matching: each point the subscriber hands over is kept as a
// MatchCall, in the order it arrived.
class Recorder final : public IecPointSink
{
  public:
    void match_iec_point(const IecPoint &point) override
    {
        // The two flags give four texts. Neither set gives "ok", which is the MatchCall default,
        // so a case that names no quality expects both flags false.
        const char *quality = point.invalid
                                  ? (point.not_topical ? "invalid, not topical" : "invalid")
                                  : (point.not_topical ? "not topical" : "ok");
        // Null pointers become "(null)" for the type and "(none)" for station and time, the same
        // texts as the MatchCall defaults. Copying into std::string keeps the record independent
        // of the point's storage once the call returns.
        calls.push_back({point.type_id ? point.type_id : "(null)", point.address, point.value,
                         point.station ? point.station : "(none)", point.common_address, quality,
                         point.time ? point.time : "(none)"});
    }
    // Calls in arrival order; cases compare the whole vector, so order and count both matter.
    std::vector<MatchCall> calls;
};

// One payload, its name (used as the gtest name by the generator at the end of the instantiation)
// and the calls expected, in order.
struct MessageCase {
    const char *name;
    const char *payload;
    std::vector<MatchCall> calls;
};

// Printing only the name keeps gtest's parameter output short for long payloads.
std::ostream &operator<<(std::ostream &out, const MessageCase &c)
{
    return out << c.name;
}

class HandleMessageTest : public testing::TestWithParam<MessageCase>
{
};

// Every payload, matched or not, is echoed on stdout as a blank line, "[topic]", two spaces and
// the payload itself; only the spontaneous objects reach the recorder.
TEST_P(HandleMessageTest, PrintsEveryMessageAndMatchesSpontaneousObjectsInOrder)
{
    const MessageCase &c = GetParam();
    Recorder recorder;
    DaemonStatus status;
    testsupport::CapturedStdout captured;
    handle_iec_message("iec/data", c.payload, recorder, status);
    // The expected echo is built from the same payload, so even non-JSON text such as "hello <>"
    // must appear unchanged.
    EXPECT_EQ(captured.take(), std::string("\n[iec/data]  ") + c.payload + "\n");
    EXPECT_EQ(recorder.calls, c.calls);
}

// Shared expectation for the cases where nothing may reach the matching.
const std::vector<MatchCall> none;

// What the cases pin down: objects reach the sink in array order, each carrying the ASDU's TypeId.
// Unknown members are ignored, and "CA" is not read as the common address, which stays -1. A
// numeric station or a CommonAddress of 70000 falls back to the defaults. COT must be exactly
// "SPONTANEOUS", so lower case does not match. "ioas" must be a top-level array. A missing Address
// or Value reads as 0, and the non-object entry 5 gives address 0 and value 0. Test true, or 1,
// suppresses every object.
INSTANTIATE_TEST_SUITE_P(
    Payloads, HandleMessageTest,
    testing::Values(
        MessageCase{"three_objects_in_order",
                    R"({"asdu": {"TypeId": "M_DP_NA_1", "COT": "SPONTANEOUS"}, "ioas": [)"
                    R"({"Address": 101, "Value": 2}, {"Address": 7, "Value": 1}, )"
                    R"({"Address": 5, "Value": 0}]})",
                    {{"M_DP_NA_1", 101, 2}, {"M_DP_NA_1", 7, 1}, {"M_DP_NA_1", 5, 0}}},
        MessageCase{"other_members_ignored",
                    R"({"x": 1, "asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS", "CA": 1},)"
                    R"( "ioas": [{"Address": -3, "Value": 1, "Quality": "good"}]})",
                    {{"M_SP_NA_1", -3, 1}}},
        // What a publisher tells beyond the original members.
        MessageCase{"station_and_common_address",
                    R"({"station": "rtu1", "seq": 4, "asdu": {"TypeId": "M_SP_TB_1", )"
                    R"("COT": "SPONTANEOUS", "Test": false, "CommonAddress": 7}, "ioas": [)"
                    R"({"Address": 100, "Value": 1, "Time": "2026-12-17T09:48:37.123Z", )"
                    R"("TimeInvalid": false}]})",
                    {{"M_SP_TB_1", 100, 1, "rtu1", 7, "ok", "2026-12-17T09:48:37.123Z"}}},
        MessageCase{"station_not_a_text_and_address_out_of_range",
                    R"({"station": 5, "asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS", )"
                    R"("CommonAddress": 70000}, "ioas": [{"Address": 1, "Value": 1}]})",
                    {{"M_SP_NA_1", 1, 1}}},
        MessageCase{
            "quality_per_object",
            R"({"asdu": {"TypeId": "M_DP_NA_1", "COT": "SPONTANEOUS"}, "ioas": [)"
            R"({"Address": 1, "Value": 2, "Quality": {"Invalid": true}}, )"
            R"({"Address": 2, "Value": 2, "Quality": {"NotTopical": true}}, )"
            R"({"Address": 3, "Value": 2, "Quality": {"Invalid": 1, "NotTopical": true}}, )"
            R"({"Address": 4, "Value": 2, "Quality": {"Invalid": false, "Blocked": true}}]})",
            {{"M_DP_NA_1", 1, 2, "(none)", -1, "invalid"},
             {"M_DP_NA_1", 2, 2, "(none)", -1, "not topical"},
             {"M_DP_NA_1", 3, 2, "(none)", -1, "invalid, not topical"},
             {"M_DP_NA_1", 4, 2}}},
        // Test data is never an alarm, whatever else it carries.
        MessageCase{"test_flag",
                    R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS", "Test": true}, )"
                    R"("ioas": [{"Address": 1, "Value": 1}]})",
                    none},
        MessageCase{"test_flag_as_number",
                    R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS", "Test": 1}, )"
                    R"("ioas": [{"Address": 1, "Value": 1}]})",
                    none},
        MessageCase{"test_flag_false",
                    R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS", "Test": false}, )"
                    R"("ioas": [{"Address": 1, "Value": 1}]})",
                    {{"M_SP_NA_1", 1, 1}}},
        MessageCase{"missing_address_and_value_read_as_0",
                    R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS"}, )"
                    R"("ioas": [{"Address": 100}, {"Value": 1}, 5]})",
                    {{"M_SP_NA_1", 100, 0}, {"M_SP_NA_1", 0, 1}, {"M_SP_NA_1", 0, 0}}},
        MessageCase{"lower_case_cause",
                    R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "spontaneous"}, )"
                    R"("ioas": [{"Address": 1, "Value": 1}]})",
                    none},
        MessageCase{"other_cause",
                    R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "INTERROGATED_BY_STATION"}, )"
                    R"("ioas": [{"Address": 1, "Value": 1}]})",
                    none},
        MessageCase{"empty_ioas",
                    R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS"}, "ioas": []})", none},
        MessageCase{"ioas_inside_asdu",
                    R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS", )"
                    R"("ioas": [{"Address": 1, "Value": 1}]}})",
                    none},
        // Malformed payloads are printed and dropped; none stops the thread.
        MessageCase{"empty_object", "{}", none}, MessageCase{"not_json", "hello <>", none},
        MessageCase{"cut_json", R"({"asdu": {"TypeId": "M_SP_NA_1", "CO)", none},
        MessageCase{"no_asdu", R"({"ioas": [{"Address": 1, "Value": 1}]})", none},
        MessageCase{"asdu_not_object", R"({"asdu": 5, "ioas": [{"Address": 1}]})", none},
        MessageCase{"no_cot", R"({"asdu": {"TypeId": "M_SP_NA_1"}, "ioas": [{"Address": 1}]})",
                    none},
        MessageCase{"no_type_id", R"({"asdu": {"COT": "SPONTANEOUS"}, "ioas": [{"Address": 1}]})",
                    none},
        MessageCase{"null_type_id",
                    R"({"asdu": {"TypeId": null, "COT": "SPONTANEOUS"}, "ioas": [{"Address": 1}]})",
                    none},
        MessageCase{
            "ioas_not_array",
            R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS"}, "ioas": {"Address": 1}})",
            none},
        MessageCase{"no_ioas", R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS"}})", none},
        MessageCase{"json_array", "[1, 2]", none}),
    [](const testing::TestParamInfo<MessageCase> &info) { return std::string(info.param.name); });

// Test data and points of doubtful quality are counted in the status.
TEST(HandleMessage, TestMessagesAndDoubtfulPointsAreCounted)
{
    // Three payloads. The first is a test message with no objects. The second is both a test
    // message and not spontaneous. The third is spontaneous, with object 1 invalid and object 2
    // plain.
    Recorder recorder;
    DaemonStatus status;
    testsupport::CapturedStdout captured;
    for (const char *payload :
         {R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS", "Test": true}, "ioas": []})",
          R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "INTERROGATED_BY_STATION", "Test": true},)"
          R"( "ioas": [{"Address": 1, "Value": 1}]})",
          R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS"}, "ioas": [)"
          R"({"Address": 1, "Quality": {"Invalid": true}}, {"Address": 2}]})"})
        handle_iec_message("iec/data", payload, recorder, status);
    // Output is drained and ignored; only the counters and the recorder matter here.
    captured.take();
    // Both test messages count, the second even though its cause would not be acted upon, and the
    // first even though it has no objects.
    EXPECT_EQ(status.get(StatusCounter::iec_test_messages), 2u);
    // Only object 1 of the third payload is flagged invalid.
    EXPECT_EQ(status.get(StatusCounter::iec_invalid_points), 1u);
    // Both objects of the third payload arrive, the invalid one included: doubtful quality is
    // counted, not filtered out.
    EXPECT_EQ(recorder.calls.size(), 2u);
}

// Link reports go to the link rules, never to the point rules; every
// numbered message of a station, data and link alike, is checked for gaps.
TEST(HandleMessage, LinkReportsAndSequenceNumbers)
{
    // Turns each link event into "station up" or "station down", plus the reason when there is
    // one, so the sequence of changes compares as text.
    struct LinkRecorder final : IecLinkSink {
        void link_changed(const IecLinkEvent &event, int64_t) override
        {
            events.push_back(std::string(event.station) + (event.up ? " up" : " down") +
                             (event.reason ? std::string(" ") + event.reason : ""));
        }
        std::vector<std::string> events;
    } links;
    Recorder recorder;
    DaemonStatus status;
    // Receives the per-station sequence numbers and link state that are checked after the loop.
    StationFlows flows;
    // Seq runs 1, 2, 5, 6, none, 1, 2 for rtu1. Going from 2 to 5 skips 3 and 4. The drop from 6
    // back to 1 is treated as a restart.
    const std::pair<const char *, const char *> messages[] = {
        {"iec/data", R"({"station": "rtu1", "seq": 1, "asdu": {"TypeId": "M_SP_NA_1", )"
                     R"("COT": "SPONTANEOUS"}, "ioas": [{"Address": 1, "Value": 1}]})"},
        {"iec/link", R"({"station": "rtu1", "seq": 2, "link": "down", "reason": "t1"})"},
        {"iec/link", R"({"station": "rtu1", "seq": 5, "link": "up"})"},
        // Not a link report: counted as malformed, nothing else.
        {"iec/link", R"({"station": "rtu1", "seq": 6, "link": "sideways"})"},
        {"iec/link", R"({"link": "up"})"},
        // The publisher started again: not a gap.
        {"iec/link", R"({"station": "rtu1", "seq": 1, "link": "down"})"},
        // A link report on the data topic is no data.
        {"iec/data", R"({"station": "rtu1", "seq": 2, "link": "up"})"},
    };
    testsupport::CapturedStdout captured;
    for (const auto &[topic, payload] : messages)
        handle_iec_message(topic, payload, recorder, status, &flows, &links);
    captured.take();
    // The reason "t1" is appended only to the first down; the other reports carry none.
    EXPECT_EQ(links.events, (std::vector<std::string>{"rtu1 down t1", "rtu1 up", "rtu1 down"}));
    // Only the first data message has objects to match.
    EXPECT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(status.get(StatusCounter::iec_link_reports), 3u);
    // The three malformed messages are the "sideways" report, the report without a station, and
    // the link report sent on the data topic.
    EXPECT_EQ(status.get(StatusCounter::iec_malformed), 3u);
    // One gap only: 2 to 5. The restart from 6 to 1 is not counted as a gap.
    EXPECT_EQ(status.get(StatusCounter::iec_gaps), 1u);
    const std::vector<StationFlow> seen = flows.snapshot();
    ASSERT_EQ(seen.size(), 1u);
    // The single gap from 2 to 5 missed two numbers, 3 and 4.
    EXPECT_EQ(seen[0].missed, 2u);
    EXPECT_EQ(seen[0].restarts, 1u);
    // The "up" on the data topic is not taken as a link report, so the last state is the down sent
    // with the restart.
    EXPECT_EQ(seen[0].link, "down");
}

// A null topic or payload prints as empty text inside the brackets or after the two spaces, and
// nothing reaches the matching.
TEST(HandleMessage, FailedFramesPrintAsEmptyTexts)
{
    Recorder recorder;
    testsupport::CapturedStdout captured;
    DaemonStatus status;
    handle_iec_message(nullptr, "{}", recorder, status);
    handle_iec_message("iec/data", nullptr, recorder, status);
    EXPECT_EQ(captured.take(), "\n[]  {}\n\n[iec/data]  \n");
    EXPECT_TRUE(recorder.calls.empty());
}

// A connected pair of inproc sockets to feed receive_message.
class ReceiveMessageTest : public testing::Test
{
  protected:
    // A PULL socket bound and a PUSH socket connected over inproc in one context. The ASSERTs stop
    // the test if either step fails.
    void SetUp() override
    {
        context_ = zmq_ctx_new();
        pull_ = zmq_socket(context_, ZMQ_PULL);
        push_ = zmq_socket(context_, ZMQ_PUSH);
        ASSERT_EQ(zmq_bind(pull_, "inproc://frames"), 0);
        ASSERT_EQ(zmq_connect(push_, "inproc://frames"), 0);
    }
    // Both sockets are closed before zmq_ctx_term, which blocks while any socket of the context is
    // still open.
    void TearDown() override
    {
        zmq_close(push_);
        zmq_close(pull_);
        zmq_ctx_term(context_);
    }

    // Every frame except the last is sent with ZMQ_SNDMORE, so the frames form one multipart
    // message; three frames go out with SNDMORE, SNDMORE, 0.
    void send(const std::vector<std::string> &frames)
    {
        for (std::size_t i = 0; i < frames.size(); ++i)
            zmq_send(push_, frames[i].data(), frames[i].size(),
                     i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
    }

    // Receives one message; its frames count and the texts of its first two.
    std::string receive()
    {
        IecMessage message;
        // Flags 0 makes this a blocking receive; any status other than received is reported as
        // "(failed)".
        const ReceiveStatus status = receive_message(pull_, 0, message);
        if (status != ReceiveStatus::received)
            return "(failed)";
        // A frame that was not there reads as "(none)", unlike an empty frame, which reads as "".
        auto text = [](const Text &t) { return t ? std::string(t.get()) : "(none)"; };
        // The result has the form "frames:topic|payload", for example "3:iec/data|p" for a
        // three-frame message.
        return std::to_string(message.frames) + ":" + text(message.topic) + "|" +
               text(message.payload);
    }

    // All three handles stay null until SetUp runs.
    void *context_ = nullptr;
    void *pull_ = nullptr;
    void *push_ = nullptr;
};

// 102399 bytes are kept as they are. Both 102400 and 300000 bytes are cut to 102399. The empty
// payload gives an empty text rather than "(none)".
TEST_F(ReceiveMessageTest, FrameTextIsKeptUpTo102399Bytes)
{
    const std::string longest(102399, 'a');
    for (const std::string &payload :
         {longest, std::string(102400, 'b'), std::string(300000, 'c'), std::string()}) {
        send({"iec/data", payload});
        EXPECT_EQ(receive(), "2:iec/data|" + payload.substr(0, 102399));
    }
}

TEST_F(ReceiveMessageTest, TextEndsAtZeroByte)
{
    // The 12-byte frame has a zero byte after its first 7 characters; the text stops there and
    // "tail" is dropped.
    send({"iec/data", std::string("{\"a\":1}\0tail", 12)});
    EXPECT_EQ(receive(), "2:iec/data|{\"a\":1}");
}

// Whatever the frames of one message, the next message is read from its own
// first frame: a stray frame never shifts topic and payload.
TEST_F(ReceiveMessageTest, EachMessageIsReadWhole)
{
    // Six messages queue up before any is read. Each one is read whole, so the next always starts
    // at its own first frame.
    send({"iec/data stray"});
    send({"iec/data", "{}"});
    send({"iec/data", "p", "extra"});
    send({"iec/data", "{}"});
    std::vector<std::string> ten(10, "f");
    send(ten);
    send({"iec/data", "{}"});
    // A one-frame message has no payload text but still reports its frame count.
    EXPECT_EQ(receive(), "1:iec/data stray|(none)");
    EXPECT_EQ(receive(), "2:iec/data|{}");
    // Extra frames are counted, but only the first two are kept as topic and payload.
    EXPECT_EQ(receive(), "3:iec/data|p");
    EXPECT_EQ(receive(), "2:iec/data|{}");
    // The ten "f" frames count 10, and their first two fill topic and payload.
    EXPECT_EQ(receive(), "10:f|f");
    EXPECT_EQ(receive(), "2:iec/data|{}");
}

// With ZMQ_DONTWAIT and nothing queued, the call returns would_block, not a failure.
TEST_F(ReceiveMessageTest, NothingThereWouldBlock)
{
    IecMessage message;
    EXPECT_EQ(receive_message(pull_, ZMQ_DONTWAIT, message), ReceiveStatus::would_block);
}

// Same frame pattern as EachMessageIsReadWhole: counts 1, 3 and 10 are misframed, and the three
// two-frame messages are handled.
TEST(HandleReceivedMessage, OnlyTopicAndPayloadAreHandledOthersDiscardedWithOneLine)
{
    Recorder recorder;
    DaemonStatus status;
    const char payload[] = R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS"}, )"
                           R"("ioas": [{"Address": 1, "Value": 1}]})";
    // Builds a message the way receive_message would fill it: the payload is set only when there
    // is more than one frame. reset hands the strdup copies to the Text members.
    auto message = [&](int frames) {
        IecMessage m;
        m.frames = frames;
        m.topic.reset(strdup("iec/data"));
        if (frames > 1)
            m.payload.reset(strdup(payload));
        return m;
    };
    testsupport::CapturedStdout captured;
    testsupport::CapturedStderr captured_err;
    for (const int frames : {1, 2, 3, 2, 10, 2})
        handle_received_message(message(frames), recorder, status);
    const std::string errors = captured_err.take();
    const std::string output = captured.take();
    EXPECT_EQ(recorder.calls.size(), 3u);
    // All six count as received messages, misframed or not.
    EXPECT_EQ(status.get(StatusCounter::iec_messages), 6u);
    EXPECT_EQ(status.get(StatusCounter::iec_misframed), 3u);
    for (const int frames : {1, 3, 10})
        EXPECT_NE(errors.find("\nIEC subscriber: discarded a message of " + std::to_string(frames) +
                              (frames == 1 ? " frame" : " frames") +
                              " (expected topic and payload)\n"),
                  std::string::npos)
            << errors;
    // Misframed messages are only reported on stderr; they are never echoed on stdout.
    EXPECT_EQ(count_of(output, "[iec/data]"), 3u);
}

TEST(HandleMessage, MalformedPayloadsAreCounted)
{
    Recorder recorder;
    DaemonStatus status;
    testsupport::CapturedStdout captured;
    handle_iec_message("iec/data", "no json", recorder, status);
    handle_iec_message("iec/data", R"({"asdu": {"COT": "SPONTANEOUS"}})", recorder, status);
    handle_iec_message("iec/data",
                       R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "SPONTANEOUS"}, "ioas": 5})",
                       recorder, status);
    // Another cause is not malformed: it is simply not acted upon.
    handle_iec_message("iec/data",
                       R"({"asdu": {"TypeId": "M_SP_NA_1", "COT": "PERIODIC"}, "ioas": []})",
                       recorder, status);
    captured.take();
    // The three malformed payloads are the non-JSON text, the asdu without TypeId and the ioas
    // that is not an array; the PERIODIC message is not counted.
    EXPECT_EQ(status.get(StatusCounter::iec_malformed), 3u);
}

} // namespace
