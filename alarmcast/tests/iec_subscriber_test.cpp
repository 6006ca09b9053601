// The IEC subscriber's handling of received messages and frames. The
// messages are handed to a recorder in place of the rule matching, so each
// case shows exactly which information objects reach the matching.
#include "iec_subscriber.h"
#include "zmq_tsan_suppressions.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <cstdlib>
#include <string>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

struct MatchCall {
    std::string type_id;
    int address;
    int value;
    bool operator==(const MatchCall &) const = default;
};

std::ostream &operator<<(std::ostream &out, const MatchCall &call)
{
    return out << "{" << call.type_id << ", " << call.address << ", " << call.value << "}";
}

namespace
{

class Recorder final : public IecPointSink
{
  public:
    void match_iec_point(const char *type_id, int address, int value) override
    {
        calls.push_back({type_id ? type_id : "(null)", address, value});
    }
    std::vector<MatchCall> calls;
};

struct MessageCase {
    const char *name;
    const char *payload;
    std::vector<MatchCall> calls;
};

std::ostream &operator<<(std::ostream &out, const MessageCase &c)
{
    return out << c.name;
}

class HandleMessageTest : public testing::TestWithParam<MessageCase>
{
};

TEST_P(HandleMessageTest, PrintsEveryMessageAndMatchesSpontaneousObjectsInOrder)
{
    const MessageCase &c = GetParam();
    Recorder recorder;
    CaptureStdout();
    handle_iec_message("iec/data", c.payload, recorder);
    EXPECT_EQ(GetCapturedStdout(), std::string("\n[iec/data]  ") + c.payload + "\n");
    EXPECT_EQ(recorder.calls, c.calls);
}

const std::vector<MatchCall> none;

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

TEST(HandleMessage, FailedFramesPrintAsEmptyTexts)
{
    Recorder recorder;
    CaptureStdout();
    handle_iec_message(nullptr, "{}", recorder);
    handle_iec_message("iec/data", nullptr, recorder);
    EXPECT_EQ(GetCapturedStdout(), "\n[]  {}\n\n[iec/data]  \n");
    EXPECT_TRUE(recorder.calls.empty());
}

// A connected pair of inproc sockets to feed receive_text frame by frame.
class ReceiveTextTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        context_ = zmq_ctx_new();
        pull_ = zmq_socket(context_, ZMQ_PULL);
        push_ = zmq_socket(context_, ZMQ_PUSH);
        const int timeout_ms = 50;
        zmq_setsockopt(pull_, ZMQ_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
        ASSERT_EQ(zmq_bind(pull_, "inproc://frames"), 0);
        ASSERT_EQ(zmq_connect(push_, "inproc://frames"), 0);
    }
    void TearDown() override
    {
        zmq_close(push_);
        zmq_close(pull_);
        zmq_ctx_term(context_);
    }

    std::string round_trip(const std::string &frame)
    {
        zmq_send(push_, frame.data(), frame.size(), 0);
        char *text = receive_text(pull_, buffer_.data());
        if (!text)
            return "(none)";
        std::string result = text;
        free(text);
        return result;
    }

    void *context_ = nullptr;
    void *pull_ = nullptr;
    void *push_ = nullptr;
    std::vector<char> buffer_ = std::vector<char>(kFrameBufferSize);
};

TEST_F(ReceiveTextTest, FrameIsKeptUpTo102399Bytes)
{
    const std::string longest(102399, 'a');
    EXPECT_EQ(round_trip(longest), longest);
    EXPECT_EQ(round_trip(std::string(102400, 'b')), std::string(102399, 'b'));
    EXPECT_EQ(round_trip(std::string(300000, 'c')), std::string(102399, 'c'));
    EXPECT_EQ(round_trip(""), "");
}

TEST_F(ReceiveTextTest, TextEndsAtZeroByte)
{
    EXPECT_EQ(round_trip(std::string("{\"a\":1}\0tail", 12)), "{\"a\":1}");
}

TEST_F(ReceiveTextTest, FailedReceiveGivesNoText)
{
    char *text = receive_text(pull_, buffer_.data());
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(errno, EAGAIN);
}

} // namespace
