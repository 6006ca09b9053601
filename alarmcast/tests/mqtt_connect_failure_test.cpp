// The words of a failed connection to the MQTT broker: each mistake an
// installer makes gets a cause that says what to fix, and repeats of one
// cause keep its cause whatever the TLS library adds.
#include "mqtt/connect_failure.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Log lines from the TLS library, passed as library_log; they, not the generic library_text, tell
// the causes apart.
const char kVerifyFailed[] =
    "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed";
const char kEofOnPlainPort[] =
    "OpenSSL Error[0]: error:0A000126:SSL routines::unexpected eof while reading";
const char kWrongVersion[] =
    "OpenSSL Error[0]: error:1408F10B:SSL routines:ssl3_get_record:wrong version number";

// One failed connection: the stage where it failed, the library's text, the broker's refusal code
// (0 when there is none), the library's log, and the cause and text expected back.
struct Row {
    const char *name;
    bool tls;
    const char *ca_file;
    ConnectStage stage;
    const char *library_text;
    int refusal_code;
    const char *library_log;
    ConnectCause cause;
    std::string text;
};

TEST(ConnectFailure, EachMistakeNamesItsCause)
{
    // Traced rules: the same "A TLS error occurred." becomes untrusted_certificate with the
    // verify-failed log and plain_port with either of the other two logs. With TLS an early close
    // means plain_port, without TLS it means tls_port. Refusal codes 4 and 5 become refused_login,
    // code 2 becomes a plain refusal. An empty ca_file makes the text name the CA directory
    // instead.
    const Row rows[] = {
        {"no CA file, no system CA directory", true, "", ConnectStage::setup,
         "Invalid function arguments provided.", 0, "", ConnectCause::no_ca,
         "TLS: no ca_file is set and the system's CA directory /etc/ssl/certs cannot be used "
         "(Invalid function arguments provided.): set ca_file to the CA that signed the broker's "
         "certificate"},
        {"CA file that cannot be read", true, "/etc/ca.pem", ConnectStage::setup, "File not found.",
         0, "", ConnectCause::no_ca,
         "TLS: ca_file /etc/ca.pem, cert_file or key_file cannot be used (File not found.)"},
        {"no CA file, system CAs do not sign", true, "", ConnectStage::connect,
         "A TLS error occurred.", 0, kVerifyFailed, ConnectCause::untrusted_certificate,
         std::string("TLS: the broker's certificate is not trusted: no ca_file is set and no CA "
                     "of /etc/ssl/certs signed it (") +
             kVerifyFailed + ")"},
        {"CA file that did not sign", true, "/etc/ca.pem", ConnectStage::connect,
         "A TLS error occurred.", 0, kVerifyFailed, ConnectCause::untrusted_certificate,
         std::string("TLS: the broker's certificate is not trusted for mqtt.example.net: ca_file "
                     "/etc/ca.pem did not sign it, or it is not made out to mqtt.example.net (") +
             kVerifyFailed + ")"},
        {"the same, noticed by the read of the handshake", true, "/etc/ca.pem",
         ConnectStage::session, "A TLS error occurred.", 0, kVerifyFailed,
         ConnectCause::untrusted_certificate,
         std::string("TLS: the broker's certificate is not trusted for mqtt.example.net: ca_file "
                     "/etc/ca.pem did not sign it, or it is not made out to mqtt.example.net (") +
             kVerifyFailed + ")"},
        {"TLS to a plain port (OpenSSL 3)", true, "/etc/ca.pem", ConnectStage::session,
         "A TLS error occurred.", 0, kEofOnPlainPort, ConnectCause::plain_port,
         std::string("TLS: port 8883 answers without TLS: is it a plain MQTT port? (") +
             kEofOnPlainPort + ")"},
        {"TLS to a plain port (OpenSSL 1.1)", true, "/etc/ca.pem", ConnectStage::connect,
         "A TLS error occurred.", 0, kWrongVersion, ConnectCause::plain_port,
         std::string("TLS: port 8883 answers without TLS: is it a plain MQTT port? (") +
             kWrongVersion + ")"},
        {"TLS to a plain port that just closes", true, "/etc/ca.pem", ConnectStage::closed_early,
         "The connection was lost.", 0, "", ConnectCause::plain_port,
         "TLS: port 8883 answers without TLS: is it a plain MQTT port? (The connection was "
         "lost.)"},
        {"plain to a TLS port", false, "", ConnectStage::closed_early, "The connection was lost.",
         0, "", ConnectCause::tls_port,
         "the broker closed the connection before it answered: if port 8883 expects TLS, set "
         "tls '1'"},
        {"wrong password", true, "/etc/ca.pem", ConnectStage::refused,
         "Connection Refused: not authorised.", 5, "", ConnectCause::refused_login,
         "the broker refused the login (Connection Refused: not authorised.): check username and "
         "password"},
        {"unknown user name", false, "", ConnectStage::refused,
         "Connection Refused: bad user name or password.", 4, "", ConnectCause::refused_login,
         "the broker refused the login (Connection Refused: bad user name or password.): check "
         "username and password"},
        {"client id refused", false, "", ConnectStage::refused,
         "Connection Refused: identifier rejected.", 2, "", ConnectCause::refused,
         "the broker refused the connection: Connection Refused: identifier rejected."},
        {"nobody listens", false, "", ConnectStage::connect, "Connection refused", 0, "",
         ConnectCause::other, "cannot connect: Connection refused"},
    };
    for (const Row &row : rows) {
        // Tags every failed expectation in this iteration with the row's name.
        SCOPED_TRACE(row.name);
        // Shared by all rows, which is why the expected texts name mqtt.example.net, port 8883 and
        // /etc/ssl/certs; only tls and ca_file change from row to row.
        const ConnectSetup setup{.tls = row.tls,
                                 .ca_file = row.ca_file,
                                 .ca_dir = "/etc/ssl/certs",
                                 .host = "mqtt.example.net",
                                 .port = 8883};
        const ConnectFailure failure = describe_connect_failure(setup, row.stage, row.library_text,
                                                                row.refusal_code, row.library_log);
        EXPECT_EQ(failure.cause, row.cause);
        EXPECT_EQ(failure.text, row.text);
    }
}

} // namespace
