/*
 * Runs the MQTT uplink on its own thread. Alerts handed over by other threads go into an outbox.
 * The thread connects to the broker, publishes the oldest unsent alerts at QoS 1 and has them
 * removed when the broker acknowledges them. mutex_ guards the counters, the outbox and the stop
 * fields shared with other threads. The session handle, the retry timing and the end-of-session
 * fields are used by the thread's loop and by the library callbacks that its loop calls trigger.
 * An eventfd wakes the thread's poll when an alert arrives or a stop is asked for. With an outbox
 * path, persist mirrors the outbox into a file, and stop saves whatever is left for the next
 * start.
 */
#include "mqtt/mqtt_uplink.h"

#include "timestamp.h"

#include "daemonkit/console.h"
#include "daemonkit/threads.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>

using daemonkit::console_print;
using daemonkit::Stream;

namespace
{

// Indexed by MqttLinkState; the static_assert keeps the table's length equal to the enum's count.
constexpr const char *kStateNames[] = {"off", "connecting", "connected", "down"};
static_assert(sizeof kStateNames / sizeof kStateNames[0] ==
              static_cast<std::size_t>(MqttLinkState::count));

// An idle connection still runs the library's housekeeping (pings) this
// often.
constexpr int kHousekeepingMs = 1000;
// At a clean stop, how long the "offline" status may take to go out.
constexpr int64_t kGoodbyeMs = 500;

std::string library_failure(int code)
{
    // MOSQ_ERR_ERRNO means the reason is in errno, so errno is read here, before any other call
    // can change it.
    if (code == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(code);
}

} // namespace

const char *mqtt_link_state_name(MqttLinkState state)
{
    return kStateNames[static_cast<int>(state)];
}

void MqttUplink::MosquittoDeleter::operator()(mosquitto *handle) const
{
    mosquitto_destroy(handle);
}

// The eventfd starts at zero and never blocks, so wake and take_wake return at once. The outbox
// file object is made here, but its content is only loaded in start.
MqttUplink::MqttUplink(const MqttSettings &settings)
    : settings_(settings), alert_topic_(settings.alert_topic()),
      status_topic_(settings.status_topic()), identity_{settings.client_id, make_run_id()},
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), outbox_(settings.outbox_limit)
{
    counters_.outbox_limit = settings.outbox_limit;
    if (!settings.outbox_path.empty())
        file_ = std::make_unique<OutboxFile>(settings.outbox_path);
}

MqttUplink::~MqttUplink()
{
    // With the current time as deadline, the thread ends at its next pass, and stop waits at most
    // kGoodbyeMs before saving the outbox.
    if (thread_.joinable())
        stop(monotonic_ms());
    if (library_ready_)
        mosquitto_lib_cleanup();
}

void MqttUplink::set_status_source(StatusSource source)
{
    status_source_ = std::move(source);
}

bool MqttUplink::start()
{
    if (!library_ready_)
        library_ready_ = mosquitto_lib_init() == MOSQ_ERR_SUCCESS;
    if (file_) {
        // When both locks are held, file_mutex_ is taken before mutex_, here and in persist alike.
        std::lock_guard file_lock(file_mutex_);
        OutboxFile::Loaded loaded = file_->load();
        if (!loaded.ok)
            console_print(Stream::err, "MQTT outbox file %s cannot be read: %s\n",
                          file_->path().c_str(), std::strerror(errno));
        if (loaded.skipped > 0)
            console_print(Stream::err, "MQTT outbox file %s: %zu damaged lines skipped\n",
                          file_->path().c_str(), loaded.skipped);
        std::lock_guard lock(mutex_);
        for (std::string &payload : loaded.payloads)
            outbox_.push(std::move(payload), true);
        if (!loaded.payloads.empty())
            console_print(Stream::out, "\nMQTT outbox: %zu alert%s of an earlier run to publish\n",
                          outbox_.size(), daemonkit::plural(outbox_.size()));
    }
    {
        std::lock_guard lock(mutex_);
        // Set before the thread starts, so status reports connecting at once.
        counters_.state = MqttLinkState::connecting;
    }
    if (!daemonkit::start_thread(thread_, [this] { run(); })) {
        console_print(Stream::err, "MQTT uplink thread could not be started: %s\n",
                      std::strerror(errno));
        std::lock_guard lock(mutex_);
        counters_.state = MqttLinkState::off;
        stopping_ = true;
        return false;
    }
    return true;
}

