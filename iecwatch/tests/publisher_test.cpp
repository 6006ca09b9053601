// The publisher on a real socket: the subscriber count of its monitor, the
// back-pressure of a subscriber that reads nothing, and link messages that
// wait for the socket and go before any data.
#include "publisher.h"

#include "captured_output.h"
#include "daemonkit/iec_contract.h"
#include "run_loop.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace
{

using namespace iecwatch;

class PublisherTest : public ::testing::Test
{
  protected:
    void SetUp() override { uloop_init(); }
    void TearDown() override { uloop_done(); }

    static bool run_until(const std::function<bool()> &condition, int timeout_ms = 10000)
    {
        return iecwatch_test::run_until(condition, timeout_ms);
    }

    // Receives one message; its topic and payload, or empty ones.
    static std::pair<std::string, std::string> receive(void *socket)
    {
        daemonkit::ZmqMessage topic, payload;
        if (zmq_msg_recv(topic.get(), socket, 0) < 0 || zmq_msg_recv(payload.get(), socket, 0) < 0)
            return {};
        return {std::string(static_cast<const char *>(zmq_msg_data(topic.get())),
                            zmq_msg_size(topic.get())),
                std::string(static_cast<const char *>(zmq_msg_data(payload.get())),
                            zmq_msg_size(payload.get()))};
    }

    testsupport::TempDir dir_;
    std::string endpoint_ = "ipc://" + dir_.file("pub.sock");
};

TEST_F(PublisherTest, SubscribersAreCountedAsTheyComeAndGo)
{
    Publisher publisher(200);
    std::string error;
    ASSERT_TRUE(publisher.bind(endpoint_, error)) << error;
    daemonkit::ZmqContext context(zmq_ctx_new());
    {
        daemonkit::ZmqSocket first(zmq_socket(context.get(), ZMQ_SUB));
        daemonkit::ZmqSocket second(zmq_socket(context.get(), ZMQ_SUB));
        ASSERT_EQ(zmq_connect(first.get(), endpoint_.c_str()), 0);
        ASSERT_EQ(zmq_connect(second.get(), endpoint_.c_str()), 0);
        EXPECT_TRUE(run_until([&] { return publisher.subscribers() == 2; }));
    }
    EXPECT_TRUE(run_until([&] { return publisher.subscribers() == 0; }));
}

std::size_t count_of(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// No subscriber for the warning time: one warning, however long it lasts;
// one line when one connects, and one warning again once it has been gone
// that long.
TEST_F(PublisherTest, OneWarningWhileNoSubscriberIsThereAndOneLineWhenOneIsBack)
{
    testsupport::CapturedStdout out;
    testsupport::CapturedStderr err;
    Publisher publisher(300);
    std::string error;
    ASSERT_TRUE(publisher.bind(endpoint_, error)) << error;
    run_until([] { return false; }, 1000);
    daemonkit::ZmqContext context(zmq_ctx_new());
    {
        daemonkit::ZmqSocket subscriber(zmq_socket(context.get(), ZMQ_SUB));
        ASSERT_EQ(zmq_connect(subscriber.get(), endpoint_.c_str()), 0);
        ASSERT_TRUE(run_until([&] { return publisher.subscribers() == 1; }));
    }
    ASSERT_TRUE(run_until([&] { return publisher.subscribers() == 0; }));
    run_until([] { return false; }, 1000);
    const std::string lines = out.take(), warnings = err.take();
    EXPECT_EQ(count_of(warnings, "warning: no subscriber has connected to " + endpoint_ +
                                     " within 0 s of the start: what is published is lost\n"),
              1u)
        << warnings;
    EXPECT_EQ(count_of(lines, "a subscriber is connected to " + endpoint_ + "\n"), 1u) << lines;
    EXPECT_EQ(count_of(warnings, "warning: no subscriber on " + endpoint_ +
                                     " for 0 s: what is published is lost\n"),
              1u)
        << warnings;
    EXPECT_EQ(count_of(warnings, "warning:"), 2u) << warnings;
}

// A subscriber that reads nothing: once its queue is full, data is refused
// (nothing lost); a link message waits and goes first when it drains.
TEST_F(PublisherTest, AFullSubscriberRefusesDataAndLinkMessagesWait)
{
    Publisher publisher;
    std::string error;
    ASSERT_TRUE(publisher.bind(endpoint_, error)) << error;
    daemonkit::ZmqContext context(zmq_ctx_new());
    daemonkit::ZmqSocket subscriber(zmq_socket(context.get(), ZMQ_SUB));
    const int small = 10;
    ASSERT_EQ(zmq_setsockopt(subscriber.get(), ZMQ_RCVHWM, &small, sizeof small), 0);
    ASSERT_EQ(zmq_setsockopt(subscriber.get(), ZMQ_SUBSCRIBE, "iec/", 4), 0);
    ASSERT_EQ(zmq_connect(subscriber.get(), endpoint_.c_str()), 0);
    ASSERT_TRUE(run_until([&] { return publisher.subscribers() == 1; }));
    // The subscription travels after the connection: probe until one comes.
    ASSERT_TRUE(run_until([&] {
        publisher.publish_data("probe");
        zmq_pollitem_t item{subscriber.get(), 0, ZMQ_POLLIN, 0};
        return zmq_poll(&item, 1, 10) == 1;
    }));
    for (zmq_pollitem_t item{subscriber.get(), 0, ZMQ_POLLIN, 0}; zmq_poll(&item, 1, 50) == 1;)
        receive(subscriber.get());

    const std::string payload(300, 'x');
    long long sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (publisher.publish_data(payload) == Offer::taken &&
           std::chrono::steady_clock::now() < end)
        sent++;
    ASSERT_EQ(publisher.publish_data(payload), Offer::full) << sent << " taken";
    EXPECT_GT(sent, 0);
    EXPECT_EQ(publisher.dropped(), 0u);
    publisher.publish_link(R"({"link": "down"})");
    EXPECT_EQ(publisher.waiting_link_messages(), 1u);

    // Drain: every data message, then the link message, then nothing more.
    // The link message goes when the publisher's retry timer finds room, so
    // the loop runs whenever the subscriber has nothing to read.
    const auto readable = [&] {
        zmq_pollitem_t item{subscriber.get(), 0, ZMQ_POLLIN, 0};
        return zmq_poll(&item, 1, 0) == 1;
    };
    long long received = 0;
    std::string last_topic;
    while (last_topic != IEC_LINK_TOPIC && run_until(readable)) {
        last_topic = receive(subscriber.get()).first;
        if (last_topic == IEC_DATA_TOPIC)
            received++;
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(last_topic, IEC_LINK_TOPIC);
    EXPECT_EQ(publisher.waiting_link_messages(), 0u);
    EXPECT_FALSE(run_until(readable, 500));
}

} // namespace
