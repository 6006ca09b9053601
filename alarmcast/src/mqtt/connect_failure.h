// Why a connection to the MQTT broker failed, in words that tell the
// operator what to fix: no CA to check the broker with, a certificate not
// trusted for the host, TLS against a plain port (or the reverse), a refused
// login. The uplink prints the text once per run of failures with the same
// cause and keeps it in its status.
//
// Pure: the library's own texts come in as arguments, so the wording is
// table-tested without a broker.
#pragma once

#include <string>
#include <string_view>

// Where the attempt ended.
enum class ConnectStage {
    setup,        // the TLS files were handed to the library
    connect,      // the connection (TCP, and the TLS handshake with it) was made
    session,      // the open connection failed before or after the broker's answer
    refused,      // the broker answered the connection request with a refusal
    closed_early, // the broker closed the connection before it answered
};

// What the uplink was set up with.
struct ConnectSetup {
    bool tls = false;
    std::string_view ca_file; // empty: the system's CA directory
    std::string_view ca_dir;  // that directory
    std::string_view host;
    int port = 0;
};

// The cause, for telling a new cause from a repeat of the last one.
enum class ConnectCause {
    refused_login,
    refused,
    no_ca,
    untrusted_certificate,
    plain_port,
    tls_port,
    tls_other,
    other,
};

struct ConnectFailure {
    ConnectCause cause;
    std::string text;
};

// `library_text`: the library's text for the failure (its error string, or
// the refusal's text at ConnectStage::refused); `refusal_code`: the broker's
// return code at ConnectStage::refused; `library_log`: the library's last
// error log line of the attempt (the TLS library's reason), may be empty.
ConnectFailure describe_connect_failure(const ConnectSetup &setup, ConnectStage stage,
                                        std::string_view library_text, int refusal_code,
                                        std::string_view library_log);