void MqttUplink::alert_handed_over(const AlertNote &note)
{
    // Formatted before the lock; the number is set under it, so that the
    // outbox is in the order of the numbers.
    const std::string body = alert_payload_body(note, identity_);
    bool wake_now = false;
    {
        std::lock_guard lock(mutex_);
        ++counters_.alerts;
        outbox_.push(with_seq(next_seq_++, body));
        // Only the first alert since the thread last took a wake-up writes to the eventfd; later
        // alerts see wake_pending_ and skip the system call.
        wake_now = !wake_pending_;
        wake_pending_ = true;
    }
    if (wake_now)
        wake();
}

void MqttUplink::wake()
{
    const uint64_t one = 1;
    if (write(wake_fd_.get(), &one, sizeof one) < 0) {
        // Counter full: a wake-up is pending already.
    }
}

void MqttUplink::take_wake()
{
    uint64_t ignored;
    if (read(wake_fd_.get(), &ignored, sizeof ignored) < 0) {
        // Nothing pending.
    }
    std::lock_guard lock(mutex_);
    // Clearing the flag lets the next alert write to the eventfd again.
    wake_pending_ = false;
}

MqttStatus MqttUplink::status() const
{
    std::lock_guard lock(mutex_);
    // Copied under the lock with the outbox figures filled in, so callers on other threads see one
    // consistent snapshot.
    MqttStatus copy = counters_;
    copy.dropped = outbox_.dropped();
    copy.outbox_length = outbox_.size();
    copy.outbox_high_water = outbox_.high_water();
    return copy;
}

// A cause of its own per kind; the text itself for failures that have none.
std::string cause_key(const ConnectFailure &failure)
{
    // failed compares these keys to report once per cause. Two untrusted-certificate failures with
    // different log lines share "cause 3", while failures of kind other are compared by their
    // whole text.
    if (failure.cause == ConnectCause::other)
        return failure.text;
    return "cause " + std::to_string(static_cast<int>(failure.cause));
}

MqttLinkState MqttUplink::link_state()
{
    std::lock_guard lock(mutex_);
    return counters_.state;
}

ConnectFailure MqttUplink::describe(ConnectStage stage, int code, int refusal_code) const
{
    const ConnectSetup setup{.tls = settings_.tls,
                             .ca_file = settings_.ca_file,
                             .ca_dir = kSystemCaDir,
                             .host = settings_.host,
                             .port = settings_.port};
    // At a refusal, the code is the broker's return code; otherwise it is a library error code.
    const std::string text =
        stage == ConnectStage::refused ? mosquitto_connack_string(code) : library_failure(code);
    // library_error_ is the last error log line seen since open_session cleared it.
    return describe_connect_failure(setup, stage, text, refusal_code, library_error_);
}

void MqttUplink::end_session(const ConnectFailure &failure)
{
    // This only records the end. serve_session closes the session after the library calls return,
    // so a callback never destroys the handle it runs in.
    session_ended_ = true;
    end_reason_ = failure.text;
    end_key_ = cause_key(failure);
}

void MqttUplink::failed(const std::string &reason, const std::string &key)
{
    ++failures_;
    {
        std::lock_guard lock(mutex_);
        counters_.last_error = reason;
        counters_.last_error_ms = now_ms();
    }
    // Once per run of failures, and again only when the cause changes.
    const std::string &cause = key.empty() ? reason : key;
    // Repeated failures of the same cause are counted but printed once. on_connect clears
    // reported_failure_, so the next run of failures prints again.
    if (cause == reported_failure_)
        return;
    reported_failure_ = cause;
    console_print(Stream::err, "MQTT broker %s:%d: %s; retrying with a delay up to %lld s\n",
                  settings_.host.c_str(), settings_.port, reason.c_str(),
                  static_cast<long long>(kMaxRetryMs / 1000));
}

