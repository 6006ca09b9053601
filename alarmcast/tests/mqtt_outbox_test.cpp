// The outbox (bound, drop rule, order of sending and resending) and its
// file (what survives a restart, a line cut by a power loss).
#include "mqtt/outbox.h"
#include "mqtt/outbox_file.h"
#include "protection/admission.h"
#include "spool/alert_queue.h"
#include "test_support.h"

#include "daemonkit/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

std::string payload(int n)
{
    return R"({"seq":)" + std::to_string(n) + "}";
}

// Standard error of the code under test, read back as text.
class CapturedErr
{
  public:
    CapturedErr()
    {
        fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        daemonkit::console_redirect_for_test(daemonkit::Stream::err, fd_);
    }
    ~CapturedErr()
    {
        daemonkit::console_redirect_for_test(daemonkit::Stream::err, -1);
        close(fd_);
    }
    std::string text() const { return read_file(path_); }

  private:
    TempDir dir_;
    std::string path_ = dir_.file("err");
    int fd_ = -1;
};

TEST(MqttOutbox, FullOutboxDropsTheNewAlertsAndSaysSoTwice)
{
    CapturedErr err;
    Outbox outbox(3);
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(outbox.push(payload(i)), i <= 3) << i;
    EXPECT_EQ(outbox.size(), 3u);
    EXPECT_EQ(outbox.dropped(), 4u);
    EXPECT_EQ(outbox.payloads(), (std::vector<std::string>{payload(1), payload(2), payload(3)}));
    EXPECT_EQ(err.text(), "MQTT outbox full (3 alerts waiting for the broker): new alerts are not "
                          "published until there is room\n");

    OutboxEntry *first = outbox.next_unsent();
    ASSERT_TRUE(first);
    outbox.mark_sent(*first, 11, 0);
    EXPECT_EQ(outbox.acknowledge(11), Outbox::Ack::removed);
    EXPECT_TRUE(outbox.push(payload(8)));
    EXPECT_EQ(count_of(err.text(), "\n"), 2u);
    EXPECT_NE(err.text().find("MQTT outbox has room again: 4 alerts were not published\n"),
              std::string::npos);
    EXPECT_EQ(outbox.high_water(), 3u);
    EXPECT_EQ(outbox.dropped(), 4u);
}

// Sends everything unsent, in order; returns the payloads sent.
std::vector<std::string> send_all(Outbox &outbox, int &next_mid)
{
    std::vector<std::string> sent;
    while (OutboxEntry *entry = outbox.next_unsent()) {
        sent.push_back(entry->payload);
        outbox.mark_sent(*entry, next_mid++, 0);
    }
    return sent;
}

TEST(MqttOutbox, UnacknowledgedAlertsGoOutAgainInOrder)
{
    Outbox outbox(10);
    for (int i = 1; i <= 4; ++i)
        outbox.push(payload(i));
    int mid = 1;
    EXPECT_EQ(send_all(outbox, mid).size(), 4u);
    EXPECT_EQ(outbox.in_flight(), 4u);
    // The broker acknowledges the second before the first; an unknown id
    // (a repeat, or from an earlier connection) changes nothing.
    EXPECT_EQ(outbox.acknowledge(2), Outbox::Ack::removed);
    EXPECT_EQ(outbox.acknowledge(2), Outbox::Ack::unknown);
    EXPECT_EQ(outbox.acknowledge(99), Outbox::Ack::unknown);
    EXPECT_EQ(outbox.acknowledge(0), Outbox::Ack::unknown);
    outbox.push(payload(5));
    outbox.connection_lost();
    EXPECT_EQ(outbox.in_flight(), 0u);
    // Old message ids mean nothing on the new connection.
    EXPECT_EQ(outbox.acknowledge(1), Outbox::Ack::unknown);
    EXPECT_EQ(send_all(outbox, mid),
              (std::vector<std::string>{payload(1), payload(3), payload(4), payload(5)}));
    for (int m = 5; m < mid; ++m)
        EXPECT_NE(outbox.acknowledge(m), Outbox::Ack::unknown) << m;
    EXPECT_TRUE(outbox.empty());
}

TEST(MqttOutbox, PersistedEntriesAreTakenOnce)
{
    Outbox outbox(10);
    outbox.push(payload(1), true); // loaded from the file
    outbox.push(payload(2));
    outbox.push(payload(3));
    EXPECT_EQ(outbox.take_unpersisted(), (std::vector<std::string>{payload(2), payload(3)}));
    EXPECT_TRUE(outbox.take_unpersisted().empty());
    OutboxEntry *entry = outbox.next_unsent();
    outbox.mark_sent(*entry, 1, 0);
    EXPECT_EQ(outbox.acknowledge(1), Outbox::Ack::removed_persisted);
}