void MqttUplink::open_session(int64_t now)
{
    session_ended_ = false;
    library_error_.clear();
    end_key_.clear();
    connect_started_ms_ = now;
    // Asks for a clean session and passes this as user data, which the static callbacks cast back.
    session_.reset(mosquitto_new(settings_.client_id.c_str(), true, this));
    if (!session_) {
        failed("cannot create a client: " + library_failure(MOSQ_ERR_ERRNO), {});
        close_session({}, now);
        return;
    }
    mosquitto *handle = session_.get();
    mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(handle, on_connect);
    mosquitto_disconnect_callback_set(handle, on_disconnect);
    mosquitto_publish_callback_set(handle, on_publish);
    mosquitto_log_callback_set(handle, on_log);
    mosquitto_max_inflight_messages_set(handle, kWindow);
    if (!settings_.username.empty())
        mosquitto_username_pw_set(handle, settings_.username.c_str(),
                                  settings_.password.empty() ? nullptr
                                                             : settings_.password.c_str());
    // The will is an offline status, retained at QoS 1, so the broker publishes it if the link
    // dies without a goodbye.
    const std::string will = status_payload(false, identity_, now_ms(), {});
    mosquitto_will_set(handle, status_topic_.c_str(), static_cast<int>(will.size()), will.data(), 1,
                       true);
    int code = MOSQ_ERR_SUCCESS;
    ConnectStage stage = ConnectStage::setup;
    if (settings_.tls) {
        const auto or_null = [](const std::string &text) {
            return text.empty() ? nullptr : text.c_str();
        };
        // Without a ca_file, the system directory is passed as the CA path, the same one that
        // describe names in its text.
        code = mosquitto_tls_set(
            handle, or_null(settings_.ca_file), settings_.ca_file.empty() ? kSystemCaDir : nullptr,
            or_null(settings_.cert_file), or_null(settings_.key_file), nullptr);
    }
    // The state becomes connecting only once TLS setup succeeded. on_disconnect, serve_session and
    // check_timeouts use this state to tell an early close from a lost link.
    if (code == MOSQ_ERR_SUCCESS) {
        std::lock_guard lock(mutex_);
        counters_.state = MqttLinkState::connecting;
    }
    if (code == MOSQ_ERR_SUCCESS) {
        stage = ConnectStage::connect;
        code = mosquitto_connect(handle, settings_.host.c_str(), settings_.port,
                                 settings_.keepalive_s);
    }
    if (code != MOSQ_ERR_SUCCESS) {
        const ConnectFailure failure = describe(stage, code);
        // The close uses a fresh time, because the connect call may have taken a while.
        close_session(failure.text, monotonic_ms(), cause_key(failure));
    }
}

void MqttUplink::close_session(const std::string &reason, int64_t now, const std::string &key)
{
    session_.reset();
    session_ended_ = false;
    // No status is due without a session.
    next_status_ms_ = INT64_MAX;
    {
        std::lock_guard lock(mutex_);
        outbox_.connection_lost();
        counters_.state = MqttLinkState::down;
    }
    if (!reason.empty())
        failed(reason, key);
    // The delay doubles after each close, up to kMaxRetryMs, and on_connect resets it to
    // kFirstRetryMs; with a first delay d, the retries wait d, 2d, 4d and so on.
    retry_at_ms_ = now + retry_delay_ms_;
    retry_delay_ms_ = std::min(retry_delay_ms_ * 2, kMaxRetryMs);
}

void MqttUplink::on_connect(mosquitto *, void *self, int code)
{
    auto *uplink = static_cast<MqttUplink *>(self);
    // A non-zero code is the broker's refusal; it serves both for the text and as the refusal
    // code.
    if (code != 0) {
        uplink->end_session(uplink->describe(ConnectStage::refused, code, code));
        return;
    }
    {
        std::lock_guard lock(uplink->mutex_);
        uplink->counters_.state = MqttLinkState::connected;
        ++uplink->counters_.connects;
    }
    std::string after;
    if (uplink->failures_ > 0)
        after = " after " + std::to_string(uplink->failures_) + " failed attempts";
    console_print(Stream::out, "\nMQTT connected to %s:%d%s\n", uplink->settings_.host.c_str(),
                  uplink->settings_.port, after.c_str());
    uplink->failures_ = 0;
    uplink->reported_failure_.clear();
    // A successful connection resets the backoff, the failure count and the once-per-cause report.
    uplink->retry_delay_ms_ = kFirstRetryMs;
    uplink->publish_status(true);
}

void MqttUplink::on_disconnect(mosquitto *, void *self, int code)
{
    auto *uplink = static_cast<MqttUplink *>(self);
    // An end that is already recorded, such as a refusal, keeps its own reason.
    if (uplink->session_ended_)
        return; // the refusal already says why
    // An error close while still connecting means the broker never answered, so it is described as
    // closed early, which with TLS points at a plain port.
    if (code != 0 && uplink->link_state() == MqttLinkState::connecting) {
        uplink->end_session(uplink->describe(ConnectStage::closed_early, MOSQ_ERR_CONN_LOST));
        return;
    }
    uplink->session_ended_ = true;
    uplink->end_key_.clear();
    uplink->end_reason_ = code == 0 ? "disconnected" : "connection lost";
}

void MqttUplink::on_publish(mosquitto *, void *self, int mid)
{
    auto *uplink = static_cast<MqttUplink *>(self);
    std::lock_guard lock(uplink->mutex_);
    // removed_persisted means the acknowledged alert also has a line in the file, and that line is
    // now stale. persist writes the file anew once the stale lines exceed the outbox limit.
    switch (uplink->outbox_.acknowledge(mid)) {
    case Outbox::Ack::removed_persisted:
        ++uplink->stale_lines_;
        [[fallthrough]];
    case Outbox::Ack::removed:
        ++uplink->counters_.acknowledged;
        break;
    case Outbox::Ack::unknown:
        break; // the status, or a repeat
    }
}

void MqttUplink::on_log(mosquitto *, void *self, int level, const char *text)
{
    // Kept to explain a failed connection (a TLS certificate the CA does not
    // sign, a file that cannot be read); never printed on its own.
    if ((level & MOSQ_LOG_ERR) && text)
        static_cast<MqttUplink *>(self)->library_error_ = text;
}

void MqttUplink::publish_status(bool online)
{
    if (!session_)
        return;
    // The offline status carries no status text.
    const std::string status = online && status_source_ ? status_source_() : std::string();
    const std::string payload = status_payload(online, identity_, now_ms(), status);
    mosquitto_publish(session_.get(), nullptr, status_topic_.c_str(),
                      static_cast<int>(payload.size()), payload.data(), 1, true);
    // The interval in seconds is multiplied by 1000 in 64 bits; 0 leaves the next status at
    // INT64_MAX, so only the status on connect is sent.
    next_status_ms_ = settings_.status_interval_s > 0
                          ? monotonic_ms() + settings_.status_interval_s * int64_t{1000}
                          : INT64_MAX;
}

void MqttUplink::pump(int64_t now)
{
    std::vector<std::string> payloads;
    {
        std::lock_guard lock(mutex_);
        // At most kWindow alerts are in flight, the same number as the library's in-flight
        // setting.
        if (counters_.state != MqttLinkState::connected || outbox_.in_flight() >= kWindow)
            return;
        payloads = outbox_.peek_unsent(kWindow - outbox_.in_flight());
    }
    // Published without the lock, so that the alert paths never wait for a
    // write to the socket. Only this thread sends or removes entries, so the
    // copies stay the outbox's oldest unsent ones meanwhile.
    for (const std::string &payload : payloads) {
        int mid = 0;
        const int code =
            mosquitto_publish(session_.get(), &mid, alert_topic_.c_str(),
                              static_cast<int>(payload.size()), payload.data(), 1, false);
        // A failed publish ends the session. Copies not yet marked as sent stay unsent in the
        // outbox.
        if (code != MOSQ_ERR_SUCCESS) {
            session_ended_ = true;
            end_reason_ = "publishing failed: " + library_failure(code);
            return;
        }
        std::lock_guard lock(mutex_);
        outbox_.mark_next_sent(mid, now);
        ++counters_.published;
    }
}

void MqttUplink::check_timeouts(int64_t now)
{
    MqttLinkState state;
    int64_t oldest;
    {
        std::lock_guard lock(mutex_);
        state = counters_.state;
        oldest = outbox_.oldest_sent_ms();
    }
    // connect_started_ms_ is set by open_session; a broker that gives no answer ends the session
    // after kConnackTimeoutMs.
    if (state == MqttLinkState::connecting && now - connect_started_ms_ > kConnackTimeoutMs) {
        session_ended_ = true;
        end_reason_ = "no answer to the connection request within " +
                      std::to_string(kConnackTimeoutMs / 1000) + " s";
    }
    // A broker that takes alerts but stops acknowledging them (hung) is
    // given up like a lost connection, after two keepalive periods.
    const int64_t ack_limit = settings_.keepalive_s * int64_t{2000};
    // With keepalive 60 the limit is 120000 ms. An oldest time of INT64_MAX means nothing is
    // waiting for an acknowledgement.
    if (state == MqttLinkState::connected && oldest != INT64_MAX && now - oldest > ack_limit) {
        session_ended_ = true;
        end_reason_ = "no acknowledgement within " + std::to_string(ack_limit / 1000) + " s";
    }
}