TEST(MqttOutboxFile, KeepsWhatWasAppendedAndSkipsACutLine)
{
    TempDir dir;
    const std::string path = dir.file("outbox");
    OutboxFile file(path);
    EXPECT_TRUE(file.load().payloads.empty()); // no file yet: empty
    EXPECT_TRUE(file.load().ok);
    ASSERT_TRUE(file.append({payload(1), payload(2)}));
    ASSERT_TRUE(file.append({payload(3)}));
    EXPECT_EQ(file.lines(), 3u);
    // A power loss cut the last append.
    write_file(path, read_file(path) + R"({"seq":4,"te)");

    OutboxFile again(path);
    const OutboxFile::Loaded loaded = again.load();
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.payloads, (std::vector<std::string>{payload(1), payload(2), payload(3)}));
    EXPECT_EQ(loaded.skipped, 1u);
    struct stat info {
    };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u); // alerts name people's numbers
}

TEST(MqttOutboxFile, RewriteReplacesAndClearEmpties)
{
    TempDir dir;
    const std::string path = dir.file("outbox");
    OutboxFile file(path);
    ASSERT_TRUE(file.append({payload(1), payload(2), payload(3)}));
    ASSERT_TRUE(file.rewrite({payload(3)}));
    EXPECT_EQ(read_file(path), payload(3) + "\n");
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"outbox"}); // no temporary left
    ASSERT_TRUE(file.clear());
    EXPECT_EQ(read_file(path), "");
    ASSERT_TRUE(file.append({payload(4)}));
    ASSERT_TRUE(file.rewrite({}));
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(MqttOutboxFile, FailuresAreReported)
{
    OutboxFile file("/nonexistent-dir/outbox");
    EXPECT_FALSE(file.append({payload(1)}));
    EXPECT_FALSE(file.rewrite({payload(1)}));
    EXPECT_TRUE(file.load().ok); // missing: an empty outbox
    TempDir dir;
    OutboxFile directory(dir.path()); // a directory cannot be read as a file
    EXPECT_FALSE(directory.load().ok);
}

// What a tap hears: the recipients whose alerts reached the queue, once per
// alert; nothing when none did.
class RecordingTap : public AlertTap
{
  public:
    void alert_handed_over(const AlertNote &note) override { notes.push_back(note); }
    std::vector<AlertNote> notes;
};

// The hand-over every path uses, without flood protection.
std::size_t admit(const AlertSink &sink, const char *recipients, AlertNote *note)
{
    return admit_alert(nullptr, GuardedAlert{}, sink, "/p", recipients, "t", note);
}

TEST(AlertHandOver, TheTapHearsOfTheRecipientsQueued)
{
    DaemonStatus status;
    AlertQueue queue(2, status); // room for two alerts of the IEC path
    RecordingTap tap;
    const AlertSink sink{queue, status, AlertOrigin::iec, &tap};
    AlertNote note;
    note.text = "t";
    // A recipient with a line break is skipped by the spool; the tap is not
    // told of it either.
    EXPECT_EQ(admit(sink, ",+111,+9\n9,,+222,+333", &note), 2u);
    ASSERT_EQ(tap.notes.size(), 1u);
    EXPECT_EQ(tap.notes[0].recipients, (std::vector<std::string>{"+111", "+222"}));
    EXPECT_FALSE(tap.notes[0].test);
    // Full: nothing queued, nothing told.
    EXPECT_EQ(admit(sink, "+444", &note), 0u);
    EXPECT_EQ(tap.notes.size(), 1u);
    // A test alert is marked; the Modbus path is never bounded.
    const AlertSink test_sink{queue, status, AlertOrigin::modbus, &tap};
    EXPECT_EQ(admit(test_sink, "+555", &note), 1u);
    const AlertSink marked{queue, status, AlertOrigin::test, &tap};
    queue.pop();
    EXPECT_EQ(admit(marked, "+666", &note), 1u);
    ASSERT_EQ(tap.notes.size(), 3u);
    EXPECT_TRUE(tap.notes[2].test);
    // Without a tap the alert is queued all the same.
    const AlertSink untapped{queue, status, AlertOrigin::modbus};
    EXPECT_EQ(admit(untapped, "+777", nullptr), 1u);
    EXPECT_EQ(queue.size(), 4u);
}

} // namespace