void MqttUplink::serve_session(int timeout_ms)
{
    mosquitto *handle = session_.get();
    const int socket = mosquitto_socket(handle);
    // The eventfd is always polled. The socket is polled only when the library has one; otherwise
    // count is 1 and poll ignores fds[1].
    pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {socket, POLLIN, 0}};
    // POLLOUT is asked only when the library has queued data; a writable socket would otherwise
    // end the poll at once.
    if (mosquitto_want_write(handle))
        fds[1].events |= POLLOUT;
    const nfds_t count = socket >= 0 ? 2 : 1;
    if (poll(fds, count, timeout_ms) > 0 && (fds[0].revents & POLLIN))
        take_wake();
    int code = MOSQ_ERR_SUCCESS;
    if (socket >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)))
        code = mosquitto_loop_read(handle, 1);
    if (code == MOSQ_ERR_SUCCESS && !session_ended_)
        pump(monotonic_ms());
    if (code == MOSQ_ERR_SUCCESS && mosquitto_want_write(handle))
        code = mosquitto_loop_write(handle, 1);
    if (code == MOSQ_ERR_SUCCESS)
        code = mosquitto_loop_misc(handle);
    if (code != MOSQ_ERR_SUCCESS && !session_ended_) {
        const bool lost = code == MOSQ_ERR_CONN_LOST || code == MOSQ_ERR_NO_CONN;
        // While connecting, a lost connection counts as an early close. Once connected, it is
        // plain "connection lost" under cause other.
        if (link_state() == MqttLinkState::connecting)
            end_session(describe(lost ? ConnectStage::closed_early : ConnectStage::session, code));
        else if (lost)
            end_session({ConnectCause::other, "connection lost"});
        else
            end_session(describe(ConnectStage::session, code));
    }
    const int64_t now = monotonic_ms();
    check_timeouts(now);
    if (!session_ended_ && now >= next_status_ms_)
        publish_status(true);
    // Closing comes last, after the timeouts and the status, so every way of ending reaches
    // close_session in the same pass.
    if (session_ended_)
        close_session(end_reason_, now, end_key_);
}

void MqttUplink::wait_for_wake(int timeout_ms)
{
    pollfd fd{wake_fd_.get(), POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) > 0)
        take_wake();
}

// While the broker cannot be reached, new alerts go into the file; once the
// outbox is empty the file is emptied; acknowledged lines that pile up in it
// (a link that comes and goes) are dropped by writing it anew.
void MqttUplink::persist()
{
    if (!file_)
        return;
    std::vector<std::string> append;
    std::vector<std::string> rewrite;
    bool clear = false;
    {
        std::lock_guard lock(mutex_);
        if (counters_.state != MqttLinkState::connected)
            append = outbox_.take_unpersisted();
        clear = outbox_.empty() && file_->lines() > 0;
        // Example: with a limit of 1000, the 1001st stale line makes the file be written anew from
        // the outbox's payloads. Emptying the file takes precedence over this.
        if (!clear && stale_lines_ > outbox_.limit()) {
            rewrite = outbox_.payloads();
            outbox_.mark_all_persisted();
        }
        if (clear || !rewrite.empty())
            stale_lines_ = 0;
    }
    std::lock_guard file_lock(file_mutex_);
    bool ok = true;
    if (clear)
        ok = file_->clear();
    else if (!rewrite.empty())
        ok = file_->rewrite(rewrite);
    // The append follows any clear or rewrite, so the alerts just taken out of the outbox still
    // reach the file.
    if (ok)
        ok = file_->append(append);
    if (!ok) {
        const std::string reason = "outbox file " + file_->path() + ": " + std::strerror(errno);
        std::lock_guard lock(mutex_);
        // A file error is printed only when it differs from the last error, so a failing disk does
        // not print on every pass.
        if (counters_.last_error != reason) {
            console_print(Stream::err, "MQTT %s; alerts stay in memory\n", reason.c_str());
            counters_.last_error = reason;
            counters_.last_error_ms = now_ms();
        }
    }
}

bool MqttUplink::finished_stopping(int64_t now)
{
    std::lock_guard lock(mutex_);
    if (!stopping_)
        return false;
    const bool connected = counters_.state == MqttLinkState::connected;
    // The stop is finished at the deadline, when not connected, or once the outbox is empty; until
    // then the loop keeps publishing.
    return now >= deadline_ms_ || !connected || outbox_.empty();
}

void MqttUplink::say_goodbye()
{
    if (!session_ || session_ended_)
        return;
    MqttLinkState state;
    {
        std::lock_guard lock(mutex_);
        state = counters_.state;
    }
    if (state == MqttLinkState::connected) {
        publish_status(false);
        // The goodbye waits at most kGoodbyeMs and never past the stop deadline.
        const int64_t until = std::min(monotonic_ms() + kGoodbyeMs, deadline_ms_);
        while (mosquitto_want_write(session_.get()) && monotonic_ms() < until) {
            pollfd fd{mosquitto_socket(session_.get()), POLLOUT, 0};
            poll(&fd, 1, 50);
            if (mosquitto_loop_write(session_.get(), 1) != MOSQ_ERR_SUCCESS)
                break;
        }
        // disconnect queues the packet, and one more write tries to send it before the handle is
        // destroyed.
        mosquitto_disconnect(session_.get());
        mosquitto_loop_write(session_.get(), 1);
    }
    session_.reset();
}

void MqttUplink::run()
{
    for (;;) {
        const int64_t now = monotonic_ms();
        if (finished_stopping(now))
            break;
        bool stopping;
        {
            std::lock_guard lock(mutex_);
            stopping = stopping_;
        }
        // No new session is opened once stopping.
        if (!session_ && !stopping && now >= retry_at_ms_)
            open_session(now);
        if (session_) {
            serve_session(kHousekeepingMs);
        } else {
            // Sleeps until the retry time, but at most kHousekeepingMs, and wakes early for an
            // alert or a stop.
            const int64_t wait =
                std::clamp<int64_t>(retry_at_ms_ - monotonic_ms(), 0, kHousekeepingMs);
            wait_for_wake(static_cast<int>(wait));
        }
        persist();
    }
    say_goodbye();
    {
        std::lock_guard lock(mutex_);
        counters_.state = MqttLinkState::off;
        // thread_done_ is set under the lock before the notify, so stop's predicate wait cannot
        // miss it.
        thread_done_ = true;
    }
    done_.notify_all();
}

void MqttUplink::save_outbox_at_stop()
{
    std::vector<std::string> payloads;
    {
        std::lock_guard lock(mutex_);
        outbox_.report_drop_end();
        payloads = outbox_.payloads();
    }
    if (!file_) {
        if (!payloads.empty())
            console_print(Stream::out,
                          "\nMQTT: %zu alert%s %s not published (no outbox_path to keep them)\n",
                          payloads.size(), daemonkit::plural(payloads.size()),
                          daemonkit::was_were(payloads.size()));
        return;
    }
    std::lock_guard file_lock(file_mutex_);
    // The file is written anew with the outbox's payloads, replacing whatever lines it held.
    if (!file_->rewrite(payloads)) {
        console_print(Stream::err, "MQTT outbox file %s cannot be written: %s; %zu alert%s lost\n",
                      file_->path().c_str(), std::strerror(errno), payloads.size(),
                      daemonkit::plural(payloads.size()));
        return;
    }
    if (!payloads.empty())
        console_print(Stream::out, "\nMQTT: %zu alert%s kept in %s for the next start\n",
                      payloads.size(), daemonkit::plural(payloads.size()), file_->path().c_str());
}

std::size_t MqttUplink::stop(int64_t deadline_ms)
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        deadline_ms_ = deadline_ms;
    }
    wake();
    if (thread_.joinable()) {
        std::unique_lock lock(mutex_);
        // The thread may sit in a blocking connect (a host without route):
        // then the outbox is saved without it and the join waits for it.
        const auto limit = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(
                               std::max<int64_t>(deadline_ms - monotonic_ms() + kGoodbyeMs, 0));
        // Waits for the thread or for the deadline plus kGoodbyeMs, whichever comes first; a
        // deadline 2000 ms ahead gives up to 2500 ms. A deadline already passed by more than
        // kGoodbyeMs gives no wait.
        done_.wait_until(lock, limit, [this] { return thread_done_; });
    }
    // The outbox is saved even if the thread is still running; save_outbox_at_stop copies it under
    // the lock.
    save_outbox_at_stop();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    // Returns how many alerts are still in the outbox.
    return outbox_.size();
}
